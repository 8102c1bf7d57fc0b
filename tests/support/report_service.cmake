# The stand-in problem-report service (report_service.hpp), for the tests that send reports.
if(NOT TARGET korvi_report_service)
  add_library(korvi_report_service STATIC ${CMAKE_SOURCE_DIR}/tests/support/report_service.cpp)
  target_include_directories(korvi_report_service PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(korvi_report_service PUBLIC PkgConfig::SOUP nlohmann_json::nlohmann_json)
  korvi_strict(korvi_report_service)
endif()
