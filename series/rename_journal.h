#pragma once
// The record that makes a series rename recoverable. Before the first move
// the rename writes, atomically, a hidden journal into the folder holding
// every picture's old name, temporary name and new name, and the step it is
// in; the journal goes when the rename is complete. A rename cut short by a
// kill or a crash is then finished or rolled back by whoever opens the folder
// next, whichever leaves every picture under a real name: while names were
// being freed every picture goes back to its old name, once all were free
// every picture takes its new one. Plain C++: no Qt.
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

// Finishes or rolls back the rename of a journal in folder whose process is
// gone (a running one's is left alone), and removes the save temporaries of
// processes that are gone. Cheap when there is nothing to do: one pass over
// the folder's names.
FolderRecovery RecoverFolder(const std::string& folder);

// What the person is told, or an empty text when nothing was done.
std::string RecoveryText(const FolderRecovery& recovery);

}  // namespace quenvale
