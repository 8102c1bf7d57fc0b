// Where a page call comes from: a page the shell serves itself (local), or any other address
// (remote), which the capability table's URL patterns are matched against.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/url_pattern.hpp"

namespace shell {

struct CallOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Remote;
    std::string address;
    std::optional<UrlParts> parts;  // absent when the address does not parse

    static CallOrigin local(std::string address = {}) {
        return {Kind::Local, std::move(address), std::nullopt};
    }
    static CallOrigin remote(std::string address);
};

// Local when the address uses one of the custom schemes that the shell serves, or lies under the
// application's base address (same scheme, host and port, path within the base path); remote
// otherwise, also when it does not parse.
CallOrigin classify_origin(std::string_view address, const std::vector<std::string>& custom_schemes,
                           std::string_view base_address);
// The same with the address and the base already read.
CallOrigin classify_origin(std::string address, std::optional<UrlParts> parts,
                           const std::vector<std::string>& custom_schemes,
                           const std::optional<UrlParts>& base);

// The classifications of the addresses calls came from, kept: every call of a page carries the
// same address, and reading an address costs more than the rest of the decision. Holds at most
// kKept addresses and starts afresh when full.
class OriginMemo {
  public:
    static constexpr std::size_t kKept = 64;

    OriginMemo(std::vector<std::string> custom_schemes, std::string_view base_address);

    // As classify_origin; the reference holds until the next call.
    const CallOrigin& classify(const std::string& address);
    std::size_t size() const { return known_.size(); }

  private:
    std::vector<std::string> schemes_;
    std::optional<UrlParts> base_;
    std::unordered_map<std::string, CallOrigin> known_;
};

}  // namespace shell
