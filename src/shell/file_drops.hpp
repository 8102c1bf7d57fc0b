// Files dragged onto a web view from other programs are taken by the shell: the page never sees
// them (left to itself, the web view would load a dropped file in place of the page), and the
// shell reports the dropped files instead. Drags inside the program stay the page's.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace shell {

using FileDropHandler = std::function<void(std::vector<std::filesystem::path> paths, int x, int y)>;

void take_file_drops(WebKitWebView* web_view, FileDropHandler on_drop);

}  // namespace shell
