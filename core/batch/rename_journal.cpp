#include "core/batch/rename_journal.h"

#include "core/base/file_moves.h"
#include "core/base/paths.h"

#include "core/thumbs/folder_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quenvale {
namespace {

constexpr const char* kHeader = "quenvale rename journal 1";

// Names may hold any byte but '/' and NUL: tabs, newlines and '%' are
// written as %XX so that a line holds one entry and a tab parts its names.
std::string Escape(const std::string& name)
{
    std::string out;
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

bool Unescape(const std::string& text, std::string& name)
{
    name.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        unsigned value = 0;
        if (std::sscanf(text.c_str() + i + 1, "%2x", &value) != 1)
            return false;
        name += char(value);
        i += 2;
    }
    // A journal is read from a folder anyone may write to: only plain names
    // within that folder are followed.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Writes text to path through a hidden temporary beside it, on disk before it
// takes the journal's name, so a crash never leaves half a journal.
int WriteAtomically(const std::string& path, const std::string& text)
{
    const std::string temporary = path + "." + std::to_string(long(::getpid())) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    std::size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += std::size_t(n);
    }
    if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && std::rename(temporary.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(temporary.c_str());
    return err;
}

// The whole journal, read without following a link and without blocking on
// a fifo or a device, and only when it is a regular file of a size a journal
// can have. False for anything else.
bool ReadBounded(const std::string& path, std::string& text, std::string& reason)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        reason = "it cannot be read";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "it is not a regular file";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = "it cannot be read";
        return false;
    }
    // Judged again on what was opened: the name may have been swapped meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        reason = "it is not a regular file";
        return false;
    }
    if (std::uint64_t(info.st_size) > kMaxJournalBytes) {
        ::close(fd);
        reason = "it is far larger than any renaming needs";
        return false;
    }
    text.assign(std::size_t(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    // A file that grew while it was read is no journal of a stopped program.
    char more;
    const bool grew = done == text.size() && ::read(fd, &more, 1) > 0;
    ::close(fd);
    if (done != text.size() || grew) {
        reason = "it changed while it was read";
        return false;
    }
    return true;
}

bool Parse(const std::string& text, FoundJournal& journal)
{
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeader)
        return false;
    if (!std::getline(lines, line) || std::sscanf(line.c_str(), "pid %ld", &journal.pid) != 1
        || journal.pid <= 0 || line != "pid " + std::to_string(journal.pid))
        return false;
    if (!std::getline(lines, line) || (line != "step 1" && line != "step 2"))
        return false;
    journal.step = line == "step 1" ? 1 : 2;
    while (std::getline(lines, line)) {
        if (line.size() > kMaxJournalLine || journal.entries.size() >= kMaxJournalEntries)
            return false;
        const std::size_t first = line.find('\t');
        const std::size_t second =
            first == std::string::npos ? std::string::npos : line.find('\t', first + 1);
        if (second == std::string::npos)
            return false;
        JournalEntry entry;
        if (!Unescape(line.substr(0, first), entry.oldName)
            || !Unescape(line.substr(first + 1, second - first - 1), entry.temporaryName)
            || !Unescape(line.substr(second + 1), entry.newName))
            return false;
        journal.entries.push_back(std::move(entry));
    }
    return !journal.entries.empty();
}

