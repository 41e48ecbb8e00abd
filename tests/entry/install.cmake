# The install as a packager and as one user do it, and the installed application started from its
# prefix on a virtual screen.
find_package(X11 REQUIRED)
add_executable(test_installed_app ${CMAKE_CURRENT_SOURCE_DIR}/framework/app/app_harness.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/entry/install/installed_app_test.cpp)
target_link_libraries(test_installed_app PRIVATE tarven_test_support GTest::gtest_main X11::X11 X11::Xtst
                      nlohmann_json::nlohmann_json)
target_compile_definitions(test_installed_app PRIVATE
  TARVEN_INSTALL_BINDIR="${CMAKE_INSTALL_BINDIR}" TARVEN_INSTALL_DATADIR="${TARVEN_INSTALL_DATADIR}"
  TARVEN_TEST_OUTPUT="${CMAKE_BINARY_DIR}")
# Everything a full install takes is built first.
add_dependencies(test_installed_app tarven-configurator tarven_resources tarven_vst3 tarven_clap)

add_test(NAME entry.install
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/entry/install/install_test.sh
          ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_BINDIR}
          ${CMAKE_INSTALL_DATADIR} "${TARVEN_INSTALL_DATADIR}" $<TARGET_FILE:test_installed_app>)
set_tests_properties(entry.install PROPERTIES LABELS "entry;xvfb" TIMEOUT 900)
