// Small file systems mounted for the test: a full disk, a read-only one, and a folder on another
// file system than the trash. Mounting needs root (CAP_SYS_ADMIN); where it is refused these
// tests are skipped and say why.
#include <string.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include "store/atomic_file.hpp"
#include "store_fixture.hpp"

namespace korvi_server::testing {
namespace {

class MountedFolder : public StoreTest {
  protected:
    // Mounts a tmpfs of `size` at `where`; false (and the test skipped) when this is not allowed.
    bool mount_tmpfs(const fs::path& where, const std::string& size) {
        fs::create_directories(where);
        std::string options = "size=" + size + ",mode=0755";
        if (mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            skip_reason_ = std::string("cannot mount a tmpfs here: ") + strerror(errno);
            return false;
        }
        mounted_.push_back(where);
        return true;
    }
    void make_read_only(const fs::path& where) {
        ASSERT_EQ(mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << strerror(errno);
    }
    ~MountedFolder() override {
        for (const auto& where : mounted_) umount2(where.c_str(), MNT_DETACH);
    }
    bool no_temporaries(const fs::path& folder) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (is_temporary_name(entry.path().filename().string())) return false;
        }
        return true;
    }

    std::vector<fs::path> mounted_;
    std::string skip_reason_;
};

TEST_F(MountedFolder, AFullDiskChangesNothing) {
    if (!mount_tmpfs(notes(), "256k")) GTEST_SKIP() << skip_reason_;
    const std::string old_text = "# Plan\n" + std::string(10000, 'p');
    put("Plan.md", old_text);
    const std::string big(400 * 1024, 'b');

    auto saved = store().save("Plan.md", big, version_tag(old_text));
    ASSERT_FALSE(saved.outcome.ok());
    EXPECT_EQ(saved.outcome.failure().fault, Fault::DiskFull);
    EXPECT_EQ(saved.outcome.failure().code, "disk-full");
    EXPECT_NE(saved.outcome.failure().message.find("Plan.md"), std::string::npos);
    EXPECT_EQ(text_of("Plan.md"), old_text);

    EXPECT_EQ(store().create("Big.md", big, false).failure().code, "disk-full");
    EXPECT_FALSE(there("Big.md"));
    EXPECT_EQ(store().store_attachment("Plan.md", "big.bin", big).failure().code, "disk-full");
    EXPECT_FALSE(there("big.bin"));
    EXPECT_TRUE(no_temporaries(notes()));

    // With room again, the same save goes through.
    auto small = store().save("Plan.md", "# Plan\nshort", version_tag(old_text));
    ASSERT_TRUE(small.outcome.ok()) << small.outcome.failure().message;
    EXPECT_EQ(text_of("Plan.md"), "# Plan\nshort");
}

TEST_F(MountedFolder, AReadOnlyFolderIsNotWritable) {
    if (!mount_tmpfs(notes(), "1m")) GTEST_SKIP() << skip_reason_;
    put("Plan.md", "v1");
    make_read_only(notes());
    auto saved = store().save("Plan.md", "v2", version_tag("v1"));
    EXPECT_EQ(saved.outcome.failure().code, "not-writable");
    EXPECT_EQ(saved.outcome.failure().fault, Fault::Forbidden);
    EXPECT_EQ(store().create("New.md", "x", false).failure().code, "not-writable");
    EXPECT_EQ(store().remove("Plan.md", std::nullopt).outcome.failure().code, "not-writable");
    EXPECT_EQ(text_of("Plan.md"), "v1");
    EXPECT_EQ(store().read("Plan.md")->text, "v1");  // reading still works
}

TEST_F(MountedFolder, DeletingFromAnotherFileSystemCopiesIntoTheTrash) {
    if (!mount_tmpfs(notes() / "Mounted", "1m")) GTEST_SKIP() << skip_reason_;
    put("Mounted/Plan.md", "across");
    auto trashed = store().remove("Mounted/Plan.md", std::nullopt);
    ASSERT_TRUE(trashed.outcome.ok()) << trashed.outcome.failure().message;
    EXPECT_FALSE(there("Mounted/Plan.md"));
    EXPECT_EQ(store().trash_read(trashed.outcome->id)->text, "across");

    auto restored = store().trash_restore(trashed.outcome->id);
    ASSERT_TRUE(restored.ok()) << restored.failure().message;
    EXPECT_EQ(restored->path, "Mounted/Plan.md");
    EXPECT_EQ(text_of("Mounted/Plan.md"), "across");
    EXPECT_TRUE(store().trash_list()->empty());

    // A note moved out of the mounted folder is copied too; a folder is not.
    auto moved = store().move("Mounted/Plan.md", "Plan.md");
    ASSERT_TRUE(moved.ok()) << moved.failure().message;
    EXPECT_EQ(text_of("Plan.md"), "across");
    EXPECT_FALSE(there("Mounted/Plan.md"));
    put("Mounted/Sub/a.md", "a");
    EXPECT_EQ(store().move("Mounted/Sub", "Sub").failure().code, "io-error");
    EXPECT_EQ(text_of("Mounted/Sub/a.md"), "a");
    EXPECT_TRUE(no_temporaries(notes()));
}

}  // namespace
}  // namespace korvi_server::testing