bool IsDigits(const std::string& text, std::size_t from, std::size_t to)
{
    if (from >= to || to > text.size())
        return false;
    for (std::size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// A name the browser lists as a picture, within the folder and not hidden.
bool IsPictureName(const std::string& name)
{
    return !name.empty() && name[0] != '.' && name.size() <= 255
           && name.find('/') == std::string::npos
           && (MatchesSuffixNoCase(name, ".jpg") || MatchesSuffixNoCase(name, ".jpeg"));
}

// A name a series rename gives: letters, digits and underscores, a number of
// at least five digits, ".jpg".
bool IsSeriesName(const std::string& name)
{
    constexpr std::size_t kExtension = 4;
    if (name.size() < 5 + kExtension || name.compare(name.size() - kExtension, kExtension, ".jpg"))
        return false;
    const std::size_t stem = name.size() - kExtension;
    for (std::size_t i = 0; i < stem; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return IsDigits(name, stem - 5, stem);
}

// Exactly the temporary name the rename of process pid gives oldName:
// HiddenTemporaryStem(oldName, "rename") + pid + "-" + serial + "-" + attempt + ".tmp".
bool IsRenameTemporaryOf(const std::string& temporary, const std::string& oldName, long pid)
{
    const std::string stem = HiddenTemporaryStem(oldName, "rename") + std::to_string(pid) + "-";
    if (temporary.size() <= stem.size() + 4 || temporary.compare(0, stem.size(), stem) != 0
        || temporary.compare(temporary.size() - 4, 4, ".tmp") != 0)
        return false;
    const std::size_t end = temporary.size() - 4;
    const std::size_t dash = temporary.find('-', stem.size());
    return dash != std::string::npos && dash < end && IsDigits(temporary, stem.size(), dash)
           && IsDigits(temporary, dash + 1, end);
}

enum class Presence { Absent, RegularFile, Other };

Presence Look(const std::string& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? Presence::Absent : Presence::Other;
    return S_ISREG(info.st_mode) ? Presence::RegularFile : Presence::Other;
}

// Whether every entry is a picture of the folder moving as the program moves
// it; reason says why not. Fills the moves still to make.
bool Validate(const std::string& folder, FoundJournal& journal)
{
    std::set<std::string> olds, temporaries, news;
    for (const JournalEntry& entry : journal.entries) {
        if (!IsPictureName(entry.oldName)) {
            journal.reason = "\"" + entry.oldName + "\" is not a picture's name";
            return false;
        }
        if (!IsSeriesName(entry.newName)) {
            journal.reason = "\"" + entry.newName + "\" is not a name a renaming gives";
            return false;
        }
        if (!IsRenameTemporaryOf(entry.temporaryName, entry.oldName, journal.pid)) {
            journal.reason = "\"" + entry.temporaryName + "\" is not a temporary name of "
                             + entry.oldName;
            return false;
        }
        if (!olds.insert(entry.oldName).second || !temporaries.insert(entry.temporaryName).second
            || !news.insert(entry.newName).second) {
            journal.reason = "it names a picture twice";
            return false;
        }
        const Presence old = Look(JoinPath(folder, entry.oldName));
        const Presence temporary = Look(JoinPath(folder, entry.temporaryName));
        const Presence now = Look(JoinPath(folder, entry.newName));
        for (const auto& [presence, name] : {std::pair{old, &entry.oldName},
                                             std::pair{temporary, &entry.temporaryName},
                                             std::pair{now, &entry.newName}}) {
            if (presence == Presence::Other) {
                journal.reason = *name + " is not a picture file";
                return false;
            }
        }
        if (temporary == Presence::RegularFile) {
            journal.pending.push_back({entry, true});
        } else if (journal.step == 1 && old == Presence::RegularFile) {
            // Not reached before the stop: only finishing moves it.
            journal.pending.push_back({entry, false});
        } else if (journal.step == 2 && now == Presence::RegularFile) {
            journal.renamed.push_back(entry);
        }
    }
    // A picture whose old name is held, and not by another picture of the
    // series that took it as its new name, went back to it: its new name
    // holds some other file.
    std::erase_if(journal.renamed, [&](const JournalEntry& entry) {
        return Look(JoinPath(folder, entry.oldName)) != Presence::Absent
               && news.count(entry.oldName) == 0;
    });
    // Only pictures under a temporary name need a decision; a rename stopped
    // before its first move has none.
    if (std::none_of(journal.pending.begin(), journal.pending.end(),
                     [](const PendingMove& move) { return move.underTemporaryName; })) {
        journal.pending.clear();
        journal.renamed.clear();
    }
    return true;
}

bool SameEntries(const std::vector<JournalEntry>& a, const std::vector<JournalEntry>& b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
                  return x.oldName == y.oldName && x.temporaryName == y.temporaryName
                         && x.newName == y.newName;
              });
}

}  // namespace

