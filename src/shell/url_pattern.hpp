// URL patterns for remote page addresses, read from the constructor strings that capability files
// use, with the WHATWG URL Pattern meaning of each component.
//
// Supported constructor strings: "<scheme>://<host>[:<port>][<path>][?<search>][#<hash>]", where
// every component is literal text in which "*" stands for any run of characters (also none, also
// "/" and "."). The host may be an IPv6 literal in brackets. Not supported, and refused with an
// error: relative patterns (no scheme), user names and passwords ("@"), named groups (":name"),
// regular-expression groups ("(...)"), group braces, the modifiers "+" and "?" after "*", and
// backslash escapes.
//
// Components are completed as they are read: user name and password become "*"; a port that is
// not written matches only the scheme's default port, and a written default port is treated the
// same; a missing or empty search or hash becomes "*"; a missing or empty path, or the path "/",
// becomes "*". Scheme and host are compared in lower case. So "http://localhost:*" matches every
// http address on the host localhost, whatever its port, path, query and fragment.
#pragma once

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// An address split into the components that a pattern is matched against, in canonical form:
// lower-case scheme and host, IPv6 host in brackets, empty port for the scheme's default port,
// path "/" for an empty path of a special scheme, search and hash without their "?" and "#".
struct UrlParts {
    std::string protocol;
    std::string username;
    std::string password;
    std::string hostname;
    std::string port;
    std::string pathname;
    std::string search;
    std::string hash;
};

class UrlPattern {
  public:
    static Result<UrlPattern> parse(std::string_view constructor_string);

    bool matches(const UrlParts& address) const;
    // The completed component patterns.
    const UrlParts& components() const { return components_; }

  private:
    UrlParts components_;
};

// The default port of a WHATWG special scheme, as text; empty for other schemes.
std::string_view default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace shell
