// A change of the notes folder as the pages hear of it (see the Events table of server/API.md).
// The HTTP side sends each one to every open event stream.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace korvi_server {

struct NoteEvent {
    std::string name;  // "created", "changed", "deleted", "renamed", "resync", "index", "folder"
    nlohmann::json data;
};

// Called from any thread; must not block.
using EventSink = std::function<void(NoteEvent)>;

// A line for the server's standard output; called from any thread.
using LogSink = std::function<void(const std::string&)>;

}  // namespace korvi_server
