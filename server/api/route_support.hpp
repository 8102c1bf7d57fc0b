// Small steps every route binding shares: the path of a route, the fields of a JSON body, and
// running a workspace's work on a worker.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api/answers.hpp"
#include "api/api_routes.hpp"
#include "http/exchange.hpp"

namespace korvi_server {

// The note path at the end of the route ("*path"), decoded and checked.
Outcome<std::string> route_path(const Request& request);

// A request's JSON body, which must be an object (parsed on a worker: it may be megabytes).
Outcome<nlohmann::json> json_object(std::string_view body);

// A string field; 400 bad-request when it is missing (if required) or not a string.
Outcome<std::optional<std::string>> string_field(const nlohmann::json& body, const char* name,
                                                 bool required);
Outcome<bool> bool_field(const nlohmann::json& body, const char* name, bool fallback);

// A whole number from the query; 400 bad-request when it is not one or out of [low, high].
Outcome<int> int_param(const Request& request, const char* name, int fallback, int low, int high);

// Runs `work` on a worker thread with the workspace current now, and answers with its response.
void with_workspace(Exchange& exchange, ApiContext& context,
                    std::function<Response(Workspace&)> work);

}  // namespace korvi_server
