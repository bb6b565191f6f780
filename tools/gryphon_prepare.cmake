# tools/gryphon_prepare: converts the gryphon teaching data (CSV) into examples/gryphon.
add_executable(gryphon_prepare ${CMAKE_CURRENT_LIST_DIR}/gryphon_prepare.cpp)
