// How Korvi shows a file-system path in its log: its bytes as text, with every byte that is not
// valid UTF-8 shown as U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvi {

std::string lossy_text(std::string_view bytes);
std::string display(const std::filesystem::path& path);

// Whether the bytes are valid UTF-8 text (environment values that are not count as absent).
bool valid_utf8(std::string_view bytes);

}  // namespace korvi
