set(KORVI_TEST_DEPENDS nlohmann_json::nlohmann_json)
