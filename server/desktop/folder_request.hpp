// What asking a person for a folder can come to, and the one dialog a request stands for.
#pragma once

#include <string>
#include <variant>

namespace korvi_server {

struct FolderChosen {
    std::string path;  // absolute
    bool operator==(const FolderChosen&) const = default;
};
struct ChooserCancelled {
    bool operator==(const ChooserCancelled&) const = default;
};
struct ChooserUnavailable {
    std::string reason;  // for a person and the log: why no dialog could be shown
    bool operator==(const ChooserUnavailable&) const = default;
};
using ChooserResult = std::variant<FolderChosen, ChooserCancelled, ChooserUnavailable>;

// What the dialog says and where it opens.
struct ChooserDialog {
    std::string title = "Choose a notes folder";
    std::string start_folder;  // absolute, or empty for the dialog's own choice
};

// A dialog being shown. close() takes it off the screen; its callback is not called after that.
class FolderRequest {
  public:
    virtual ~FolderRequest() = default;
    virtual void close() = 0;
};

}  // namespace korvi_server
