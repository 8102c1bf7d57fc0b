/*
 * Decides whether the address a page call came from is local or remote, and caches that decision
 * per address. The string form parses both addresses and hands off to the parsed form. OriginMemo
 * calls the parsed form directly, with a base it parsed once at construction.
 */
#include "shell/call_origin.hpp"

#include <algorithm>

#include "shell/address.hpp"

namespace shell {

CallOrigin CallOrigin::remote(std::string address) {
    auto parts = parse_address(address);
    return {Kind::Remote, std::move(address), std::move(parts)};
}

CallOrigin classify_origin(std::string_view address, const std::vector<std::string>& custom_schemes,
                           std::string_view base_address) {
    return classify_origin(std::string(address), parse_address(address), custom_schemes,
                           base_address.empty() ? std::nullopt : parse_address(base_address));
}

CallOrigin classify_origin(std::string address, std::optional<UrlParts> parts,
                           const std::vector<std::string>& custom_schemes,
                           const std::optional<UrlParts>& base) {
    CallOrigin origin{CallOrigin::Kind::Remote, std::move(address), std::move(parts)};
    // An address that does not parse stays remote and keeps no parts.
    if (!origin.parts) return origin;
    const UrlParts& page = *origin.parts;
    bool local = std::find(custom_schemes.begin(), custom_schemes.end(), page.protocol) !=
                 custom_schemes.end();
    if (!local && base) {
        std::string base_path = base->pathname.empty() ? "/" : base->pathname;
        std::string path = page.pathname.empty() ? "/" : page.pathname;
        // Both paths end in '/' before the prefix test, so the base must match whole segments: a
        // base of /app accepts /app and /app/x but not /apple.
        if (!base_path.ends_with('/')) base_path += '/';
        if (!path.ends_with('/')) path += '/';
        local = page.protocol == base->protocol && page.hostname == base->hostname &&
                page.port == base->port && path.starts_with(base_path);
    }
    if (local) origin.kind = CallOrigin::Kind::Local;
    return origin;
}

OriginMemo::OriginMemo(std::vector<std::string> custom_schemes, std::string_view base_address)
    : schemes_(std::move(custom_schemes)),
      base_(base_address.empty() ? std::nullopt : parse_address(base_address)) {}

const CallOrigin& OriginMemo::classify(const std::string& address) {
    if (auto found = known_.find(address); found != known_.end()) return found->second;
    // Clearing the whole map once it holds kKept entries bounds its size, so a reference returned
    // earlier is only good until a later call may clear it.
    if (known_.size() >= kKept) known_.clear();
    return known_
        .emplace(address, classify_origin(address, parse_address(address), schemes_, base_))
        .first->second;
}

}  // namespace shell
