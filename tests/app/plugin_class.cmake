# The plug-in class against the test wrapper, for the class's tests in test_app.
tarven_plugin_class(tarven_configurator_test WRAPPER tarven_test_support
                    HEADER "tests/support/fake_plug_host.h" CLASS iplug::test::IPlugTest)
target_link_libraries(test_app PRIVATE tarven_configurator_test)
