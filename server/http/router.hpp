// Routes: a method and a path pattern lead to a handler. Patterns are '/'-separated segments:
// a literal ("api"), a named segment (":id") or, last, the rest of the path ("*path", possibly
// empty, slashes included). Parameters keep the request's percent-encoding: the part that owns
// the value decides how to decode it (an encoded '/' inside a note path is not a separator).
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvi_server {

class Exchange;
using Handler = std::function<void(Exchange&)>;

// A request body: 12 MiB unless the route says otherwise.
inline constexpr std::size_t kDefaultBodyLimit = 12 * 1024 * 1024;

struct RouteOptions {
    std::size_t body_limit = kDefaultBodyLimit;
};

// Named values in request order; names may repeat (?tag=a&tag=b).
class Params {
  public:
    Params() = default;
    explicit Params(std::vector<std::pair<std::string, std::string>> values)
        : values_(std::move(values)) {}
    // The first value of the name.
    std::optional<std::string_view> get(std::string_view name) const;
    std::vector<std::string_view> all(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& items() const { return values_; }
    void add(std::string name, std::string value) {
        values_.emplace_back(std::move(name), std::move(value));
    }

  private:
    std::vector<std::pair<std::string, std::string>> values_;
};

// A query string decoded as a form ('+' is a space); nothing when an escape is malformed or
// decodes to a NUL.
std::optional<Params> parse_query(std::string_view query);

struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
    RouteOptions options;
};

struct RouteLookup {
    enum class Kind { Found, NoRoute, BadMethod };
    Kind kind = Kind::NoRoute;
    const Route* route = nullptr;  // when found
    Params params;                 // the pattern's parameters, still percent-encoded
    std::string allow;             // for BadMethod: "GET, HEAD, PUT"
};

class Router {
  public:
    // Adds the handler for each method. HEAD is answered wherever GET is.
    void add(std::initializer_list<std::string_view> methods, std::string_view pattern,
             Handler handler, RouteOptions options = {});
    // Marks a space of paths as routes only: a path there that no route takes is no-route, even
    // when a less specific pattern (a catch-all for static files) would take it.
    void reserve(std::string_view pattern);

    // The most specific pattern that matches the path decides: literal segments beat named ones,
    // which beat the rest of the path.
    RouteLookup find(std::string_view method, std::string_view path) const;

  private:
    struct Pattern {
        std::string text;
        std::vector<std::string> segments;
    };
    static Pattern compile(std::string_view pattern);
    static std::optional<Params> match(const Pattern& pattern, std::string_view path);
    static std::vector<int> rank(const Pattern& pattern);

    std::vector<Pattern> patterns_;                      // each distinct pattern once
    std::vector<std::pair<std::size_t, Route>> routes_;  // index into patterns_
    std::size_t pattern_index(std::string_view pattern);
};

}  // namespace korvi_server
