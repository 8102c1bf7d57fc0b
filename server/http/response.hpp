// What a handler answers: a status, headers and a body held in memory. JSON answers and the error
// body {"code", "message", ...extra} are built here; every Fault's status is decided here.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/outcome.hpp"

namespace korvi_server {

// The HTTP status of a refusal of that kind.
int status_for(Fault fault);

// The reason phrase of a status, including those libsoup does not name (421, 428).
const char* reason_phrase(int status);

struct Response {
    int status = 200;
    std::string content_type;  // empty: no body
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    Response& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }

    static Response json(int status, const nlohmann::json& value);
    // A refusal: {"code", "message"} and the extra object's fields beside them.
    static Response error(int status, std::string_view code, std::string_view message,
                          const nlohmann::json& extra = nlohmann::json::object());
    static Response error(const Failure& failure,
                          const nlohmann::json& extra = nlohmann::json::object());
    static Response empty(int status) { return Response{status, {}, {}, {}}; }
};

// A whole HTTP/1.1 answer as bytes, for a connection this server answers and then closes itself
// (refusals decided from the request's headers). Carries Connection: close.
std::string serialize_final_response(const Response& response);

}  // namespace korvi_server
