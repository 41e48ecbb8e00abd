# A helper program that runs the system file dialogs on a virtual screen for the dialog tests.
add_executable(tarven_dialog_probe ${CMAKE_CURRENT_SOURCE_DIR}/app/probe/dialog_probe.cpp)
target_link_libraries(tarven_dialog_probe PRIVATE tarven_app_gtk)
add_dependencies(test_app tarven_dialog_probe)
target_compile_definitions(test_app PRIVATE TARVEN_DIALOG_PROBE="$<TARGET_FILE:tarven_dialog_probe>")
