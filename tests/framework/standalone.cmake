# The real application on virtual X screens the tests start themselves. GTK and WebKit run in the
# child processes, whose leak reports are switched off; the tests themselves are plain.
find_package(X11 REQUIRED)
if(NOT X11_XTest_FOUND)
  message(FATAL_ERROR "libxtst-dev is missing (scripts/setup installs it)")
endif()
pkg_check_modules(STB_TEST REQUIRED IMPORTED_TARGET stb)
add_executable(test_standalone ${CMAKE_CURRENT_SOURCE_DIR}/framework/app/app_harness.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/framework/app/standalone_test.cpp)
target_link_libraries(test_standalone PRIVATE tarven_test_support GTest::gtest_main X11::X11 X11::Xtst
                      PkgConfig::STB_TEST nlohmann_json::nlohmann_json)
add_dependencies(test_standalone tarven-configurator tarven_resources)
target_compile_definitions(test_standalone PRIVATE
  TARVEN_APP_BINARY="$<TARGET_FILE:tarven-configurator>"
  TARVEN_APP_RESOURCES="${CMAKE_BINARY_DIR}/Resources"
  TARVEN_TEST_OUTPUT="${CMAKE_BINARY_DIR}")
# One CTest entry per program: gtest_discover_tests cannot give its tests more than one label.
add_test(NAME framework.standalone COMMAND test_standalone)
set_tests_properties(framework.standalone PROPERTIES LABELS "framework;xvfb" TIMEOUT 900)

# The web view unit and the GLib timer in the test's own process, on its own virtual screen.
add_executable(test_web_view ${CMAKE_CURRENT_SOURCE_DIR}/framework/app/app_harness.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/framework/app/web_view_test.cpp)
target_link_libraries(test_web_view PRIVATE tarven_framework_webview tarven_test_support GTest::gtest_main
                      X11::X11 X11::Xtst)
add_test(NAME framework.web_view COMMAND test_web_view)
# In-process GTK and WebKit: the sanitizer pass leaves it out (their allocations live to the end).
set_tests_properties(framework.web_view PROPERTIES LABELS "framework;xvfb;nosan" TIMEOUT 300)
