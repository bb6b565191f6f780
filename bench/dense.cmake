# Per-record cost of the small dense operations the estimation calls once per
# data record (generalized inverse, repair test, determinant).
add_executable(bench_dense ${CMAKE_CURRENT_SOURCE_DIR}/dense_bench.cpp)
target_link_libraries(bench_dense PRIVATE mv_matrix)
