# The desktop part's tests start the folder dialog program and, for the dialogs, private X
# displays through the integration tests' harness.
if(NOT TARGET korvi_desktop_test_support)
  add_library(korvi_desktop_test_support STATIC ${CMAKE_SOURCE_DIR}/tests/integration/harness.cpp)
  target_include_directories(korvi_desktop_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/integration)
  target_compile_definitions(korvi_desktop_test_support
    PRIVATE KORVI_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}"
            KORVI_TEST_FIXTURE_SERVER="$<TARGET_FILE:fixture_server>"
    PUBLIC KORVI_TEST_FOLDER_CHOOSER="$<TARGET_FILE:korvi-folder-chooser>"
           KORVI_TEST_LSAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/tests/lsan.supp")
  add_dependencies(korvi_desktop_test_support korvi-folder-chooser)
  korvi_strict(korvi_desktop_test_support)
endif()
include(${CMAKE_SOURCE_DIR}/tests/support/report_service.cmake)
set(KORVI_TEST_DEPENDS korvi_desktop_test_support korvi_report_service)
