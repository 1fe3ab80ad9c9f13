# SPDX-License-Identifier: MIT
# The Windows distribution, a ZIP made by CPack (cpack -G ZIP in the build
# folder): bin/ the DLL, include/ the header, lib/ the import libraries for
# MinGW (libvelmo_usb.dll.a) and MSVC (velmo_usb.lib) and the .def, and a
# README for Windows users with the licence at the top. What goes into
# bin/ and lib/ is installed where those files are built (src/api/windows/).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/README.txt DESTINATION .)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME velmo_usb)
set(CPACK_PACKAGE_VENDOR velmo)
set(CPACK_SYSTEM_NAME win32)
set(CPACK_STRIP_FILES ON)
include(CPack)
