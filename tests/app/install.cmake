# `cmake --install` into a temporary prefix, then the installed program run headless from it.
add_test(NAME app_install COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set_tests_properties(app_install PROPERTIES LABELS "integration" TIMEOUT 300)
