# The VST3 wrapper's unit tests run a small plug-in of their own in the wrapper.
if(TARGET test_framework AND TARGET tarven_framework_vst3)
  target_link_libraries(test_framework PRIVATE tarven_framework_vst3)
endif()
