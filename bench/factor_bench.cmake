# bench/factor_bench: the sparse package against CHOLMOD on animal-model
# equations. Built only where CHOLMOD (libsuitesparse-dev) is installed.
find_path(CHOLMOD_INCLUDE_DIR cholmod.h PATH_SUFFIXES suitesparse)
find_library(CHOLMOD_LIBRARY cholmod)
find_library(SUITESPARSECONFIG_LIBRARY suitesparseconfig)
if(CHOLMOD_INCLUDE_DIR AND CHOLMOD_LIBRARY AND SUITESPARSECONFIG_LIBRARY)
  add_executable(factor_bench ${CMAKE_CURRENT_LIST_DIR}/factor_bench.cpp)
  target_include_directories(factor_bench PRIVATE ${CHOLMOD_INCLUDE_DIR})
  target_link_libraries(factor_bench PRIVATE mv_factor ${CHOLMOD_LIBRARY}
                        ${SUITESPARSECONFIG_LIBRARY})
else()
  message(STATUS "CHOLMOD not found: bench/factor_bench is not built")
endif()
