# The VST3 wrapper's unit tests run a small plug-in of their own in the wrapper.
if(TARGET test_framework AND TARGET tarven_framework_vst3)
  target_link_libraries(test_framework PRIVATE tarven_framework_vst3)
endif()

# A stand-in editor program for the editor link's tests.
if(TARGET test_framework AND TARGET tarven_framework_editor)
  add_executable(tarven_fake_editor ${CMAKE_CURRENT_SOURCE_DIR}/framework/editor_peer/fake_editor.cpp)
  target_link_libraries(tarven_fake_editor PRIVATE tarven_framework_editor)
  add_dependencies(test_framework tarven_fake_editor)
  target_compile_definitions(test_framework PRIVATE TARVEN_FAKE_EDITOR="$<TARGET_FILE:tarven_fake_editor>")
endif()
