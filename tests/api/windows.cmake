# SPDX-License-Identifier: MIT
# The C host on the header's dllimport side, linked against the import
# library; velmo_usb.dll finds the stand-in libusb0.dll beside it.
velmo_c_host(velmo_api_c_linkage_test velmo_usb)
add_dependencies(velmo_api_c_linkage_test velmo_sim)
add_test(NAME velmo_api_c_linkage COMMAND velmo_api_c_linkage_test)
set_tests_properties(velmo_api_c_linkage PROPERTIES TIMEOUT 60)

# The DLL's tables (what it imports, what it exports, its version resource)
# and what the C host takes from it.
add_test(NAME velmo_api_dll_tables
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIBRARY=$<TARGET_FILE:velmo_usb>
                 -DVERSION=${PROJECT_VERSION} -DHOST=$<TARGET_FILE:velmo_api_c_linkage_test>
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/check_dll.cmake)

# A host as Windows programs are written, loading the DLL by name.
add_executable(velmo_api_windows_host_test windows_host_test.cpp)
velmo_use_test_pch(velmo_api_windows_host_test)
target_link_libraries(velmo_api_windows_host_test PRIVATE velmo_sim velmo_test_support GTest::gtest GTest::gtest_main)
add_dependencies(velmo_api_windows_host_test velmo_usb)
gtest_discover_tests(velmo_api_windows_host_test DISCOVERY_MODE ${velmo_discovery} DISCOVERY_TIMEOUT 60
                     NO_PRETTY_VALUES PROPERTIES TIMEOUT 120)

# CreateDevice from a folder with velmo_usb.dll and no libusb0.dll, and from
# one whose libusb0.dll lacks functions.
add_library(velmo_partial_libusb0 SHARED partial_libusb0.c)
set_target_properties(velmo_partial_libusb0 PROPERTIES OUTPUT_NAME libusb0 PREFIX ""
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/partial_libusb0)
foreach(folder without_libusb0 partial_libusb0)
  set(dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder})
  add_custom_command(OUTPUT ${dir}/velmo_usb.dll
                     COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velmo_usb> ${dir}
                     DEPENDS velmo_usb VERBATIM)
  add_executable(velmo_api_${folder}_test missing_libusb_test.c ${dir}/velmo_usb.dll)
  set_target_properties(velmo_api_${folder}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
  add_test(NAME velmo_api_${folder} COMMAND velmo_api_${folder}_test WORKING_DIRECTORY ${dir})
  set_tests_properties(velmo_api_${folder} PROPERTIES TIMEOUT 60)
endforeach()
add_dependencies(velmo_api_partial_libusb0_test velmo_partial_libusb0)

# A host built the way MSVC builds one, without MSVC: clang for the MSVC ABI
# and lld-link, against velmo_usb.lib and an import library for the few
# kernel32 functions it calls, with no C runtime.
option(VELMO_MSVC_HOST_TEST "Build and run the MSVC-ABI host (needs clang, lld-link, llvm-dlltool)" ON)
if(VELMO_MSVC_HOST_TEST)
  find_program(VELMO_MSVC_CLANG NAMES clang-14 clang)
  find_program(VELMO_LLD_LINK NAMES lld-link-14 lld-link)
  if(NOT VELMO_MSVC_CLANG OR NOT VELMO_LLD_LINK OR NOT VELMO_MSVC_IMPORT_LIBRARY)
    message(FATAL_ERROR "the MSVC-ABI host needs clang-14, lld-link (lld-14) and llvm-dlltool (llvm-14); "
                        "install them or configure with -DVELMO_MSVC_HOST_TEST=OFF")
  endif()
  set(msvc_dir ${CMAKE_CURRENT_BINARY_DIR}/msvc)
  set(msvc_source ${CMAKE_CURRENT_SOURCE_DIR}/msvc)
  set(msvc_host ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/velmo_msvc_host.exe)
  add_custom_command(OUTPUT ${msvc_dir}/kernel32.lib
    COMMAND ${CMAKE_COMMAND} -E make_directory ${msvc_dir}
    COMMAND ${VELMO_LLVM_DLLTOOL} -m i386 -k -d ${msvc_source}/kernel32.def -l ${msvc_dir}/kernel32.lib
    DEPENDS ${msvc_source}/kernel32.def VERBATIM)
  add_custom_command(OUTPUT ${msvc_dir}/msvc_host.obj
    COMMAND ${CMAKE_COMMAND} -E make_directory ${msvc_dir}
    COMMAND ${VELMO_MSVC_CLANG} --target=i686-pc-windows-msvc -ffreestanding -std=c11 -Wall -Wextra -Werror -O1
            -I ${PROJECT_SOURCE_DIR}/include -c ${msvc_source}/msvc_host.c -o ${msvc_dir}/msvc_host.obj
    DEPENDS ${msvc_source}/msvc_host.c ${PROJECT_SOURCE_DIR}/include/velmo_usb.h VERBATIM)
  add_custom_command(OUTPUT ${msvc_host}
    COMMAND ${VELMO_LLD_LINK} /nologo /nodefaultlib /entry:host_entry /subsystem:console /out:${msvc_host}
            ${msvc_dir}/msvc_host.obj ${VELMO_MSVC_IMPORT_LIBRARY} ${msvc_dir}/kernel32.lib
    DEPENDS ${msvc_dir}/msvc_host.obj ${msvc_dir}/kernel32.lib velmo_usb VERBATIM)
  add_custom_target(velmo_msvc_host ALL DEPENDS ${msvc_host})
  add_dependencies(velmo_msvc_host velmo_sim)
  add_test(NAME velmo_api_msvc_host COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${msvc_host}
           WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  set_tests_properties(velmo_api_msvc_host PROPERTIES TIMEOUT 60)
endif()

include(windows_tool.cmake)
