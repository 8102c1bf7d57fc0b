# The concurrency tests start threads.
set(KORVI_TEST_DEPENDS Threads::Threads)
