# The initial preset's generator, and a test that it still writes the checked-in resources/init.trvn.
add_executable(tarven_make_init_preset ${PROJECT_SOURCE_DIR}/resources/make_init_preset.cpp)
target_link_libraries(tarven_make_init_preset PRIVATE tarven_model)
add_test(NAME InitPreset.GeneratorWritesTheCheckedInFile
         COMMAND sh -c "\"$1\" \"$2\" && cmp \"$2\" \"$3\"" sh $<TARGET_FILE:tarven_make_init_preset>
                 ${CMAKE_CURRENT_BINARY_DIR}/init.trvn ${PROJECT_SOURCE_DIR}/resources/init.trvn)
set_tests_properties(InitPreset.GeneratorWritesTheCheckedInFile PROPERTIES LABELS model TIMEOUT 120)
add_dependencies(test_model tarven_make_init_preset)
