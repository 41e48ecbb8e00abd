# The CLAP wrapper is tested in-process against its records.
target_link_libraries(test_framework PRIVATE tarven_framework_clap)
