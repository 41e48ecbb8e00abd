# The CLAP entry's state is tested in-process.
target_link_libraries(test_entry PRIVATE tarven_clap_module)

# The built module, loaded by our own test host and by Qtractor's scanner (a process of its own,
# which a sanitizer build's module cannot join).
if(TARGET tarven_clap)
  get_property(clap_file GLOBAL PROPERTY TARVEN_CLAP_FILE)
  get_property(clap_id GLOBAL PROPERTY TARVEN_CLAP_ID)
  foreach(suite host editor qtractor)
    if(suite STREQUAL "host")
      set(source clap_host_test.cpp)
      set(labels entry)
    elseif(suite STREQUAL "editor")
      set(source editor_test.cpp)
      set(labels entry)
    else()
      set(source qtractor_scan_test.cpp)
      set(labels "entry;nosan")
    endif()
    add_executable(test_clap_${suite} ${CMAKE_CURRENT_SOURCE_DIR}/entry/clap/${source})
    target_link_libraries(test_clap_${suite} PRIVATE tarven_test_support GTest::gtest_main Threads::Threads)
    target_compile_definitions(test_clap_${suite} PRIVATE "TARVEN_CLAP_MODULE=\"${clap_file}\""
      TARVEN_CLAP_ID="${clap_id}" TARVEN_PROGRAM_URL="${TARVEN_PROGRAM_URL}"
      TARVEN_SUPPORT_URL="${TARVEN_SUPPORT_URL}")
    add_dependencies(test_clap_${suite} tarven_clap)
    if(suite STREQUAL "editor")
      find_package(X11 REQUIRED)
      target_link_libraries(test_clap_editor PRIVATE X11::X11)
      target_compile_definitions(test_clap_editor PRIVATE "TARVEN_TEST_OUT=\"${CMAKE_CURRENT_BINARY_DIR}\"")
      # The stand-in editor program of the framework's tests, for the tests of a misbehaving editor.
      add_dependencies(test_clap_editor tarven_fake_editor)
      target_compile_definitions(test_clap_editor PRIVATE TARVEN_FAKE_EDITOR="$<TARGET_FILE:tarven_fake_editor>")
    endif()
    if(suite STREQUAL "qtractor")
      # One test; registered plainly, as discovered tests take no list of labels.
      add_test(NAME QtractorScanner.ListsThePluginWithItsNameAndPorts COMMAND test_clap_qtractor)
      set_tests_properties(QtractorScanner.ListsThePluginWithItsNameAndPorts
                           PROPERTIES LABELS "${labels}" TIMEOUT 300)
    else()
      gtest_discover_tests(test_clap_${suite} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           PROPERTIES LABELS "${labels}" TIMEOUT 300)
    endif()
  endforeach()
endif()

# The plug-in class over the CLAP wrapper in the test's own process, for what only a probe can see.
if(TARGET tarven_plugin_clap)
  add_executable(test_clap_class ${CMAKE_CURRENT_SOURCE_DIR}/entry/clap_class/host_midi_test.cpp)
  target_link_libraries(test_clap_class PRIVATE tarven_plugin_clap tarven_test_support GTest::gtest_main)
  gtest_discover_tests(test_clap_class DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS entry TIMEOUT 300)
endif()