RenameJournal::RenameJournal(std::string folder, std::vector<JournalEntry> entries)
    : m_folder(std::move(folder)), m_entries(std::move(entries))
{
}

int RenameJournal::Write(int step)
{
    std::string text = std::string(kHeader) + "\npid " + std::to_string(long(::getpid()))
                       + "\nstep " + std::to_string(step) + "\n";
    for (const JournalEntry& entry : m_entries)
        text += Escape(entry.oldName) + "\t" + Escape(entry.temporaryName) + "\t"
                + Escape(entry.newName) + "\n";
    return WriteAtomically(JoinPath(m_folder, kRenameJournalName), text);
}

int RenameJournal::Begin()
{
    return Write(1);
}

void RenameJournal::NamesFreed()
{
    // Should this write fail, the journal still says the names were being
    // freed, and a recovery rolls back: every picture still gets a real name.
    Write(2);
}

void RenameJournal::Finish(bool pictureLeftUnderTemporaryName)
{
    if (!pictureLeftUnderTemporaryName)
        ::unlink(JoinPath(m_folder, kRenameJournalName).c_str());
}

FoundJournal InspectRenameJournal(const std::string& folder)
{
    FoundJournal found;
    const std::string path = JoinPath(folder, kRenameJournalName);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT)
        return found;
    found.finding = JournalFinding::Refused;
    std::string text;
    if (!ReadBounded(path, text, found.reason))
        return found;
    if (!Parse(text, found)) {
        found.reason = "it is not a journal this program writes";
        found.entries.clear();
        return found;
    }
    if (!ProcessIsGone(found.pid)) {
        found.finding = JournalFinding::Running;
        return found;
    }
    if (!Validate(folder, found)) {
        found.pending.clear();
        return found;
    }
    found.finding = JournalFinding::Interrupted;
    return found;
}

FolderRecovery ResumeInterruptedRename(const std::string& folder, const FoundJournal& found,
                                       RecoveryChoice choice)
{
    FolderRecovery recovery;
    // What was asked about must still be what is there.
    const FoundJournal now = InspectRenameJournal(folder);
    if (found.finding != JournalFinding::Interrupted || now.finding != JournalFinding::Interrupted
        || now.pid != found.pid || now.step != found.step
        || !SameEntries(now.entries, found.entries))
        return recovery;
    const auto at = [&folder](const std::string& name) { return JoinPath(folder, name); };
    std::vector<const PendingMove*> moving;
    std::vector<PendingMove> undone;
    undone.reserve(now.renamed.size());
    for (const PendingMove& move : now.pending)
        moving.push_back(&move);
    if (choice == RecoveryChoice::Finish) {
        // Pictures the rename had not reached free their names first, as the
        // rename would have, so that a name given up within the series is free.
        std::vector<const PendingMove*> freed;
        for (const PendingMove* move : moving) {
            if (move->underTemporaryName
                || MoveNoReplace(at(move->entry.oldName), at(move->entry.temporaryName)) == 0)
                freed.push_back(move);
        }
        moving = freed;
    } else {
        // Undoing leaves a picture the rename had not reached where it is, and
        // takes the new names back in the reverse order they were given, so
        // an old name another picture took is free again when it is needed.
        std::erase_if(moving, [](const PendingMove* move) { return !move->underTemporaryName; });
        for (auto it = now.renamed.rbegin(); it != now.renamed.rend(); ++it) {
            if (MoveNoReplace(at(it->newName), at(it->temporaryName)) == 0)
                undone.push_back({*it, true});
        }
        for (const PendingMove& move : undone)
            moving.push_back(&move);
    }
    for (const PendingMove* move : moving) {
        const JournalEntry& entry = move->entry;
        const bool forward = choice == RecoveryChoice::Finish;
        const std::string temporary = at(entry.temporaryName);
        if (MoveNoReplace(temporary, at(forward ? entry.newName : entry.oldName)) == 0) {
            ++(forward ? recovery.finished : recovery.rolledBack);
        } else if (MoveNoReplace(temporary, at(forward ? entry.oldName : entry.newName)) == 0) {
            ++(forward ? recovery.rolledBack : recovery.finished);
        } else {
            ++recovery.stillTemporary;
            recovery.leftAs.push_back(entry.oldName + " was left as " + entry.temporaryName + ".");
        }
    }
    if (recovery.stillTemporary == 0)
        ::unlink(at(kRenameJournalName).c_str());
    return recovery;
}

