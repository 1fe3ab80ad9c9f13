# SPDX-License-Identifier: MIT
# velmo_usb.dll: 32-bit, its runtime linked in (so it imports only from
# KERNEL32.dll and msvcrt.dll), a version resource, and exactly the seven
# exports under plain names.
set(def_file ${CMAKE_CURRENT_LIST_DIR}/velmo_usb.def)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmo_usb.rc.in ${CMAKE_CURRENT_BINARY_DIR}/velmo_usb.rc @ONLY)
target_sources(velmo_usb PRIVATE ${def_file} ${CMAKE_CURRENT_BINARY_DIR}/velmo_usb.rc)
target_link_libraries(velmo_usb PRIVATE Threads::Threads)
target_link_options(velmo_usb PRIVATE -static -Wl,--kill-at -Wl,--no-undefined
                    $<$<CONFIG:Release,MinSizeRel>:-s>)
set_target_properties(velmo_usb PROPERTIES PREFIX "" LINK_DEPENDS ${def_file})

# The linker's import library names the plain exports, which callers of the
# stdcall declarations (_CreateDevice@8) cannot link against; dlltool -k
# writes one that maps the decorated names to the plain ones.
add_custom_command(TARGET velmo_usb POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} -k -d ${def_file} -D $<TARGET_FILE_NAME:velmo_usb> -l $<TARGET_LINKER_FILE:velmo_usb>
  VERBATIM)

# MSVC hosts link against velmo_usb.lib: an import library in the MSVC
# format with the same mapping, which LLVM's dlltool writes from the .def.
find_program(VELMO_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool)
if(VELMO_LLVM_DLLTOOL)
  set(VELMO_MSVC_IMPORT_LIBRARY ${CMAKE_CURRENT_BINARY_DIR}/velmo_usb.lib CACHE INTERNAL "velmo_usb.lib")
  add_custom_command(TARGET velmo_usb POST_BUILD
    COMMAND ${VELMO_LLVM_DLLTOOL} -m i386 -k -d ${def_file} -D $<TARGET_FILE_NAME:velmo_usb> -l ${VELMO_MSVC_IMPORT_LIBRARY}
    VERBATIM)
  install(FILES ${VELMO_MSVC_IMPORT_LIBRARY} DESTINATION lib)
else()
  unset(VELMO_MSVC_IMPORT_LIBRARY CACHE)
  message(WARNING "llvm-dlltool not found (Debian: llvm-14): no velmo_usb.lib for MSVC hosts")
endif()

# cmake --install: the DLL, its import libraries, its .def and the header.
include(GNUInstallDirs)
install(TARGETS velmo_usb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${def_file} DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/velmo_usb.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
