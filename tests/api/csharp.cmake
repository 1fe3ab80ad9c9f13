# SPDX-License-Identifier: MIT
# The C# example (examples/csharp), built with Mono's compiler and run under
# Mono against the simulated device, preloaded in front of libusb: its
# P/Invoke declarations, the marshalling of the answer frame and the
# lifetime of its delegates, on the shipped library. Mono cannot start
# with a sanitizer's runtime preloaded, so only plain builds run it.
find_program(VELMO_MCS mcs)
find_program(VELMO_MONO mono)
if(NOT VELMO_MCS OR NOT VELMO_MONO OR NOT VELMO_SANITIZE STREQUAL "")
  if(VELMO_SANITIZE STREQUAL "")
    message(STATUS "mcs or mono not found (Debian: mono-mcs, mono-runtime): the C# example is not tested")
  endif()
  return()
endif()
set(csharp_dir ${PROJECT_SOURCE_DIR}/examples/csharp)
set(csharp_sources ${csharp_dir}/VelmoUsb.cs ${csharp_dir}/Program.cs)
set(csharp_program ${CMAKE_CURRENT_BINARY_DIR}/velmo_example.exe)
add_custom_command(OUTPUT ${csharp_program}
  COMMAND ${VELMO_MCS} -warnaserror -nologo -out:${csharp_program} ${csharp_sources}
  DEPENDS ${csharp_sources} VERBATIM)
add_custom_target(velmo_csharp_example ALL DEPENDS ${csharp_program})
add_dependencies(velmo_csharp_example velmo_usb velmo_sim)
add_test(NAME velmo_api_csharp_example
         COMMAND ${VELMO_MONO} ${csharp_program} ${PROJECT_SOURCE_DIR}/examples/firmware.hex)
set_tests_properties(velmo_api_csharp_example PROPERTIES TIMEOUT 60
  ENVIRONMENT "LD_PRELOAD=$<TARGET_FILE:velmo_sim>;LD_LIBRARY_PATH=$<TARGET_FILE_DIR:velmo_usb>")