int RemoveStaleSaveTemporaries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' && IsStaleSaveTemporary(entry->d_name))
            stale.push_back(entry->d_name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string& name : stale) {
        const std::string path = JoinPath(folder, name);
        // Only this user's own files: a temporary of that pattern written by
        // someone else, or a folder or link of that name, is not ours to remove.
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != ::getuid())
            continue;
        if (::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

std::string RecoveryText(const FolderRecovery& recovery)
{
    const auto pictures = [](int n) {
        return std::to_string(n) + (n == 1 ? " picture" : " pictures");
    };
    std::string text;
    if (recovery.finished + recovery.rolledBack + recovery.stillTemporary > 0) {
        text = "A renaming in this folder was interrupted.";
        if (recovery.finished > 0)
            text += " " + pictures(recovery.finished) + " took "
                    + (recovery.finished == 1 ? "its" : "their") + " new name"
                    + (recovery.finished == 1 ? "." : "s.");
        if (recovery.rolledBack > 0)
            text += " " + pictures(recovery.rolledBack) + " got "
                    + (recovery.rolledBack == 1 ? "its" : "their") + " old name"
                    + (recovery.rolledBack == 1 ? " back." : "s back.");
        for (const std::string& left : recovery.leftAs)
            text += "\n" + left;
    }
    if (recovery.removedTemporaries > 0) {
        if (!text.empty())
            text += "\n";
        const int n = recovery.removedTemporaries;
        text += std::to_string(n) + (n == 1 ? " unfinished save was" : " unfinished saves were")
                + " removed: the program saving "
                + (n == 1 ? "it" : "them") + " had stopped.";
    }
    return text;
}

}  // namespace quenvale

namespace quenvale {

std::string InterruptedRenameQuestion(const std::string& folder, const FoundJournal& found)
{
    constexpr std::size_t kListed = 12;
    std::string moves;
    std::size_t listed = 0;
    std::size_t hidden = 0;
    for (const PendingMove& move : found.pending) {
        hidden += move.underTemporaryName;
        if (listed++ == kListed) {
            moves += "\n... and " + std::to_string(found.pending.size() - kListed) + " more";
            continue;
        }
        if (listed > kListed)
            continue;
        moves += "\n" + move.entry.oldName + " -> " + move.entry.newName;
        if (move.underTemporaryName)
            moves += " (now " + move.entry.temporaryName + ")";
    }
    const auto pictures = [](std::size_t n) {
        return std::to_string(n) + (n == 1 ? " picture" : " pictures");
    };
    std::string text = "An interrupted renaming was found in " + folder + ": " + pictures(hidden)
                       + (hidden == 1 ? " is" : " are")
                       + " under a temporary name.\nFinish renames:" + moves
                       + "\nUndo gives the " + (hidden == 1 ? "picture" : "pictures")
                       + " under a temporary name " + (hidden == 1 ? "its" : "their")
                       + " old name back";
    const std::size_t r = found.renamed.size();
    if (r > 0)
        text += ", and so it does to the " + pictures(r) + " that already "
                + (r == 1 ? "has its" : "have their") + " new name";
    return text + ". Leave it changes nothing.";
}

std::string RefusedJournalText(const std::string& folder, const FoundJournal& found)
{
    return "A renaming journal in " + folder + " was left alone, since " + found.reason
           + ". Nothing was renamed.";
}

}  // namespace quenvale
