/*
 * Checks on real files that a move refuses a taken name, that a temporary disappears unless
 * committed, and that errno values give the expected texts. Each file test works in a Folder of
 * its own, whose destructor deletes everything in it, so the tests share no state and can run in
 * any order.
 */
#include "common/file_errors.h"
#include "common/file_moves.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace quenvale;

namespace {

// Declared first in each test and so destroyed last, after the TempFileBeside objects have removed
// their own files from it.
struct Folder {
    std::filesystem::path path;
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-XXXXXX").string();
        // mkdtemp writes the unique name over the X characters in pattern itself, hence the
        // non-const data().
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string File(const char* name) const { return (path / name).string(); }
};

std::string Read(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(FileMoves, MoveNeverReplaces)
{
    Folder f;
    std::ofstream(f.File("a")) << "a";
    std::ofstream(f.File("b")) << "b";
    // A refused move has to leave both files alone, so both contents are read back.
    EXPECT_EQ(MoveNoReplace(f.File("a"), f.File("b")), EEXIST);
    EXPECT_EQ(Read(f.File("b")), "b");
    EXPECT_EQ(Read(f.File("a")), "a");
    EXPECT_EQ(MoveNoReplace(f.File("a"), f.File("c")), 0);
    EXPECT_EQ(Read(f.File("c")), "a");
    EXPECT_FALSE(std::filesystem::exists(f.File("a")));
    EXPECT_EQ(MoveNoReplace(f.File("gone"), f.File("d")), ENOENT);
}

TEST(FileMoves, TemporaryIsRemovedUnlessCommitted)
{
    Folder f;
    std::ofstream(f.File("target")) << "old";
    {
        TempFileBeside temp(f.File("target"));
        ASSERT_NE(temp.Stream(), nullptr);
        std::fputs("new", temp.Stream());
    }
    EXPECT_EQ(Read(f.File("target")), "old");
    // One entry, the target itself, shows that the destructor removed the uncommitted temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.path), {}), 1);

    TempFileBeside keep(f.File("target"));
    std::fputs("new", keep.Stream());
    // After the refusal keep is closed but uncommitted; its temporary stays beside the target
    // until the test ends, while replace works under another unique name.
    EXPECT_EQ(keep.Commit(false), EEXIST);
    EXPECT_EQ(Read(f.File("target")), "old");
    TempFileBeside replace(f.File("target"));
    std::fputs("new", replace.Stream());
    EXPECT_EQ(replace.Commit(true), 0);
    EXPECT_EQ(Read(f.File("target")), "new");

    // The folder does not exist, so creating the temporary fails; the constructor reports that
    // through a null stream and OpenError, not by throwing.
    TempFileBeside nowhere(f.File("missing/target"));
    EXPECT_EQ(nowhere.Stream(), nullptr);
    EXPECT_EQ(nowhere.OpenError(), ENOENT);
}

TEST(FileErrors, TextsChosenFromErrno)
{
    // EACCES and EEXIST expect the same text, and EIO expects the general one.
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {EACCES, "Access to /p/x.jpg was denied."},
        {EEXIST, "Access to /p/x.jpg was denied."},
        {ENOENT, "/p/x.jpg was not found."},
        {ENAMETOOLONG, "/p/x.jpg contains an invalid path."},
        {EBUSY, "A sharing violation occurred while accessing /p/x.jpg."},
        {ENOSPC, "Not enough space on the disk."},
        {EIO, "An unknown error occurred while accessing /p/x.jpg."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileErrorText(c.error, "/p/x.jpg"), c.text);
}
