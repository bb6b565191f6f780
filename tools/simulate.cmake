# tools/simulate: writes a simulated data set the estimation program reads.
add_executable(simulate ${CMAKE_CURRENT_LIST_DIR}/simulate.cpp)
target_include_directories(simulate PRIVATE ${PROJECT_SOURCE_DIR})
