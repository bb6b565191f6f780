# tools/check_includes.sh runs with the tests: no include runs from a lower
# folder to a higher one. tools/check_includes_test.sh shows on a scratch
# copy that the check finds such an include in each form.
add_test(NAME tools.include_order
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_includes.sh ${PROJECT_SOURCE_DIR})
add_test(NAME tools.include_order_finds_faults
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_includes_test.sh ${PROJECT_SOURCE_DIR})
