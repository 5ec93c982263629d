#pragma once
// The record that makes a series rename recoverable. Before the first move
// the rename writes, atomically, a hidden journal into the folder holding
// every picture's old name, temporary name and new name, and the step it is
// in; the journal goes when the rename is complete. A rename cut short by a
// kill or a crash is found when the folder is opened next, and the person
// chooses to finish it, undo it or leave it. A folder comes from anywhere (a
// card, an archive, a share): a journal is acted on only when it describes
// nothing but a rename of the folder's own pictures as this program makes it.
// Plain C++: no Qt.
#include <cstddef>
#include <string>
#include <vector>

namespace quenvale {

// The journal's name in the folder of the pictures.
inline constexpr const char* kRenameJournalName = ".quenvale-rename-journal";

struct JournalEntry {
    std::string oldName;        // names within the folder
    std::string temporaryName;
    std::string newName;
};

// One rename's journal. Begin writes it; the rename moves on to its second
// step with NamesFreed; Finish removes it, unless a picture was left under
// its temporary name, for a later start to try again.
class RenameJournal {
public:
    RenameJournal(std::string folder, std::vector<JournalEntry> entries);
    // Returns 0 or the errno of the failed write; with an error nothing may move.
    int Begin();
    void NamesFreed();
    void Finish(bool pictureLeftUnderTemporaryName);

private:
    int Write(int step);
    std::string m_folder;
    std::vector<JournalEntry> m_entries;
};

// What opening a folder found and did.
struct FolderRecovery {
    int finished = 0;            // pictures that took their new names
    int rolledBack = 0;          // pictures that took their old names back
    int stillTemporary = 0;      // pictures no real name was free for
    int removedTemporaries = 0;  // save temporaries of processes that are gone
    std::vector<std::string> leftAs;  // "<old name> was left as <temporary name>."
};

// A journal holds at most this many entries, each of three names of at most
// NAME_MAX bytes (escaped, a name can triple), so a larger file is not one
// this program wrote: it is never read, whatever it is (a link to a device, a
// huge file from elsewhere).
inline constexpr std::size_t kMaxJournalEntries = 65536;
inline constexpr std::size_t kMaxJournalLine = 3 * (3 * 255) + 3;
inline constexpr std::size_t kMaxJournalBytes = 256 + kMaxJournalEntries * kMaxJournalLine;

enum class JournalFinding {
    None,         // no journal in the folder
    Running,      // the journal of a rename whose program still runs
    Interrupted,  // a rename of this folder's pictures cut short: the person decides
    Refused,      // anything else: reported, never acted on
};

// One picture of an interrupted rename that still has to move.
struct PendingMove {
    JournalEntry entry;
    bool underTemporaryName = false;  // else still under its old name
};

struct FoundJournal {
    JournalFinding finding = JournalFinding::None;
    std::string reason;  // why a journal was refused, for the person
    long pid = 0;
    int step = 0;        // 1 while names were being freed, 2 after
    std::vector<JournalEntry> entries;
    std::vector<PendingMove> pending;  // empty: every picture has a real name
    // Pictures that already took their new names (after the names were freed):
    // undoing gives them their old names back as well.
    std::vector<JournalEntry> renamed;
};

// Reads and judges the journal in folder without changing anything. It is
// read only when it is a regular file (never through a link) of at most
// kMaxJournalBytes; it is Interrupted only when its program is gone and every
// entry is one of the folder's pictures (a JPEG name, not hidden, within the
// folder; a regular file wherever it is) moving between its name and a
// temporary name of the exact form the rename makes, to a new name of the form
// a series rename gives.
FoundJournal InspectRenameJournal(const std::string& folder);

enum class RecoveryChoice { Finish, Undo };

// Carries out the person's choice for the interrupted rename found earlier:
// the journal is judged again first and nothing moves unless it is still the
// same interrupted rename. Finish gives every picture its new name (freeing
// the names of those the rename had not reached yet first); Undo gives every
// picture its old name back, those that had taken their new name included. No file is ever replaced; a picture whose name
// is taken stays under its temporary name and is reported. The journal goes
// once no picture is left under a temporary name.
FolderRecovery ResumeInterruptedRename(const std::string& folder, const FoundJournal& found,
                                       RecoveryChoice choice);

// Removes the save temporaries in folder of processes that are gone: only
// regular files of this user named as the program names them. Returns how many.
int RemoveStaleSaveTemporaries(const std::string& folder);

// What the person is told, or an empty text when nothing was done.
std::string RecoveryText(const FolderRecovery& recovery);

// "An interrupted renaming was found in FOLDER: ..." naming what Finish and
// Undo would move; folder as the person reads it.
std::string InterruptedRenameQuestion(const std::string& folder, const FoundJournal& found);

// The report of a journal that is left alone, naming folder and the reason.
std::string RefusedJournalText(const std::string& folder, const FoundJournal& found);

}  // namespace quenvale
