# SPDX-License-Identifier: MIT
# The tests cross-built for Windows. ctest runs each program through
# CMAKE_CROSSCOMPILING_EMULATOR (wine, from the toolchain file) and lists the
# tests of each program when it runs, so building needs no wine; wine needs
# WINEPREFIX set and a persistent wineserver started (see the README).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "the Windows tests run under wine, which was not found; "
                      "install wine and wine32:i386, or configure with -DBUILD_TESTING=OFF")
endif()
set(velmo_discovery PRE_TEST)
# velmo_usb.dll loads the stand-in libusb0.dll by name, from beside the test.
set(velmo_api_links velmo_sim velmo_usb)

# The DLL is built as it ships; its tests only need to run, and build in
# far less time at -O1.
add_compile_options(-O1)
add_subdirectory(googletest)

# The tests and the stand-in pass C++ objects to each other (the device
# model, its policies), so they share one C++ runtime, whose DLLs lie beside
# them. velmo_usb.dll has its own linked in and passes nothing but C types.
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} knows no ${dll}")
  endif()
  file(COPY ${path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
