#include "series/rename_plan.h"

#include "common/file_errors.h"
#include "common/file_moves.h"
#include "common/paths.h"
#include "series/series_naming.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quenvale {
namespace {

struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

FileIdentity Identify(const std::string& path)
{
    struct stat info;
    // lstat: a symbolic link is the file renaming moves, and a dangling one holds its name.
    if (::lstat(path.c_str(), &info) != 0)
        return {};
    return {true, info.st_dev, info.st_ino};
}

std::string BaseName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether path names the very directory entry of a picture of the plan: the
// same file under the same name. A hard link of a picture under another name
// stays where it is, so it does not count.
bool HeldByPlan(const std::vector<RenameEntry>& plan, const std::string& path)
{
    const FileIdentity target = Identify(path);
    if (!target.exists)
        return false;
    const std::string name = BaseName(path);
    for (const RenameEntry& entry : plan) {
        const FileIdentity source = Identify(entry.from);
        if (source.exists && source.device == target.device && source.inode == target.inode &&
            BaseName(entry.from) == name)
            return true;
    }
    return false;
}

bool AlreadyNamed(const RenameEntry& entry)
{
    if (entry.from == entry.to)
        return true;
    const FileIdentity from = Identify(entry.from);
    const FileIdentity to = Identify(entry.to);
    return from.exists && to.exists && from.device == to.device && from.inode == to.inode &&
           BaseName(entry.from) == BaseName(entry.to);
}

// Moves from to a free temporary name beside it; returns 0 or an errno value.
int MoveToTemporary(const std::string& from, std::string& temporary, const MoveFunction& move,
                    int serial)
{
    // Hidden and without a picture extension, so no listing shows it meanwhile;
    // the picture's name is kept in it, should the program die before step two.
    const std::string stem = FolderOf(from) + HiddenTemporaryStem(BaseName(from), "rename") +
                             std::to_string(long(::getpid())) + "-" + std::to_string(serial);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = stem + "-" + std::to_string(attempt) + ".tmp";
        const int err = move(from, temporary);
        if (err != EEXIST)
            return err;
    }
    return EEXIST;
}

}  // namespace

std::vector<RenameEntry> MakeRenamePlan(const std::string& folder,
                                        const std::vector<std::string>& paths,
                                        const std::string& cleanTemplate)
{
    std::vector<RenameEntry> plan;
    plan.reserve(paths.size());
    for (std::size_t j = 0; j < paths.size(); ++j) {
        RenameEntry entry;
        entry.from = paths[j];
        entry.newName = SeriesFileName(cleanTemplate, int(j));
        entry.to = JoinPath(folder, entry.newName);
        plan.push_back(std::move(entry));
    }
    return plan;
}

std::string CheckRenamePlan(const std::vector<RenameEntry>& plan)
{
    for (const RenameEntry& entry : plan) {
        if (Identify(entry.to).exists && !HeldByPlan(plan, entry.to))
            return FileErrorText(EEXIST, entry.to);
    }
    return {};
}

RenameOutcome ExecuteRenamePlan(const std::vector<RenameEntry>& plan)
{
    return ExecuteRenamePlan(plan, MoveNoReplace);
}

RenameOutcome ExecuteRenamePlan(const std::vector<RenameEntry>& plan, const MoveFunction& move)
{
    RenameOutcome outcome;
    struct Pending {
        const RenameEntry* entry;
        std::string temporary;
    };
    std::vector<Pending> pending;
    for (const RenameEntry& entry : plan)
        if (!AlreadyNamed(entry))
            pending.push_back({&entry, {}});

    // Step one: free every name the selection holds.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const int err =
            MoveToTemporary(pending[i].entry->from, pending[i].temporary, move, int(i));
        if (err == 0)
            continue;
        outcome.error = FileErrorText(err, pending[i].entry->from);
        // Put back the names already freed; they were the pictures' own a moment ago.
        for (std::size_t k = i; k-- > 0;) {
            if (move(pending[k].temporary, pending[k].entry->from) != 0) {
                outcome.changed = true;
                outcome.error += "\n" + pending[k].entry->from + " was left as " +
                                 pending[k].temporary + ".";
            }
        }
        return outcome;
    }

    // Step two: give every picture its new name.
    for (const Pending& p : pending) {
        outcome.changed = true;
        const int err = move(p.temporary, p.entry->to);
        if (err == 0)
            continue;
        if (outcome.error.empty())
            outcome.error = FileErrorText(err, p.entry->to);
        if (move(p.temporary, p.entry->from) != 0)
            outcome.error += "\n" + p.entry->from + " was left as " + p.temporary + ".";
    }
    return outcome;
}

}  // namespace quenvale
