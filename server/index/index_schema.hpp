// The tables of the index file. Any change to them raises kSchemaVersion: a file of another
// version is deleted and built again (it is only a cache).
#pragma once

#include <cstdint>

#include "index/sqlite_connection.hpp"

namespace korvi_server {

inline constexpr std::int64_t kSchemaVersion = 1;

// Creates the tables in an empty database and sets PRAGMA user_version.
void create_schema(Connection& db);

}  // namespace korvi_server
