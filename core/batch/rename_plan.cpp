#include "core/batch/rename_plan.h"

#include "core/base/file_errors.h"
#include "core/base/file_moves.h"
#include "core/base/paths.h"
#include "core/batch/rename_journal.h"
#include "core/batch/series_naming.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <map>
#include <set>
#include <tuple>
#include <filesystem>
#include <optional>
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

// The exact names a folder holds, for telling a name that is there from one
// a file system that ignores letter case only matches.
const std::set<std::string>& NamesIn(const std::string& folder,
                                     std::map<std::string, std::set<std::string>>& cache)
{
    auto [it, added] = cache.try_emplace(folder);
    if (added) {
        if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
            while (const dirent* entry = ::readdir(dir))
                it->second.insert(entry->d_name);
            ::closedir(dir);
        }
    }
    return it->second;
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

// A temporary name beside from that nothing holds now.
std::string FreeTemporaryName(const std::string& from, int serial)
{
    // Hidden and without a picture extension, so no listing shows it meanwhile;
    // the picture's name is kept in it, should the program die before step two.
    const std::string stem = FolderOf(from) + HiddenTemporaryStem(BaseName(from), "rename") +
                             std::to_string(long(::getpid())) + "-" + std::to_string(serial);
    std::string temporary;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = stem + "-" + std::to_string(attempt) + ".tmp";
        if (!Identify(temporary).exists)
            break;
    }
    return temporary;
}

// The journal's entries when every move stays in one folder; it is kept there.
bool JournalEntries(const std::vector<const RenameEntry*>& moving,
                    const std::vector<std::string>& temporaries, std::string& folder,
                    std::vector<JournalEntry>& entries)
{
    for (std::size_t i = 0; i < moving.size(); ++i) {
        const std::string from = FolderOf(moving[i]->from);
        if (i == 0)
            folder = from;
        if (from != folder || FolderOf(moving[i]->to) != folder
            || FolderOf(temporaries[i]) != folder)
            return false;
        entries.push_back({BaseName(moving[i]->from), BaseName(temporaries[i]),
                           BaseName(moving[i]->to)});
    }
    return !moving.empty();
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

std::string TakenNameText(const std::string& path)
{
    return path + " exists already; nothing was renamed.";
}

Outcome CheckRenamePlan(const std::vector<RenameEntry>& plan)
{
    // The plan's pictures, by file and by path, sorted once: each new name is
    // then looked up, not compared with every picture.
    std::vector<std::pair<dev_t, ino_t>> files;
    std::vector<std::tuple<dev_t, ino_t, std::string>> entries;
    for (const RenameEntry& entry : plan) {
        const FileIdentity source = Identify(entry.from);
        if (source.exists) {
            files.emplace_back(source.device, source.inode);
            entries.emplace_back(source.device, source.inode, BaseName(entry.from));
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(entries.begin(), entries.end());
    std::map<std::string, std::set<std::string>> listings;
    for (const RenameEntry& entry : plan) {
        const FileIdentity target = Identify(entry.to);
        if (!target.exists)
            continue;
        const bool ofPlan =
            std::binary_search(files.begin(), files.end(), std::pair(target.device, target.inode));
        if (NamesIn(FolderOf(entry.to), listings).count(BaseName(entry.to)) != 0) {
            // The name is there as it is written: free only when a picture of
            // the plan holds it (a hard link of one under another name stays).
            if (ofPlan && std::binary_search(entries.begin(), entries.end(),
                                             std::tuple(target.device, target.inode,
                                                        BaseName(entry.to))))
                continue;
        } else if (ofPlan) {
            // Found only by ignoring letter case (a camera card's vfat or
            // exFAT): the name is a picture of the plan, which gives it up.
            continue;
        }
        return Outcome::Failed(OutcomeKind::Exists, TakenNameText(entry.to));
    }
    return {};
}

RenameResult ExecuteRenamePlan(const std::vector<RenameEntry>& plan)
{
    return ExecuteRenamePlan(plan, MoveNoReplace);
}

RenameResult ExecuteRenamePlan(const std::vector<RenameEntry>& plan, const MoveFunction& move)
{
    RenameResult result;
    // The first failure decides the kind; the pictures left under a temporary
    // name are told after it, one line each.
    OutcomeKind kind = OutcomeKind::Done;
    std::string text;
    const auto fail = [&](const Outcome& failure) {
        if (kind != OutcomeKind::Done)
            return;
        kind = failure.Kind();
        text = failure.Text();
    };
    const auto leftAs = [&](const std::string& from, const std::string& temporary) {
        text += "\n" + from + " was left as " + temporary + ".";
    };
    const auto finished = [&] {
        if (kind != OutcomeKind::Done)
            result.outcome = Outcome::Failed(kind, text);
        return result;
    };
    struct Pending {
        const RenameEntry* entry;
        std::string temporary;
    };
    std::vector<Pending> pending;
    for (const RenameEntry& entry : plan)
        if (!AlreadyNamed(entry))
            pending.push_back({&entry, {}});

    // Every temporary name is chosen, and recorded in the folder's journal,
    // before the first move: a rename cut short can be finished or undone.
    std::vector<const RenameEntry*> moving;
    std::vector<std::string> temporaries;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        pending[i].temporary = FreeTemporaryName(pending[i].entry->from, int(i));
        moving.push_back(pending[i].entry);
        temporaries.push_back(pending[i].temporary);
    }
    std::string folder;
    std::vector<JournalEntry> entries;
    std::optional<RenameJournal> journal;
    if (JournalEntries(moving, temporaries, folder, entries)) {
        if (folder.empty())
            folder = ".";
        // A journal still there belongs to a rename not finished (opening the
        // folder offers to finish one whose program has stopped): it is never replaced.
        if (Identify(JoinPath(folder, kRenameJournalName)).exists) {
            fail(Outcome::Failed(OutcomeKind::Refused,
                                 "Another renaming in " + folder + " is not finished; nothing "
                                 "was renamed."));
            return finished();
        }
        journal.emplace(folder, std::move(entries));
        if (const int err = journal->Begin()) {
            fail(FileOutcome(err, folder));
            return finished();
        }
    }
    bool leftUnderTemporary = false;

    // Step one: free every name the selection holds.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const int err = move(pending[i].entry->from, pending[i].temporary);
        if (err == 0)
            continue;
        fail(FileOutcome(err, pending[i].entry->from));
        // Put back the names already freed; they were the pictures' own a moment ago.
        for (std::size_t k = i; k-- > 0;) {
            if (move(pending[k].temporary, pending[k].entry->from) != 0) {
                result.changed = true;
                leftUnderTemporary = true;
                leftAs(pending[k].entry->from, pending[k].temporary);
            }
        }
        if (journal)
            journal->Finish(leftUnderTemporary);
        return finished();
    }
    if (journal)
        journal->NamesFreed();

    // Step two: give every picture its new name.
    for (const Pending& p : pending) {
        result.changed = true;
        const int err = move(p.temporary, p.entry->to);
        if (err == 0)
            continue;
        fail(err == EEXIST ? Outcome::Failed(OutcomeKind::Exists,
                                             p.entry->to + " exists already; it was not replaced.")
                           : FileOutcome(err, p.entry->to));
        if (move(p.temporary, p.entry->from) != 0) {
            leftUnderTemporary = true;
            leftAs(p.entry->from, p.temporary);
        }
    }
    if (journal)
        journal->Finish(leftUnderTemporary);
    return finished();
}

}  // namespace quenvale
