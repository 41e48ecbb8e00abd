# The installed layout the resource search looks for, as the build configures it.
target_compile_definitions(test_app PRIVATE TARVEN_DATA_DIR_FROM_BIN="${TARVEN_DATA_DIR_FROM_BIN}")
