// Korvi's own records all carry the target "korvi_desktop".
#pragma once

#include "shell/log.hpp"

#define KORVI_LOG_INFO(...) SHELL_LOG(::shell::log::Level::Info, "korvi_desktop", __VA_ARGS__)
#define KORVI_LOG_ERROR(...) SHELL_LOG(::shell::log::Level::Error, "korvi_desktop", __VA_ARGS__)
