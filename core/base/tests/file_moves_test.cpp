/*
 * Exercises moves and temporary files on a real file system: refused names, cleanup, kept
 * permissions, links, the umask and very long names, and besides them the errno texts. Each file
 * test builds its own Folder and lets the destructor delete it, so no files pass from one test to
 * the next. The umask belongs to the whole process, so the test that changes it puts it back.
 */
#include "core/base/file_errors.h"
#include "core/base/file_moves.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace quenvale;

namespace {

// Has to outlive the TempFileBeside objects, which unlink their files in it, so tests declare it
// first.
struct Folder {
    std::filesystem::path path;
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-XXXXXX").string();
        // mkdtemp fills in the X characters of pattern in place and returns the same buffer.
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
    // Source and destination are both read back, as a refused move must change neither.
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
    // directory_iterator lists hidden names too, so a leftover temporary would make this 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.path), {}), 1);

    TempFileBeside keep(f.File("target"));
    std::fputs("new", keep.Stream());
    // keep is now closed but not committed, so its hidden file lies beside the target until the
    // test ends; replace gets a different unique name.
    EXPECT_EQ(keep.Commit(false), EEXIST);
    EXPECT_EQ(Read(f.File("target")), "old");
    TempFileBeside replace(f.File("target"));
    std::fputs("new", replace.Stream());
    EXPECT_EQ(replace.Commit(true), 0);
    EXPECT_EQ(Read(f.File("target")), "new");

    TempFileBeside nowhere(f.File("missing/target"));
    EXPECT_EQ(nowhere.Stream(), nullptr);
    // ENOENT ends the constructor's naming loop at once, since only EEXIST is worth trying another
    // name for.
    EXPECT_EQ(nowhere.OpenError(), ENOENT);
}

TEST(FileErrors, TextsChosenFromErrno)
{
    // EEXIST expects the denied text, and EIO, which has no case of its own, the default one.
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

TEST(FileMoves, ReplacingKeepsPermissionsLinksAndTheUmask)
{
    Folder f;
    // A fixed mask makes the expected modes independent of the environment; the old one is
    // restored at the end.
    const mode_t mask = ::umask(022);
    std::ofstream(f.File("private.jpg")) << "old";
    ::chmod(f.File("private.jpg").c_str(), 0600);
    std::ofstream(f.File("real.jpg")) << "old";
    std::filesystem::create_symlink("real.jpg", f.path / "link.jpg");

    // An existing file with its own permissions, a link to a file, and a name not yet taken.
    for (const char* name : {"private.jpg", "link.jpg", "new.jpg"}) {
        TempFileBeside temp(f.File(name));
        ASSERT_NE(temp.Stream(), nullptr) << name;
        std::fputs("new", temp.Stream());
        EXPECT_EQ(temp.Commit(true), 0) << name;
    }
    struct stat st {};
    ::stat(f.File("private.jpg").c_str(), &st);
    // The temporary starts as 0644 under this mask; Commit gives it the old file's 0600 before the
    // rename.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Renaming onto the link's own path would replace the link, so the constructor resolves it and
    // the real file gets the new content.
    EXPECT_TRUE(std::filesystem::is_symlink(f.path / "link.jpg"));
    EXPECT_EQ(Read(f.File("real.jpg")), "new");
    ::stat(f.File("new.jpg").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 less the umask
    EXPECT_EQ(::umask(mask), mode_t(022));  // never changed on the way
}

TEST(FileMoves, LongestFileNamesCanBeWritten)
{
    Folder f;
    // With ".jpg" the name has 254 bytes, one below the usual limit of 255, so adding a suffix to
    // it whole would fail. The stem keeps 180 bytes of it: 1 + 180 + 15 for the mark, then the
    // process id, a hyphen and a 16-byte tail.
    const std::string name(250, 'n');
    TempFileBeside temp(f.File((name + ".jpg").c_str()));
    ASSERT_NE(temp.Stream(), nullptr);
    // The shortened name is only the temporary's; the commit has to give the file its full name.
    EXPECT_EQ(temp.Commit(false), 0);
    EXPECT_TRUE(std::filesystem::exists(f.path / (name + ".jpg")));
}
