# ---- velmo_engine_bench: protocol engine timing and cost against the simulated device ----
# One program per stack, from the same parts and one stack source each. The
# shared library serves the host-side figures; the static core, whose
# internals stay hidden in the program, serves the engine built with a tick
# of the benchmark's own. Each program must list, ahead of velmo_usb, the
# libusb 0.1 it wants the library to reach.
set(VELMO_ENGINE_BENCH_PARTS
  ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench_cost.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench_driver.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench_exports.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench_figures.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench_probe.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench_retransmit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench_train.cpp)

function(velmo_engine_bench_program name stack_source)
  add_executable(${name} ${VELMO_ENGINE_BENCH_PARTS} ${CMAKE_CURRENT_SOURCE_DIR}/${stack_source})
  target_link_libraries(${name} PRIVATE ${ARGN} velmo_core)
endfunction()

velmo_engine_bench_program(velmo_engine_bench engine_bench_api.cpp
  -Wl,--no-as-needed velmo_sim velmo_usb -Wl,--as-needed)
# ---- end velmo_engine_bench -------------------------------------------------

# ---- velmo_engine_bench_usbfs: the same parts over the real libusb 0.1 ------
# The library reaches Debian's libusb 0.1, whose usbfs requests umockdev
# hands to the device model (velmo_usbfs); the program's own usb_bulk_read
# and usb_bulk_write, which pass each call on to libusb, note the transfers.
# Run it under umockdev-wrapper (the driver does).
if(TARGET velmo_usbfs)
  velmo_engine_bench_program(velmo_engine_bench_usbfs engine_bench_usbfs.cpp
    -Wl,--no-as-needed velmo_usbfs ${LIBUSB01_LIBRARY} velmo_usb -Wl,--as-needed)
  target_sources(velmo_engine_bench_usbfs PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench_usbfs_record.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench_usbfs_threads.cpp)
  target_include_directories(velmo_engine_bench_usbfs PRIVATE ${LIBUSB01_INCLUDE_DIR})
else()
  message(STATUS "velmo_engine_bench_usbfs: no umockdev attachment (velmo_usbfs), not built")
endif()
# ---- end velmo_engine_bench_usbfs -------------------------------------------
