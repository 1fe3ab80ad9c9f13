# The DLL's tables: what it imports, what it exports, its version resource.
add_test(NAME velmo_api_dll_tables
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIBRARY=$<TARGET_FILE:velmo_usb>
                 -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_SOURCE_DIR}/check_dll.cmake)
