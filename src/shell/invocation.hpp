// One call from a page to native code, with the means to answer it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/capability_table.hpp"
#include "shell/result.hpp"

namespace shell {

class Window;

// A call's arguments or answer: JSON, or raw bytes.
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct InvokeResponse {
    bool ok = true;
    InvokeBody body;
};

struct Invocation {
    std::string command;  // for platform commands, the part after "plugin:<facility>|"
    std::shared_ptr<Window> window;
    InvokeBody arguments = nlohmann::json::object();
    std::vector<CommandGrant> grants;  // the capability grants that admitted the call
    std::function<void(InvokeResponse)> respond;

    void resolve(nlohmann::json value) const { respond({true, std::move(value)}); }
    void resolve_bytes(std::vector<std::uint8_t> bytes) const { respond({true, std::move(bytes)}); }
    void reject(nlohmann::json value) const { respond({false, std::move(value)}); }
    // Resolves with the value, or rejects with the error's text.
    void answer(Result<nlohmann::json> outcome) const {
        if (outcome) {
            resolve(std::move(outcome.value()));
        } else {
            reject(outcome.error());
        }
    }
};

// Returns whether it recognised the command; when it did, it has answered or will answer.
using InvokeHandler = std::function<bool(Invocation&)>;

}  // namespace shell
