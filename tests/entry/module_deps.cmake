# Neither plug-in module may bring GTK 3 or WebKitGTK into its host's process.
set(readelf "${CMAKE_READELF}")
if(NOT readelf)
  find_program(readelf NAMES readelf)
endif()
find_program(TARVEN_LDD NAMES ldd)
set(module_deps_script "${CMAKE_CURRENT_SOURCE_DIR}/entry/module_deps/check.cmake")
set(module_deps_ldd "")
if(TARVEN_LDD)
  set(module_deps_ldd "-DLDD=${TARVEN_LDD}")
endif()
if(TARGET tarven_vst3)
  add_test(NAME Vst3ModuleLoadsNoGtk
           COMMAND ${CMAKE_COMMAND} "-DMODULE=$<TARGET_FILE:tarven_vst3>" "-DREADELF=${readelf}"
                   ${module_deps_ldd} -P ${module_deps_script})
  set_tests_properties(Vst3ModuleLoadsNoGtk PROPERTIES LABELS vst3 TIMEOUT 120)
endif()
if(TARGET tarven_clap)
  add_test(NAME ClapModuleLoadsNoGtk
           COMMAND ${CMAKE_COMMAND} "-DMODULE=$<TARGET_FILE:tarven_clap>" "-DREADELF=${readelf}"
                   ${module_deps_ldd} -P ${module_deps_script})
  set_tests_properties(ClapModuleLoadsNoGtk PROPERTIES LABELS entry TIMEOUT 120)
endif()
