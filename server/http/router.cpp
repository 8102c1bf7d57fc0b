/*
 * Matches request paths to routes and decodes query strings. Patterns are compiled once into
 * segments: a literal, ':name' for one non-empty segment, or '*name' for the rest of the path.
 * Routes refer to their pattern by index, so several methods share one compiled pattern. find
 * tries every pattern against the path and keeps the most specific by rank. It then looks for the
 * method among that pattern's routes, lets HEAD use GET, and builds the Allow list when no method
 * fits. A pattern reserved without routes claims its paths, so that no less specific pattern
 * answers them.
 */
#include "http/router.hpp"

#include <glib.h>

#include <algorithm>

namespace korvi_server {

// Returns the first value for the name in insertion order: the query "a=1&a=2" gives "1".
std::optional<std::string_view> Params::get(std::string_view name) const {
    for (const auto& [key, value] : values_) {
        if (key == name) return std::string_view(value);
    }
    return std::nullopt;
}

std::vector<std::string_view> Params::all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [key, value] : values_) {
        if (key == name) out.emplace_back(value);
    }
    return out;
}

namespace {

// Decodes form encoding by turning '+' into a space before percent-decoding, so "a+b%2B" gives "a
// b+". A malformed escape makes g_uri_unescape_string return null, and the whole query then fails.
std::optional<std::string> form_decode(std::string_view text) {
    std::string plus_as_space(text);
    std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
    gchar* decoded = g_uri_unescape_string(plus_as_space.c_str(), nullptr);
    if (decoded == nullptr) return std::nullopt;
    std::string out(decoded);
    g_free(decoded);
    // An encoded NUL ends the C string early: refuse it rather than cut the value.
    if (plus_as_space.find("%00") != std::string::npos) return std::nullopt;
    return out;
}

// Always returns at least one piece: empty text gives one empty piece, and "a//b" gives "a", ""
// and "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::optional<Params> parse_query(std::string_view query) {
    Params params;
    // An empty query gives no parameters rather than a failure.
    if (query.empty()) return params;
    for (auto pair : split(query, '&')) {
        // Empty pairs from "&&" or a trailing '&' are skipped, and a pair without '=' gets an
        // empty value.
        if (pair.empty()) continue;
        const auto equals = pair.find('=');
        auto name = form_decode(pair.substr(0, equals));
        auto value = form_decode(equals == std::string_view::npos ? std::string_view()
                                                                  : pair.substr(equals + 1));
        if (!name || !value) return std::nullopt;
        params.add(std::move(*name), std::move(*value));
    }
    return params;
}

Router::Pattern Router::compile(std::string_view pattern) {
    Pattern compiled{std::string(pattern), {}};
    // A leading slash is dropped, so "/notes/:id" compiles to "notes" and ":id". The pattern "/"
    // compiles to one empty segment, which matches only the path "/".
    for (auto segment : split(pattern.substr(pattern.starts_with('/') ? 1 : 0), '/')) {
        compiled.segments.emplace_back(segment);
    }
    return compiled;
}

std::optional<Params> Router::match(const Pattern& pattern, std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    std::string_view rest = path.substr(1);
    Params params;
    for (std::size_t i = 0; i < pattern.segments.size(); ++i) {
        const std::string& want = pattern.segments[i];
        if (want.starts_with('*')) {
            // A rest parameter takes everything that is left, slashes included, and ends the match
            // there.
            params.add(want.substr(1), std::string(rest));
            return params;
        }
        const std::size_t slash = rest.find('/');
        const bool last = i + 1 == pattern.segments.size();
        // The path must run out exactly at the last segment. Against "notes/:id", "/notes/1"
        // matches, but "/notes/1/" and "/notes" do not.
        if (last != (slash == std::string_view::npos)) return std::nullopt;
        std::string_view segment = rest.substr(0, slash);
        if (want.starts_with(':')) {
            if (segment.empty()) return std::nullopt;
            params.add(want.substr(1), std::string(segment));
        } else if (segment != want) {
            return std::nullopt;
        }
        rest = last ? std::string_view() : rest.substr(slash + 1);
    }
    return params;
}

std::vector<int> Router::rank(const Pattern& pattern) {
    std::vector<int> out;
    for (const auto& segment : pattern.segments) {
        // Each segment ranks 2 if literal, 1 if named and 0 if rest. Compared lexicographically,
        // "/notes/all" at [2,2] beats "/notes/:id" at [2,1], and a longer rank with an equal start
        // beats a shorter one.
        out.push_back(segment.starts_with('*') ? 0 : segment.starts_with(':') ? 1 : 2);
    }
    return out;
}

std::size_t Router::pattern_index(std::string_view pattern) {
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
        // Reusing the index of a known pattern text keeps one compiled pattern per text, so routes
        // added for it separately are grouped together in find.
        if (patterns_[i].text == pattern) return i;
    }
    patterns_.push_back(compile(pattern));
    return patterns_.size() - 1;
}

void Router::add(std::initializer_list<std::string_view> methods, std::string_view pattern,
                 Handler handler, RouteOptions options) {
    const std::size_t index = pattern_index(pattern);
    for (auto method : methods) {
        routes_.emplace_back(index,
                             Route{std::string(method), std::string(pattern), handler, options});
    }
}

void Router::reserve(std::string_view pattern) {
    pattern_index(pattern);
}

RouteLookup Router::find(std::string_view method, std::string_view path) const {
    RouteLookup lookup;
    std::optional<std::size_t> best;
    std::vector<int> best_rank;
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
        auto params = match(patterns_[i], path);
        if (!params) continue;
        auto r = rank(patterns_[i]);
        // Longer patterns with the same start are more specific; a rest parameter is least so.
        if (!best ||
            std::lexicographical_compare(best_rank.begin(), best_rank.end(), r.begin(), r.end())) {
            // On an equal rank the earlier pattern stays, because the comparison is strict.
            best = i;
            best_rank = std::move(r);
            lookup.params = std::move(*params);
        }
    }
    if (!best) return lookup;

    std::vector<std::string_view> allowed;
    const Route* get = nullptr;
    // Routes are searched in the order they were added, and the first with the exact method wins.
    for (const auto& [index, route] : routes_) {
        if (index != *best) continue;
        if (route.method == method) {
            lookup.kind = RouteLookup::Kind::Found;
            lookup.route = &route;
            return lookup;
        }
        if (route.method == "GET") get = &route;
        allowed.push_back(route.method);
    }
    // HEAD falls back to the same pattern's GET route when no HEAD route exists.
    if (method == "HEAD" && get != nullptr) {
        lookup.kind = RouteLookup::Kind::Found;
        lookup.route = get;
        return lookup;
    }
    if (allowed.empty()) {  // a reserved space
        // The captured params are dropped and no route is set, so a reserved path is answered by
        // no other pattern.
        lookup.params = Params();
        return lookup;
    }
    // HEAD is listed whenever GET is, since GET would serve it. For example, a pattern with GET
    // then DELETE gives a PUT the allow list "GET, DELETE, HEAD".
    if (get != nullptr) allowed.push_back("HEAD");
    lookup.kind = RouteLookup::Kind::BadMethod;
    lookup.params = Params();
    for (auto m : allowed) {
        if (!lookup.allow.empty()) lookup.allow += ", ";
        lookup.allow += m;
    }
    return lookup;
}

}  // namespace korvi_server
