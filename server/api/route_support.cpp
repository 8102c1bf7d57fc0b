/*
 * Turns raw request parts into checked values. Each helper returns an Outcome, so a route can pass
 * a failure straight to refusal and stop at the first bad field. The checks here fail with 400
 * bad-request or bad-json; with_workspace is the step that moves work off the handler onto a
 * worker thread.
 */
#include "api/route_support.hpp"

#include <charconv>

#include "store/note_path.hpp"

namespace korvi_server {

Outcome<std::string> route_path(const Request& request) {
    // A route with no path parameter is decoded as the empty string, leaving decode_route_path to
    // accept or refuse it.
    return decode_route_path(request.params().get("path").value_or(""));
}

Outcome<nlohmann::json> json_object(std::string_view body) {
    // Passing false makes nlohmann return a discarded value instead of throwing, so a parse error
    // becomes a 400 rather than an exception.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        return failure(Fault::BadRequest, "bad-json", "The request body is not valid JSON.");
    }
    if (!parsed.is_object()) {
        return failure(Fault::BadRequest, "bad-json", "The request body must be a JSON object.");
    }
    return parsed;
}

Outcome<std::optional<std::string>> string_field(const nlohmann::json& body, const char* name,
                                                 bool required) {
    auto found = body.find(name);
    // A JSON null counts as absent, so {"name": null} acts like leaving the field out: an empty
    // optional when optional, a 400 when required.
    if (found == body.end() || found->is_null()) {
        if (!required) return std::optional<std::string>();
        return failure(Fault::BadRequest, "bad-request",
                       std::string("The request needs \"") + name + "\".");
    }
    if (!found->is_string()) {
        return failure(Fault::BadRequest, "bad-request",
                       std::string("\"") + name + "\" must be a string.");
    }
    return std::optional<std::string>(found->get<std::string>());
}

Outcome<bool> bool_field(const nlohmann::json& body, const char* name, bool fallback) {
    auto found = body.find(name);
    if (found == body.end() || found->is_null()) return fallback;
    if (!found->is_boolean()) {
        return failure(Fault::BadRequest, "bad-request",
                       std::string("\"") + name + "\" must be true or false.");
    }
    return found->get<bool>();
}

Outcome<int> int_param(const Request& request, const char* name, int fallback, int low, int high) {
    auto text = request.query().get(name);
    if (!text) return fallback;
    int value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // from_chars must use up the whole text. "12abc" stops after two characters and is refused, as
    // are "" and a leading '+'. A limit of 600 against a high of 500 fails with "limit must be a
    // whole number from 0 to 500."
    if (error != std::errc() || end != text->data() + text->size() || value < low || value > high) {
        return failure(Fault::BadRequest, "bad-request",
                       std::string(name) + " must be a whole number from " + std::to_string(low) +
                           " to " + std::to_string(high) + ".");
    }
    return value;
}

void with_workspace(Exchange& exchange, ApiContext& context,
                    std::function<Response(Workspace&)> work) {
    // The workspace is taken now, on this thread, and the shared_ptr keeps it alive for the worker
    // even if context.notes hands out another one later.
    std::shared_ptr<Workspace> workspace = context.notes.current();
    exchange.respond_from_worker([workspace, work = std::move(work)] { return work(*workspace); });
}

}  // namespace korvi_server
