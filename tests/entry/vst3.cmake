# The VST3 bundle's tests: hosts of our own and third-party hosts load the built bundle.
if(TARGET tarven_vst3)
  get_property(vst3_bundle GLOBAL PROPERTY TARVEN_VST3_BUNDLE)
  file(GLOB vst3_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/entry/vst3/*_test.cpp)
  add_executable(test_vst3 ${vst3_test_sources})
  target_include_directories(test_vst3 PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(test_vst3 PRIVATE GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(test_vst3 PRIVATE
    "TARVEN_VST3_MODULE=\"${vst3_bundle}/Contents/x86_64-linux/TARVEN Configurator.so\""
    "TARVEN_VST3_BUNDLE=\"${vst3_bundle}\"")
  add_dependencies(test_vst3 tarven_vst3)
  find_package(X11 REQUIRED)
  target_link_libraries(test_vst3 PRIVATE X11::X11)
  target_compile_definitions(test_vst3 PRIVATE "TARVEN_TEST_OUT=\"${CMAKE_CURRENT_BINARY_DIR}\"")
  # The stand-in editor program of the framework's tests, for the tests of a misbehaving editor.
  add_dependencies(test_vst3 tarven_fake_editor)
  target_compile_definitions(test_vst3 PRIVATE TARVEN_FAKE_EDITOR="$<TARGET_FILE:tarven_fake_editor>")
  gtest_discover_tests(test_vst3 DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS vst3 TIMEOUT 300)
endif()

# The plug-in class over the VST3 wrapper in the test's own process, for what only a probe can see.
if(TARGET tarven_plugin_vst3)
  file(GLOB vst3_class_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/entry/vst3_class/*_test.cpp)
  add_executable(test_vst3_class ${vst3_class_sources})
  target_link_libraries(test_vst3_class PRIVATE tarven_plugin_vst3 tarven_vst3_entry tarven_test_support
                        GTest::gtest_main)
  gtest_discover_tests(test_vst3_class DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS vst3 TIMEOUT 300)
endif()

# Third-party hosts load our library into their process: no sanitizer run for these.
if(TARGET tarven_vst3)
  add_test(NAME Vst3ArdourScanner
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/entry/vst3/ardour_scan.sh "${vst3_bundle}"
                   ${CMAKE_CURRENT_BINARY_DIR}/ardour_scan)
  set_tests_properties(Vst3ArdourScanner PROPERTIES LABELS "vst3;nosan" SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

if(TARGET tarven_vst3)
  add_test(NAME Vst3ArdourSession
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/entry/vst3/ardour_session.sh "${vst3_bundle}"
                   ${CMAKE_CURRENT_BINARY_DIR}/ardour_session ${CMAKE_CURRENT_SOURCE_DIR}/entry/vst3/ardour_session.lua)
  set_tests_properties(Vst3ArdourSession PROPERTIES LABELS "vst3;nosan" SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
