/*
 * Records a rename's planned names in a file inside the folder and, after an interruption, uses
 * that record to move pictures off their temporary names. Begin must succeed before the first
 * move, NamesFreed rewrites the same entries under step 2 once the old names are free, and Finish
 * comes last. RecoverFolder takes the other side: it parses the file, replays it according to the
 * step found, and also removes stale save temporaries. RecoveryText turns the resulting counts
 * into sentences.
 */
#include "series/rename_journal.h"

#include "common/file_moves.h"
#include "common/paths.h"

#include <cerrno>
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
            // A tab becomes %09 and a percent sign %25; the buffer holds these three characters
            // and the closing NUL.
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
        // Both digits must be there: at i = 0, "%4" has size 2 and is refused, while "%41" has
        // size 3 and passes.
        if (i + 2 >= text.size())
            return false;
        unsigned value = 0;
        if (std::sscanf(text.c_str() + i + 1, "%2x", &value) != 1)
            return false;
        name += char(value);
        // Skips the two digits; the loop's own increment then passes the percent sign.
        i += 2;
    }
    // A journal is read from a folder anyone may write to: only plain names
    // within that folder are followed.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool Exists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link still counts as an entry that can
    // be moved.
    return ::lstat(path.c_str(), &info) == 0;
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
        // A write may take only part of the text, so each round goes on from done. An interrupted
        // call is repeated, and a return of 0, which sets no errno, becomes EIO rather than an
        // endless loop.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += std::size_t(n);
    }
    // EINVAL means the file cannot be synced at all, which is accepted; other sync errors keep the
    // temporary from becoming the journal.
    if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        err = errno;
    // The descriptor is closed even after a failure, but the first error is the one reported.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    // rename replaces an existing journal in one step, which is how the step 2 text takes the
    // place of step 1.
    if (err == 0 && std::rename(temporary.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(temporary.c_str());
    return err;
}

struct ReadJournal {
    long pid = 0;
    int step = 0;
    std::vector<JournalEntry> entries;
};

// Parses three fixed lines (header, pid, step) and then one line for each picture. A single
// malformed line refuses the whole journal, so no picture is moved on the strength of a partial
// list.
bool Read(const std::string& path, ReadJournal& journal)
{
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f)
        return false;
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeader)
        return false;
    if (!std::getline(lines, line) || std::sscanf(line.c_str(), "pid %ld", &journal.pid) != 1)
        return false;
    // Step 1 means names were still being freed, step 2 that new names were being given out; other
    // numbers are refused.
    if (!std::getline(lines, line) || std::sscanf(line.c_str(), "step %d", &journal.step) != 1
        || (journal.step != 1 && journal.step != 2))
        return false;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find('\t');
        const std::size_t second =
            first == std::string::npos ? std::string::npos : line.find('\t', first + 1);
        // A line needs two tabs; Escape writes tabs inside names as %09, so these can only be
        // separators.
        if (second == std::string::npos)
            return false;
        JournalEntry entry;
        if (!Unescape(line.substr(0, first), entry.oldName)
            || !Unescape(line.substr(first + 1, second - first - 1), entry.temporaryName)
            || !Unescape(line.substr(second + 1), entry.newName))
            return false;
        journal.entries.push_back(std::move(entry));
    }
    return true;
}

// Puts each picture still under its temporary name where the step it was in
// leads: back to its old name while names were being freed, on to its new one
// after. The other name serves when that one was taken meanwhile.
void Replay(const std::string& folder, const ReadJournal& journal, FolderRecovery& recovery)
{
    for (const JournalEntry& entry : journal.entries) {
        const std::string temporary = JoinPath(folder, entry.temporaryName);
        if (!Exists(temporary))
            continue;  // it moved before the rename stopped
        const bool forward = journal.step == 2;
        const std::string first = JoinPath(folder, forward ? entry.newName : entry.oldName);
        const std::string second = JoinPath(folder, forward ? entry.oldName : entry.newName);
        // The counters follow the name actually obtained, not the direction intended. In step 2, a
        // picture whose new name is taken but whose old one is free counts as rolled back.
        if (MoveNoReplace(temporary, first) == 0) {
            ++(forward ? recovery.finished : recovery.rolledBack);
        } else if (MoveNoReplace(temporary, second) == 0) {
            ++(forward ? recovery.rolledBack : recovery.finished);
        } else {
            ++recovery.stillTemporary;
            recovery.leftAs.push_back(entry.oldName + " was left as " + entry.temporaryName + ".");
        }
    }
}

}  // namespace

RenameJournal::RenameJournal(std::string folder, std::vector<JournalEntry> entries)
    : m_folder(std::move(folder)), m_entries(std::move(entries))
{
}

// Writes the complete journal each time, so the file on disk does not depend on an earlier write.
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
    // While a picture is still under its temporary name, the journal is the record that links it
    // to its real names, so it has to stay.
    if (!pictureLeftUnderTemporaryName)
        ::unlink(JoinPath(m_folder, kRenameJournalName).c_str());
}

FolderRecovery RecoverFolder(const std::string& folder)
{
    FolderRecovery recovery;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return recovery;
    bool journal = false;
    // Names are collected first and removed after closedir, so the folder does not change while it
    // is being read.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            continue;
        const std::string name = entry->d_name;
        if (name == kRenameJournalName)
            journal = true;
        else if (IsStaleSaveTemporary(name))
            stale.push_back(name);
    }
    ::closedir(dir);

    const std::string path = JoinPath(folder, kRenameJournalName);
    ReadJournal read;
    // Nothing moves if the journal does not parse or its process still runs, as that process may
    // be in the middle of its own moves.
    if (journal && Read(path, read) && ProcessIsGone(read.pid)) {
        Replay(folder, read, recovery);
        // Otherwise the journal stays and the next opening tries again; entries already moved are
        // then skipped because their temporary name no longer exists.
        if (recovery.stillTemporary == 0)
            ::unlink(path.c_str());
    }
    for (const std::string& name : stale) {
        // Only successful removals are counted, so the text does not claim a file that could not
        // be deleted.
        if (::unlink(JoinPath(folder, name).c_str()) == 0)
            ++recovery.removedTemporaries;
    }
    return recovery;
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
        // One picture gives "1 picture got its old name back.", two give "2 pictures got their old
        // names back."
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
