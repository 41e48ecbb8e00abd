# The real application on virtual X screens the tests start themselves. GTK and WebKit run in the
# child processes, whose leak reports are switched off; the test programs themselves are checked.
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
add_dependencies(test_standalone tarven_midi_peer)
target_compile_definitions(test_standalone PRIVATE TARVEN_MIDI_PEER="$<TARGET_FILE:tarven_midi_peer>")
# One CTest entry per program (gtest_discover_tests cannot give its tests more than one label), and one
# for the MIDI devices, on the private JACK server of the real-MIDI tests (named as tests/device names it).
add_test(NAME framework.standalone COMMAND test_standalone --gtest_filter=-StandaloneMidi.*)
set_tests_properties(framework.standalone PROPERTIES LABELS "framework;xvfb" TIMEOUT 900)
string(MD5 standalone_tree_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${standalone_tree_hash}" 0 12 standalone_tree_hash)
add_test(NAME framework.standalone_midi COMMAND test_standalone --gtest_filter=StandaloneMidi.*)
set_tests_properties(framework.standalone_midi PROPERTIES
  FIXTURES_REQUIRED tarven_jack
  RESOURCE_LOCK tarven_jack
  ENVIRONMENT "JACK_DEFAULT_SERVER=tarven-test-${standalone_tree_hash}"
  LABELS "framework;xvfb;midi"
  TIMEOUT 300)

# The web view unit and the GLib timer in the test's own process, on its own virtual screen.
add_executable(test_web_view ${CMAKE_CURRENT_SOURCE_DIR}/framework/app/app_harness.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/framework/app/web_view_test.cpp)
target_link_libraries(test_web_view PRIVATE tarven_framework_webview tarven_test_support GTest::gtest_main
                      X11::X11 X11::Xtst)
add_test(NAME framework.web_view COMMAND test_web_view)
# GTK, fontconfig and JavaScriptCore in this process keep allocations to the end, in frames without
# symbols a suppression could name: the sanitizer pass checks it with leak reports off.
set_tests_properties(framework.web_view PROPERTIES LABELS "framework;xvfb" TIMEOUT 300
                     ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")

# The plug-ins' editor program through the plug-in's side of the link, on its own virtual screen.
add_executable(test_editor_program ${CMAKE_CURRENT_SOURCE_DIR}/framework/app/app_harness.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/framework/app/editor_program_test.cpp)
target_link_libraries(test_editor_program PRIVATE tarven_framework_editor tarven_test_support GTest::gtest_main
                      X11::X11 X11::Xtst)
add_dependencies(test_editor_program tarven-editor)
target_compile_definitions(test_editor_program PRIVATE TARVEN_EDITOR_PROGRAM="$<TARGET_FILE:tarven-editor>")
add_test(NAME framework.editor_program COMMAND test_editor_program)
set_tests_properties(framework.editor_program PROPERTIES LABELS "framework;xvfb" TIMEOUT 300)
