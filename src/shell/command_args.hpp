// Reading a platform command's JSON arguments, and the small pieces every facility answers with.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell {

class App;
class Window;

// The named members of one call's arguments. Every failure is a text fit for the page, naming the
// member and the command.
class CommandArgs {
  public:
    // The call's arguments as a JSON object; raw bytes or any other JSON value are refused.
    static Result<CommandArgs> of(const Invocation& invocation);
    CommandArgs(const nlohmann::json& object, std::string_view command)
        : object_(object), command_(command) {}

    bool has(std::string_view name) const;  // present and not null
    const nlohmann::json* find(std::string_view name) const;

    Result<std::string> string(std::string_view name) const;
    Result<std::optional<std::string>> optional_string(std::string_view name) const;
    Result<std::int64_t> integer(std::string_view name) const;
    Result<std::optional<std::int64_t>> optional_integer(std::string_view name) const;
    Result<double> number(std::string_view name) const;
    Result<std::vector<std::string>> strings(std::string_view name) const;
    Result<std::vector<std::uint8_t>> bytes(std::string_view name) const;

    // "invalid args `<name>` for command `<command>`: <reason>"
    Error invalid(std::string_view name, std::string_view reason) const;

  private:
    const nlohmann::json& object_;
    std::string command_;
};

// JSON text that is also a safe script expression: ASCII only, invalid UTF-8 replaced.
std::string script_literal(const nlohmann::json& value);

// The window a command acts on: the one named by the optional `label` argument, else the caller's.
Result<std::shared_ptr<Window>> target_window(const App& app, const Invocation& invocation,
                                              const CommandArgs& args);

// "<facility>.<command> is not supported by this shell"
std::string unsupported_text(std::string_view facility, std::string_view command);

}  // namespace shell
