// Small helpers shared by the unit tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvi::testing {

// Creates a unique directory under the system temp folder when constructed and removes it, with
// everything inside, when destroyed; copying is deleted so only one object ever removes it.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvi-unit-XXXXXX").string();
        // mkdtemp replaces the six X's inside the buffer itself, which is why a writable copy of
        // the pattern is passed.
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Reads the whole file byte for byte; a file that cannot be opened gives an empty string.
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    // Binary mode stops newline translation; the temporary stream creates or truncates the file
    // and is closed at the end of this statement.
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace korvi::testing
