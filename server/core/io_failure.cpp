/*
 * Maps an errno to a Failure in two steps. mapping_for picks a fault, a code and a short reason
 * from a fixed table. io_failure then builds the message, falling back to the system's own error
 * text for codes the table does not name.
 */
#include "core/io_failure.hpp"

#include <errno.h>
#include <string.h>

#include <fmt/format.h>

namespace korvi_server {

namespace {

struct Mapping {
    Fault fault;
    const char* code;
    const char* reason;  // nullptr: the system's own text for the error
};

Mapping mapping_for(int error) {
    switch (error) {
        case ENOSPC:
            return {Fault::DiskFull, "disk-full", "the disk is full; nothing was changed"};
        case EDQUOT:
            return {Fault::DiskFull, "disk-full", "the disk quota is used up; nothing was changed"};
        case EACCES:
        case EPERM:
            return {Fault::Forbidden, "not-writable", "permission denied"};
        case EROFS:
            return {Fault::Forbidden, "not-writable", "the file system is read-only"};
        case ENOENT:
            return {Fault::NotFound, "not-found", "it does not exist"};
        case EISDIR:
            return {Fault::Conflict, "is-folder", "it is a folder"};
        case ENOTDIR:
            return {Fault::Conflict, "is-file", "a part of the path is a file, not a folder"};
        case EEXIST:
            return {Fault::Conflict, "exists", "that name is taken"};
        case ENOTEMPTY:
            return {Fault::Conflict, "not-empty", "the folder is not empty"};
        case ENAMETOOLONG:
            return {Fault::BadRequest, "bad-path", "the name is too long"};
        case ELOOP:
            return {Fault::BadRequest, "bad-path", "too many symbolic links (a loop?)"};
        case EFBIG:
            return {Fault::TooLarge, "too-large", "the file is too large"};
        // Anything unlisted, such as EIO, becomes 500 io-error, and its errno number is kept in
        // the message.
        default:
            return {Fault::Failed, "io-error", nullptr};
    }
}

}  // namespace

Failure io_failure(int error, std::string_view action, std::string_view shown) {
    Mapping m = mapping_for(error);
    std::string reason;
    if (m.reason) {
        reason = m.reason;
    } else {
        char buffer[256];
        // The GNU strerror_r returns the text, which may or may not be in buffer.
        reason = fmt::format("{} (errno {})", strerror_r(error, buffer, sizeof buffer), error);
    }
    // With ENOSPC, action "save" and shown "Plan.md", the message reads "Could not save Plan.md:
    // the disk is full; nothing was changed."
    return Failure{m.fault, m.code, fmt::format("Could not {} {}: {}.", action, shown, reason)};
}

}  // namespace korvi_server
