# The CLAP entry's state is tested in-process.
target_link_libraries(test_entry PRIVATE tarven_clap_module)
