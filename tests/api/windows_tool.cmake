# SPDX-License-Identifier: MIT
# velmo.exe under wine: the rows of the Linux tool's outcome table that
# apply on Windows (tests/tool/outcome_test.cpp), with the same exit codes,
# and what only Windows has: libusb0.dll missing. Each row runs velmo.exe in
# bin, where simulation\velmo-sim.exe serves --simulate, or in a folder of
# its own without libusb0.dll.
if(NOT TARGET velmo)
  return()
endif()
set(tool_runner sh ${CMAKE_CURRENT_SOURCE_DIR}/windows_tool_test.sh)
set(bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(bare ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/without_libusb0)
set(sample ../examples/firmware.hex)

# velmo_exe_case(NAME DIR EXIT OUT ERR ARGS...)
function(velmo_exe_case name dir exit_code out err)
  add_test(NAME velmo_exe.${name}
           COMMAND ${tool_runner} ${dir} ${exit_code} "${out}" "${err}" -- ${CMAKE_CROSSCOMPILING_EMULATOR}
                   ${dir}/velmo.exe ${ARGN})
  set_tests_properties(velmo_exe.${name} PROPERTIES TIMEOUT 60)
endfunction()

velmo_exe_case(version ${bin} 0 "velmo ${PROJECT_VERSION}" "" --version)
velmo_exe_case(version_names_the_libusb_loaded ${bare} 0 "libusb 0.1: libusb0.dll cannot be loaded" "" --version)
velmo_exe_case(help_lists_the_exit_codes ${bin} 0 "  77    permission" "" --help)
velmo_exe_case(no_subcommand ${bin} 64 "" "velmo: A subcommand is required")
velmo_exe_case(unknown_subcommand ${bin} 64 "" "unknown subcommand 'frobnicate'" --simulate-faults delay=1
               frobnicate)
velmo_exe_case(unknown_fault ${bin} 64 "" "unknown fault 'wobble'" --simulate-faults wobble list)

velmo_exe_case(list ${bin} 0 "001/002  -     VELMO-SIM-0001  usable" "" --simulate list)
velmo_exe_case(list_denied ${bin} 77 "access denied" "is not usable: access denied" --simulate-faults denied list)
velmo_exe_case(list_busy ${bin} 69 "busy: another program holds its interface" "not usable: busy"
               --simulate-faults busy list)
velmo_exe_case(list_absent ${bin} 69 "" "no device 0483:f125 found" --simulate-faults absent list)

velmo_exe_case(send ${bin} 0 "command 0x0042 status 0x01, 2 data bytes" "" --simulate send 0x42 01 fe)
velmo_exe_case(send_repeat ${bin} 0 "5 round trips: min " "" --simulate send --repeat 5 0x42)
velmo_exe_case(send_bad_byte ${bin} 64 "" "'zz' is not a byte in hex" --simulate send 0x42 zz)
velmo_exe_case(send_no_device ${bin} 69 "" "no device 0483:f125 found" --simulate-faults absent send 0x42)
velmo_exe_case(send_busy ${bin} 69 "" "another program holds it" --simulate-faults busy send 0x42)
velmo_exe_case(send_timed_out ${bin} 75 "" "no answer to command 0x0042 within 300 ms"
               --simulate-faults silence=1 send --timeout 0.3 0x42)
velmo_exe_case(send_rejected ${bin} 74 "" "ERR_RESPONSE_REJECTED (-104)" --simulate-faults refuse=1 send 0x42)
velmo_exe_case(send_device_gone ${bin} 74 "" "(-19)" --simulate-faults unplug=0 send 0x42)

velmo_exe_case(image ${bin} 0 "image: every block acknowledged" "" --simulate image ${sample})
velmo_exe_case(image_missing_file ${bin} 66 "" "cannot read" --simulate image nonexistent/image.bin)
# A path that begins with / is a file, not a Windows-style option.
velmo_exe_case(image_at_a_slashed_path ${bin} 66 "" "cannot read /nonexistent/image.bin" --simulate image
               /nonexistent/image.bin)
velmo_exe_case(flash ${bin} 0 "firmware: every block acknowledged" "" --simulate flash ${sample})
velmo_exe_case(flash_dry_run_needs_no_device ${bin} 0 "blocks: 20 of up to 1024 bytes" "" flash --dry-run ${sample})
velmo_exe_case(flash_rejected ${bin} 74 "firmware: 2 of 20 blocks" "rejected at block 3 of 20"
               --simulate-faults refuse=3 flash ${sample})
velmo_exe_case(flash_timed_out ${bin} 75 "firmware: 0 of 20 blocks" "no answer to block 1 of 20 within 300 ms"
               --simulate-faults silence=1 flash --timeout 0.3 ${sample})
velmo_exe_case(hex_info ${bin} 0 "valid Intel HEX" "" hex-info ${sample})
velmo_exe_case(raw_write ${bin} 0 "wrote 3 bytes" "" --simulate raw write 01 02 03)
velmo_exe_case(raw_read_device_gone ${bin} 74 "" "GetData failed" --simulate-faults unplug=0 raw read 16)
velmo_exe_case(demo ${bin} 0 "the simulated device rebuilt both exactly" "" demo)
velmo_exe_case(simulate_says_how_on_windows ${bin} 64 "" "which only Linux can; on Windows copy velmo_usb.dll"
               simulate -- host.exe)

# Only Windows: the library's libusb is a DLL the machine may lack.
add_custom_command(OUTPUT ${bare}/velmo.exe COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velmo> ${bare}
                   DEPENDS velmo VERBATIM)
add_custom_target(velmo_exe_without_libusb0 ALL DEPENDS ${bare}/velmo.exe)
velmo_exe_case(list_without_libusb0 ${bare} 69 "" "libusb0.dll cannot be loaded: install the libusb-win32 driver"
               list)
velmo_exe_case(send_without_libusb0 ${bare} 69 "" "libusb0.dll cannot be loaded" send 0x42)
