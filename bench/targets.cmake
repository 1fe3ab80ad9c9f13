# Benchmark programs, one block per program.

# ---- velmo_crc_bench: CRC-16 and frame encoding throughput ------------------
find_package(benchmark REQUIRED)
add_executable(velmo_crc_bench ${CMAKE_CURRENT_SOURCE_DIR}/crc_bench.cpp)
target_link_libraries(velmo_crc_bench PRIVATE velmo_core ${LIBUSB01_LIBRARY} benchmark::benchmark)
# ---- end velmo_crc_bench ----------------------------------------------------

# ---- velmo_train_bench: how long one image train holds the queue's mutex ----
add_executable(velmo_train_bench ${CMAKE_CURRENT_SOURCE_DIR}/train_bench.cpp)
target_link_libraries(velmo_train_bench PRIVATE velmo_core ${LIBUSB01_LIBRARY})
# ---- end velmo_train_bench --------------------------------------------------
