# bench/downhill_study: the built program on many small simulated models,
# each run judged against the dense REML reference of tests/.
add_executable(downhill_study ${CMAKE_CURRENT_LIST_DIR}/downhill_study.cpp
  ${PROJECT_SOURCE_DIR}/tests/app/downhill_run.cpp
  ${PROJECT_SOURCE_DIR}/tests/app/downhill_verdict.cpp
  ${PROJECT_SOURCE_DIR}/tests/app/dense_optimum.cpp
  ${PROJECT_SOURCE_DIR}/tests/reml/round_dense_reference.cpp)
target_include_directories(downhill_study PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(downhill_study PRIVATE
  MV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MV_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(downhill_study morvelantix)
