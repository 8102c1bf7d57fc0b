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
    CallOrigin origin = CallOrigin::remote(std::string(address));
    if (!origin.parts) return origin;
    const UrlParts& parts = *origin.parts;
    bool local = std::find(custom_schemes.begin(), custom_schemes.end(), parts.protocol) !=
                 custom_schemes.end();
    if (!local && !base_address.empty()) {
        if (auto base = parse_address(base_address)) {
            std::string base_path = base->pathname.empty() ? "/" : base->pathname;
            std::string path = parts.pathname.empty() ? "/" : parts.pathname;
            if (!base_path.ends_with('/')) base_path += '/';
            if (!path.ends_with('/')) path += '/';
            local = parts.protocol == base->protocol && parts.hostname == base->hostname &&
                    parts.port == base->port && path.starts_with(base_path);
        }
    }
    if (local) origin.kind = CallOrigin::Kind::Local;
    return origin;
}

}  // namespace shell
