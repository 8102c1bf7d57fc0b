/*
 * Checks that io_failure turns an errno from a file operation into a Failure: a Fault class, a
 * short code, and a message that starts with the action and the path. Errors without their own
 * code fall back to io-error with the system's text for the error.
 */
#include "core/io_failure.hpp"

#include <errno.h>
#include <gtest/gtest.h>

namespace korvi_server {
namespace {

TEST(IoFailure, MapsEachErrnoToItsRefusal) {
    struct Case {
        int error;
        Fault fault;
        const char* code;
    };
    // Several errnos share one code: both quota and space errors mean disk-full, and permission
    // and read-only errors all mean not-writable. EIO, EMFILE and EXDEV all end up as io-error.
    const Case cases[] = {
        {ENOSPC, Fault::DiskFull, "disk-full"},        {EDQUOT, Fault::DiskFull, "disk-full"},
        {EACCES, Fault::Forbidden, "not-writable"},    {EPERM, Fault::Forbidden, "not-writable"},
        {EROFS, Fault::Forbidden, "not-writable"},     {ENOENT, Fault::NotFound, "not-found"},
        {EISDIR, Fault::Conflict, "is-folder"},        {ENOTDIR, Fault::Conflict, "is-file"},
        {EEXIST, Fault::Conflict, "exists"},           {ENOTEMPTY, Fault::Conflict, "not-empty"},
        {ENAMETOOLONG, Fault::BadRequest, "bad-path"}, {ELOOP, Fault::BadRequest, "bad-path"},
        {EFBIG, Fault::TooLarge, "too-large"},         {EIO, Fault::Failed, "io-error"},
        {EMFILE, Fault::Failed, "io-error"},           {EXDEV, Fault::Failed, "io-error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Failure f = io_failure(c.error, "save", "Projects/Plan.md");
        EXPECT_EQ(f.fault, c.fault);
        EXPECT_EQ(f.code, c.code);
        // rfind with position 0 can only match at the start, so this checks that the message
        // begins with "Could not save Projects/Plan.md: ".
        EXPECT_EQ(f.message.rfind("Could not save Projects/Plan.md: ", 0), 0u) << f.message;
    }
}

TEST(IoFailure, OtherErrorsNameTheSystemReason) {
    Failure f = io_failure(EIO, "read", "a.md");
    // io-error messages carry the system's text and the errno number. A full disk gets its own
    // sentence, which also says that nothing was changed.
    EXPECT_EQ(f.message, "Could not read a.md: Input/output error (errno 5).");
    EXPECT_EQ(io_failure(ENOSPC, "save", "a.md").message,
              "Could not save a.md: the disk is full; nothing was changed.");
}

}  // namespace
}  // namespace korvi_server
