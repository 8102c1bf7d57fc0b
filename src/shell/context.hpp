// Everything compiled into the program that the shell is built from.
#pragma once

#include "shell/asset_table.hpp"
#include "shell/capability_table.hpp"
#include "shell/config.hpp"

namespace shell {

struct Context {
    AppConfig config;
    CapabilityTable capabilities;
    const AssetTable* assets = nullptr;
};

}  // namespace shell
