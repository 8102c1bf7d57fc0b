# The program tests start the real korvi-server.
set(KORVI_TEST_DEFINITIONS KORVI_TEST_KORVI_SERVER="$<TARGET_FILE:korvi-server>")
set(KORVI_TEST_NEEDS korvi-server)
set(KORVI_TEST_DEPENDS fmt::fmt)
