# The status command as a user runs it: a build of the app that asks the tests' own
# provider on 127.0.0.1 and trusts the test CA besides the system's (verification on).
set(METERLINE_STATUS_TEST_PORT 47453)
meterline_add_app_executable(meterline_statustest
  API_BASE_URL "https://127.0.0.1:${METERLINE_STATUS_TEST_PORT}"
  EXTRA_CA_FILE "${CMAKE_CURRENT_SOURCE_DIR}/data/tls/ca.pem")
target_compile_definitions(tst_app_StatusCommand PRIVATE
  METERLINE_STATUS_APP="$<TARGET_FILE:meterline_statustest>"
  METERLINE_STATUS_PORT=${METERLINE_STATUS_TEST_PORT})
add_dependencies(tst_app_StatusCommand meterline_statustest)
# `meterline statusline` through the same launcher: it never asks the provider.
# The README's snippet for Claude Code's settings is run as it stands there.
target_compile_definitions(tst_app_StatusLine PRIVATE
  METERLINE_STATUS_APP="$<TARGET_FILE:meterline_statustest>"
  METERLINE_README="${PROJECT_SOURCE_DIR}/README.md")
add_dependencies(tst_app_StatusLine meterline_statustest)
