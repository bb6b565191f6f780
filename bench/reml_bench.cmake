# bench/reml_bench: seconds per part of a REML round and peak memory on
# simulated animal-model data of 100,000 and 1,000,000 animals.
add_executable(reml_bench ${CMAKE_CURRENT_LIST_DIR}/reml_bench.cpp)
target_link_libraries(reml_bench PRIVATE mv_reml)
