#pragma once
// Writing files so that a failure never destroys what was there, and moving
// files without ever replacing one.
#include <cstdio>
#include <string>

namespace quenvale {

// The start of a hidden temporary name beside a file called name, for a
// step of the given kind ("save", "rename"): ".IMG_0001.jpg.quenvale-save-".
// Should the program be killed before it is cleaned up, whoever lists the
// folder sees which file it belongs to and what was happening. A long name is
// cut short (never inside a character) so the whole stays within a file name's limit.
std::string HiddenTemporaryStem(const std::string& name, const std::string& kind);

// Whether name is a save temporary (HiddenTemporaryStem(..., "save") + the
// saving process's id + "-" + a unique tail + ".tmp") left by a process that
// no longer runs: a kill or a crash in the middle of a save. Temporaries of
// running processes, and those whose name carries no process id, are not.
bool IsStaleSaveTemporary(const std::string& name);
// The same for the temporaries of any kind of step ("save", "import").
bool IsStaleTemporary(const std::string& name, const std::string& kind);

// Whether no process of this id runs on this machine.
bool ProcessIsGone(long pid);

// Whether a file may be written at path: nothing there yet, a regular file,
// or a symbolic link to a regular file. Anything else (a fifo, a device, a
// socket, a folder, or a link to one of them or to nothing) is refused and must
// be left exactly as it is.
bool IsWritableTarget(const std::string& path);
// "%1 is not a regular file; it was left as it was." with path in place of %1.
std::string NotARegularFileText(const std::string& path);

// Moves from to to. Fails with EEXIST (and changes nothing) when to exists.
// Returns 0 or an errno value.
int MoveNoReplace(const std::string& from, const std::string& to);

// A temporary file in the target's folder (the folder of the file a link
// points to), created exclusively under a HiddenTemporaryStem name. The owner writes it and then commits it;
// a temporary that is never committed is removed. Replacing a file keeps its
// permissions and owner and refuses a file that may not be written.
class TempFileBeside {
public:
    explicit TempFileBeside(const std::string& target);
    ~TempFileBeside();
    TempFileBeside(const TempFileBeside&) = delete;
    TempFileBeside& operator=(const TempFileBeside&) = delete;

    // The open stream ("wb"), or null when the folder does not take new files.
    FILE* Stream() const { return m_file; }
    int OpenError() const { return m_openError; }
    const std::string& Path() const { return m_tempPath; }

    // Closes the stream; returns 0 or the errno of a failed flush.
    int Close();
    // Closes, then moves the temporary onto the target. With replace false an
    // existing target is kept and EEXIST returned. Returns 0 or an errno value.
    int Commit(bool replace);

private:
    std::string m_target;
    std::string m_tempPath;
    FILE* m_file = nullptr;
    int m_openError = 0;
    bool m_committed = false;
};

}  // namespace quenvale
