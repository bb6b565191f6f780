# bench/order_bench: seconds of the ordering, the ordering file and the
# symbolic and numeric steps on round 1's matrices of the animal model.
add_executable(order_bench ${CMAKE_CURRENT_LIST_DIR}/order_bench.cpp)
target_link_libraries(order_bench PRIVATE mv_reml)
