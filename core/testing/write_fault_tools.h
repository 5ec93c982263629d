#pragma once
// What the tests of failed, cut-short and raced writes share, in the core's
// GoogleTest binaries and in the QtTest ones alike: folder snapshots, children
// that write under a file-size limit or are killed part way, and a small
// tmpfs that is nearly full. Plain C++: no test framework, no Qt.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/testing/test_files.h"

namespace quenvale::fault_testing {

// What the user reads when a picture's bytes do not all reach the file: libjpeg's text.
inline constexpr const char* kWriteFailedText = "Output file write error --- out of disk space?";

// A fresh folder under the system's temporary folder, removed with all it holds.
using TempFolder = quenvale::testing::TempFolder;

std::string ReadFile(const std::string& path);
// Writes bytes to path, or aborts: a fixture that cannot be made is no test.
void WriteFile(const std::string& path, const std::string& bytes);
void CopyFile(const std::string& from, const std::string& to);

// Every entry directly in a folder, hidden ones included: a regular file with
// its bytes, anything else with a marker of its kind.
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const std::string& folder);

// What changed between two snapshots ("added x; removed y; changed z"), or an
// empty text. Names for which skip answers true are left out.
std::string SnapshotChanges(const Snapshot& before, const Snapshot& after,
                            const std::function<bool(const std::string& name)>& skip = {});

// ".<targetName>.quenvale-save-" ... ".tmp": the only thing a killed save may leave.
bool IsSaveTemporaryOf(const std::string& name, const std::string& targetName);
// Hidden names of the program's temporaries (saves and renames alike) in folder.
std::vector<std::string> Temporaries(const std::string& folder);
// The size of the save temporary of targetName in folder; -1 when there is none.
long long SaveTemporarySize(const std::string& folder, const std::string& targetName);

// Width and height of the decoded picture; 0 x 0 when it does not decode.
struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};
PictureSize DecodedSize(const std::string& path);

// A photo-like JPEG file of width x height made here (smooth colour with
// fine grain, so that it compresses as a camera photo does: about a byte and
// a half a pixel), kept for the rest of the test program and the same on
// every call. For writes that must take long or need room.
std::string MadePhoto(int width, int height);

struct ChildOutcome {
    bool exited = false;  // false: ended by a signal (or never started)
    int code = -1;        // exit code when exited
    int signal = 0;
    std::string out;      // the body's text, or the program's standard output
    std::string err;      // the program's standard error
    std::string Describe() const;
};

// Runs body in a forked child and hands back the text it returns. A
// fileSizeLimit above 0 becomes the child's RLIMIT_FSIZE, with SIGXFSZ
// ignored, so a write past it fails with EFBIG as on a full disk. The child
// ends with _exit and never returns into the caller's code.
ChildOutcome RunInChild(const std::function<std::string()>& body,
                        std::uint64_t fileSizeLimit = 0);

// Runs a program (argv[0] is its path) with the limit set between fork and exec.
ChildOutcome RunProgram(const std::vector<std::string>& argv, std::uint64_t fileSizeLimit = 0);

// A child left running, to be killed at a chosen moment. Its output is thrown
// away. A child still running when this goes is killed and reaped.
class RunningChild {
public:
    // Forks; the child runs body and _exits.
    static RunningChild Fork(const std::function<void()>& body);
    // Forks and execs argv; returns once the exec has happened.
    static RunningChild Exec(const std::vector<std::string>& argv);

    RunningChild(RunningChild&& other) noexcept;
    RunningChild& operator=(RunningChild&&) = delete;
    RunningChild(const RunningChild&) = delete;
    ~RunningChild();

    bool Started() const { return m_pid > 0; }
    // Reaps the child when it has ended; true while it runs.
    bool Running();
    enum class KillResult { Killed, EndedFirst, TimedOut };
    // Polls ready() until it answers true, then kills the child with SIGKILL
    // at once. EndedFirst when the child ended by itself before; TimedOut
    // (the child is killed all the same) when ready() never answered true.
    KillResult KillWhen(const std::function<bool()>& ready, int timeoutSeconds = 30);
    // Waits for the end of a child that was not killed.
    ChildOutcome Wait();

private:
    explicit RunningChild(pid_t pid) : m_pid(pid) {}
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_reaped = false;
};

// Lowers this process's soft file-size limit, with SIGXFSZ ignored, until
// it goes out of scope; for GUI tests whose writes happen in the process.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(std::uint64_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
    bool Active() const { return m_active; }

private:
    std::uint64_t m_oldSoft = 0;
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};

// A tmpfs of the given size mounted on a fresh folder, unmounted and removed
// when this goes. The first mount moves the calling thread into a mount
// namespace of its own with private propagation, so the mount is never seen
// outside the test and cannot outlive it, even if the test crashes. Threads
// and children started from that thread afterwards share the namespace.
// Where no such namespace can be had, nothing is mounted (Why() says why).
class TmpfsMount {
public:
    explicit TmpfsMount(std::uint64_t bytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return m_mounted; }
    // Why it is not mounted, for the skip message.
    const std::string& Why() const { return m_why; }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

    std::uint64_t FreeBytes() const;
    // Reserves all free space but about `left` bytes with a file of that name;
    // false with *why filled when the space cannot be taken.
    bool FillLeaving(std::uint64_t left, const std::string& name, std::string* why);

private:
    std::string m_path;
    std::string m_why;
    bool m_mounted = false;
};

// Where a write is made to fail: a plain temporary folder, where a file-size
// limit stops it, or a small tmpfs that FillLeaving makes nearly full.
class FaultFolder {
public:
    explicit FaultFolder(bool nearlyFullDisk);
    // False when the tmpfs could not be mounted; Why() says why.
    bool Ready() const { return !m_path.empty(); }
    const std::string& Why() const { return m_why; }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // On the tmpfs, takes all room but about left bytes with a file called
    // "filler"; a plain folder is left as it is.
    bool FillLeaving(std::uint64_t left, std::string* why);
    // The room left on the tmpfs; 0 on a plain folder.
    std::uint64_t FreeBytes() const { return m_mount ? m_mount->FreeBytes() : 0; }

private:
    std::optional<TempFolder> m_plain;
    std::optional<TmpfsMount> m_mount;
    std::string m_path;
    std::string m_why;
};

}  // namespace quenvale::fault_testing
