// The application scheme in WebKit: every web view of a web context fetches the embedded front end
// through it.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/asset_table.hpp"

namespace shell {

// Registers the application scheme with the web context, as a secure scheme that answers
// cross-origin requests; call it before the context's first web view exists. A second call on
// the same context only replaces the table. A null table serves nothing (every request fails).
void serve_assets(WebKitWebContext* context, const AssetTable* table);

}  // namespace shell
