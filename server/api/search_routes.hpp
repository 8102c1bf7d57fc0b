// The routes that read across notes: links and backlinks, resolving a link, tags, search and
// fuzzy titles.
#pragma once

#include "api/api_routes.hpp"

namespace korvi_server {

void add_search_routes(HttpServer& server, ApiContext& context);

}  // namespace korvi_server
