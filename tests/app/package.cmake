# The Debian package: built from a release build of its own (kept in the build tree), checked,
# installed with apt into a clean Debian 12 root and run there.
add_test(NAME app_package COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh ${PROJECT_SOURCE_DIR}
  ${CMAKE_BINARY_DIR}/package-release)
set_tests_properties(app_package PROPERTIES LABELS "integration;package" SKIP_RETURN_CODE 77 TIMEOUT 1800)
