// The routes about the notes folder itself: the server's status, the event stream, browsing for
// a folder, the desktop's folder chooser and switching folders.
#pragma once

#include "api/api_routes.hpp"

namespace korvi_server {

void add_folder_routes(HttpServer& server, ApiContext& context);

}  // namespace korvi_server
