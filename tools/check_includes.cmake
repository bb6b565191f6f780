# tools/check_includes.sh runs with the tests: no include runs from a lower
# folder to a higher one.
add_test(NAME tools.include_order
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_includes.sh ${PROJECT_SOURCE_DIR})
