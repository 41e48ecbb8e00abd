# A helper program for the work-area tests, started by test_app with the screen of each case.
add_executable(tarven_workarea_probe ${CMAKE_CURRENT_SOURCE_DIR}/app/probe/workarea_probe.cpp)
target_link_libraries(tarven_workarea_probe PRIVATE tarven_app_gtk)
add_dependencies(test_app tarven_workarea_probe)
target_compile_definitions(test_app PRIVATE TARVEN_WORKAREA_PROBE="$<TARGET_FILE:tarven_workarea_probe>")
