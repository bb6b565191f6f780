# Cost of accumulating equations in the hash matrix (with its growths) and of
# the conversion to row-compressed form.
add_executable(bench_storage_hashm ${CMAKE_CURRENT_SOURCE_DIR}/storage_hashm_bench.cpp)
target_link_libraries(bench_storage_hashm PRIVATE mv_matrix)
