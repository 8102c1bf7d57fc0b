/*
 * Maps faults to HTTP statuses, builds JSON answers and error bodies, and writes a complete
 * HTTP/1.1 answer as text for connections the server answers and then closes. Response::error
 * taking a Failure goes through status_for and then the string form of error, which in turn builds
 * its body through json.
 */
#include "http/response.hpp"

#include <libsoup/soup.h>

namespace korvi_server {

int status_for(Fault fault) {
    switch (fault) {
        case Fault::BadRequest:
            return 400;
        case Fault::Forbidden:
            return 403;
        case Fault::NotFound:
            return 404;
        case Fault::Conflict:
            return 409;
        case Fault::Stale:
            return 412;
        case Fault::TooLarge:
            return 413;
        case Fault::Unsupported:
            return 415;
        case Fault::Unavailable:
            return 503;
        case Fault::DiskFull:
            return 507;
        case Fault::Failed:
            return 500;
    }
    // Reached only for a value outside the enumerators listed in the switch.
    return 500;
}

const char* reason_phrase(int status) {
    switch (status) {
        // These three statuses are named here, and every other status is looked up through
        // libsoup.
        case 421:
            return "Misdirected Request";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        default:
            return soup_status_get_phrase(static_cast<guint>(status));
    }
}

Response Response::json(int status, const nlohmann::json& value) {
    // Invalid UTF-8 in a value is replaced rather than thrown: an answer must always go out.
    return Response{status,
                    "application/json",
                    value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    {}};
}

Response Response::error(int status, std::string_view code, std::string_view message,
                         const nlohmann::json& extra) {
    nlohmann::json body = nlohmann::json::object();
    body["code"] = code;
    body["message"] = message;
    if (extra.is_object()) {
        for (const auto& [key, value] : extra.items()) {
            // A "code" or "message" in the extra object is skipped, so the refusal's own code and
            // message are never overwritten.
            if (key != "code" && key != "message") body[key] = value;
        }
    }
    return json(status, body);
}

Response Response::error(const Failure& failure, const nlohmann::json& extra) {
    return error(status_for(failure.fault), failure.code, failure.message, extra);
}

std::string serialize_final_response(const Response& response) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      reason_phrase(response.status) + "\r\n";
    GDateTime* now = g_date_time_new_now_utc();
    // The Date header is the time of serializing, in UTC and in HTTP date format.
    char* date = soup_date_time_to_string(now, SOUP_DATE_HTTP);
    out += std::string("Date: ") + date + "\r\n";
    g_free(date);
    g_date_time_unref(now);
    // An empty content type leaves out that header, but Content-Length is always written, as 0 for
    // an empty body.
    if (!response.content_type.empty()) out += "Content-Type: " + response.content_type + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
    // Extra headers follow the fixed ones, in the order they were added.
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += response.body;
    return out;
}

}  // namespace korvi_server
