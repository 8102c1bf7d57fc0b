# The API tests start the real korvi-server on temporary notes folders, and a stand-in for the
# problem-report service.
include(${CMAKE_SOURCE_DIR}/tests/support/report_service.cmake)
set(KORVI_TEST_DEFINITIONS KORVI_TEST_KORVI_SERVER="$<TARGET_FILE:korvi-server>")
set(KORVI_TEST_NEEDS korvi-server)
set(KORVI_TEST_DEPENDS korvi_report_service fmt::fmt)
