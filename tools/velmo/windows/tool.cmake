# SPDX-License-Identifier: MIT
# velmo.exe, cross-built with the same toolchain as the DLL, from the same
# sources as the Linux tool but for the few files that differ (this folder):
#   velmo.exe                     reaches libusb0.dll as the library does,
#                                 loaded at run time; its C++ runtime linked in
#   simulation/velmo-sim.exe      the same tool against the stand-in
#                                 libusb0.dll, which lies beside it in its
#                                 folder, never beside velmo.exe, where it
#                                 would hide the real one
# CLI11 and nlohmann-json are header-only: their Debian headers are reached
# through a folder of their own, since /usr/include itself would give the
# cross compiler the Linux C library's headers.
set(windows_dir ${CMAKE_CURRENT_LIST_DIR})
set(headers_dir ${CMAKE_CURRENT_BINARY_DIR}/header_only)
foreach(header CLI/CLI.hpp nlohmann/json.hpp)
  string(REGEX REPLACE "/.*" "" folder ${header})
  find_path(VELMO_${folder}_INCLUDE_DIR ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VELMO_${folder}_INCLUDE_DIR)
    message(FATAL_ERROR "velmo.exe needs ${header} (Debian: libcli11-dev, nlohmann-json3-dev), "
                        "or configure with -DVELMO_BUILD_TOOL=OFF")
  endif()
  file(MAKE_DIRECTORY ${headers_dir})
  file(CREATE_LINK ${VELMO_${folder}_INCLUDE_DIR}/${folder} ${headers_dir}/${folder} SYMBOLIC)
endforeach()

# Linux's ways of running the simulation, of taking Ctrl-C and of reaching
# libusb give way to Windows' own.
list(REMOVE_ITEM tool_sources interrupt_posix.cpp cmd_simulate.cpp libusb_loaded.cpp program.cpp)
list(APPEND tool_sources ${windows_dir}/interrupt.cpp ${windows_dir}/cmd_simulate.cpp ${windows_dir}/libusb_loaded.cpp
  ${windows_dir}/program.cpp)
add_library(velmo_tool_objects OBJECT ${tool_sources})
target_include_directories(velmo_tool_objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}
                           ${windows_dir} ${VELMO_LIBUSB01_ABI_DIR})
target_include_directories(velmo_tool_objects SYSTEM PRIVATE ${headers_dir})
target_link_libraries(velmo_tool_objects PRIVATE velmo_core)
velmo_strict_warnings(velmo_tool_objects)
target_compile_definitions(velmo_tool_objects PRIVATE
  VELMO_SAMPLE_FIRMWARE_SOURCE="${PROJECT_SOURCE_DIR}/examples/firmware.hex"
  VELMO_BUILD_TREE="${PROJECT_BINARY_DIR}")

add_executable(velmo ${windows_dir}/on_the_bus.cpp ${windows_dir}/libusb0_loaded.cpp
               $<TARGET_OBJECTS:velmo_tool_objects>)
target_include_directories(velmo PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${windows_dir} ${VELMO_LIBUSB01_ABI_DIR})
target_link_libraries(velmo PRIVATE velmo_core setupapi)
target_link_options(velmo PRIVATE -static $<$<CONFIG:Release,MinSizeRel>:-s>)

# The stand-in and velmo-sim.exe pass C++ objects to each other (the fault
# plan): they share the C++ runtime, whose DLLs lie beside them.
set(simulation_dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/simulation)
add_executable(velmo-sim simulated.cpp capture_replay.cpp $<TARGET_OBJECTS:velmo_tool_objects>)
target_include_directories(velmo-sim PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${windows_dir} ${VELMO_LIBUSB01_ABI_DIR})
target_link_libraries(velmo-sim PRIVATE velmo_core velmo_sim)
set_target_properties(velmo-sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${simulation_dir})
set(runtime_dlls "")
set(simulation_dlls ${simulation_dir}/$<TARGET_FILE_NAME:velmo_sim>)
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND runtime_dlls ${path})
  list(APPEND simulation_dlls ${simulation_dir}/${dll})
endforeach()
# Stripped copies: the runtime as the compiler ships it is 22 MB.
add_custom_command(TARGET velmo-sim POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velmo_sim> ${runtime_dlls} ${simulation_dir}
  COMMAND ${CMAKE_STRIP} --strip-unneeded ${simulation_dlls}
  VERBATIM)
add_dependencies(velmo velmo-sim)

file(COPY ${PROJECT_SOURCE_DIR}/examples/firmware.hex DESTINATION ${CMAKE_BINARY_DIR}/examples)

# The ZIP: velmo.exe beside the DLL, its simulation in a folder of its own,
# and the sample firmware that velmo demo sends.
install(TARGETS velmo RUNTIME DESTINATION bin)
install(TARGETS velmo-sim RUNTIME DESTINATION bin/simulation)
install(FILES ${simulation_dlls} DESTINATION bin/simulation)
install(FILES ${PROJECT_SOURCE_DIR}/examples/firmware.hex DESTINATION examples)
