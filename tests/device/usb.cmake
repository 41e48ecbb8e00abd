# LibusbDevice discovery and transfers against real libusb, with the USB devices described in
# usb_devices/ played by umockdev-run: one CTest entry per device set, each running the suite that
# expects that set.
find_program(UMOCKDEV_RUN umockdev-run)
if(NOT UMOCKDEV_RUN)
  message(WARNING "umockdev-run not found: the USB discovery tests are not registered (scripts/setup installs it)")
  # In their place one entry that says so, and fails where every part must be there.
  add_test(NAME usb_devices.umockdev_missing
           COMMAND sh -c "echo 'umockdev-run not found when this tree was configured: the USB discovery tests skip'; case \"\${TARVEN_REQUIRE_ALL:-0}\" in ''|0) exit 0;; *) exit 1;; esac")
  set_tests_properties(usb_devices.umockdev_missing PROPERTIES LABELS device)
  return()
endif()

set(usb_devices ${CMAKE_CURRENT_LIST_DIR}/usb_devices)
add_executable(test_usb_devices ${usb_devices}/usb_discovery_test.cpp)
target_link_libraries(test_usb_devices PRIVATE tarven_device GTest::gtest_main Threads::Threads)

function(tarven_usb_devices_test name suite)
  cmake_parse_arguments(ARG "" "" "DEVICES;IOCTL" ${ARGN})
  set(args)
  foreach(device ${ARG_DEVICES})
    list(APPEND args -d ${usb_devices}/${device}.umockdev)
  endforeach()
  # Pairs of device node and recording.
  while(ARG_IOCTL)
    list(POP_FRONT ARG_IOCTL node recording)
    list(APPEND args -i ${node}=${usb_devices}/${recording}.ioctl)
  endwhile()
  add_test(NAME usb_devices.${name}
           COMMAND ${UMOCKDEV_RUN} ${args} -- $<TARGET_FILE:test_usb_devices> --gtest_filter=${suite}.*)
  set_tests_properties(usb_devices.${name} PROPERTIES LABELS device TIMEOUT 120)
endfunction()

tarven_usb_devices_test(none NoDevice)
tarven_usb_devices_test(rom_loader RomLoader DEVICES rom_loader IOCTL /dev/bus/usb/001/005 rom_loader)
tarven_usb_devices_test(own_bootloader OwnBootloader DEVICES own_bootloader IOCTL /dev/bus/usb/001/007 own_bootloader)
tarven_usb_devices_test(mixed MixedBus DEVICES other_vendor_dfu st_without_dfu own_bootloader
                        IOCTL /dev/bus/usb/001/007 own_bootloader)
tarven_usb_devices_test(no_loader NoLoaderOnBus DEVICES other_vendor_dfu st_without_dfu)
