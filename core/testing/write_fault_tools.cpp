/*
 * Makes file writes fail, stop short or die part way, and shows what they leave in a folder.
 * Children are forked with a file-size limit or killed once a condition holds; pipes bring their
 * text back, and FromStatus turns the wait status into a ChildOutcome. A full disk is imitated by
 * a small tmpfs in a private mount namespace, mounted first and then filled with a reserved file.
 * Folder snapshots taken before and after a write are compared by name and bytes. The folder of
 * made photos and the answer about the namespace are kept for the whole process.
 */
#include "core/testing/write_fault_tools.h"

#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_writer.h"
#include "core/jpeg/picture_loading.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenvale::fault_testing {
namespace {

std::string MakeTempFolder(const char* prefix)
{
    // mkdtemp wants the name to end in six X characters and overwrites them in place, so pattern
    // holds the real folder name when it is returned.
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

// Reads every fd until all are closed; texts[i] receives what fds[i] gave.
void ReadAll(std::vector<int> fds, std::vector<std::string*> texts)
{
    std::vector<pollfd> polls;
    for (int fd : fds)
        polls.push_back({fd, POLLIN, 0});
    std::size_t open = polls.size();
    char buffer[4096];
    // The pipes are drained side by side. Reading one to its end first could leave the child
    // blocked on the other, full one, with both processes waiting for each other.
    while (open > 0) {
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t i = 0; i < polls.size(); ++i) {
            // A pipe whose writer has gone may report POLLHUP without POLLIN; it must still be
            // read, because the read of 0 bytes is what ends its entry.
            if (polls[i].fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(polls[i].fd);
                // poll ignores negative descriptors, so a finished entry keeps its place and index
                // i still matches texts[i].
                polls[i].fd = -1;
                --open;
            }
        }
    }
}

void WriteFully(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the text, so each round goes on from what has been written
        // so far.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

// In a child only: the limit and the ignored signal survive an exec.
void LimitFileSize(std::uint64_t bytes)
{
    if (bytes == 0)
        return;
    // The default action of SIGXFSZ ends the process, which would look like a crash rather than a
    // failed write.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit changes; the hard limit just read is handed back as it was.
    limit.rlim_cur = rlim_t(bytes);
    // Code 126 keeps a child that could not be limited apart from 127, a failed exec.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        ::_exit(126);
}

ChildOutcome FromStatus(int status)
{
    ChildOutcome outcome;
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // code stays -1 here, so a signal is not mistaken for an exit code.
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

// In a child that is to be killed: what it prints is of no interest.
void SilenceOutput()
{
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
}

int WaitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::vector<char*> ArgvOf(const std::vector<std::string>& argv)
{
    // The pointers borrow the strings of argv, which must therefore outlive the exec call.
    std::vector<char*> pointers;
    for (const std::string& arg : argv)
        pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::string ReadFile(const std::string& path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened gives the same empty string as an empty file.
    if (fd < 0)
        return bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // One write call has to take all the bytes; a short count is treated as a failure.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::abort();
    }
    ::close(fd);
}

void CopyFile(const std::string& from, const std::string& to)
{
    const std::string bytes = ReadFile(from);
    // ReadFile does not tell a missing file from an empty one, so an empty source aborts as well.
    if (bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", from.c_str());
        std::abort();
    }
    WriteFile(to, bytes);
}

Snapshot TakeSnapshot(const std::string& folder)
{
    Snapshot snapshot;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return snapshot;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        const std::string path = folder + "/" + name;
        // An entry may vanish between readdir and lstat while a child is working in the folder; it
        // is then left out. lstat does not follow links, so a symbolic link is recorded as
        // "<other>".
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISREG(info.st_mode))
            snapshot[name] = ReadFile(path);
        else
            snapshot[name] = S_ISDIR(info.st_mode) ? "<folder>" : "<other>";
    }
    ::closedir(dir);
    return snapshot;
}

std::string SnapshotChanges(const Snapshot& before, const Snapshot& after,
                            const std::function<bool(const std::string&)>& skip)
{
    std::string changes;
    auto add = [&changes](const std::string& what, const std::string& name) {
        changes += (changes.empty() ? "" : "; ") + what + " " + name;
    };
    // This pass finds removals and changes, the next one only new names, so a name is reported at
    // most once. From {a, b} to {b with other bytes, c} the text is "removed a; changed b; added
    // c".
    for (const auto& [name, bytes] : before) {
        if (skip && skip(name))
            continue;
        const auto now = after.find(name);
        if (now == after.end())
            add("removed", name);
        else if (now->second != bytes)
            add("changed", name);
    }
    for (const auto& [name, bytes] : after)
        if (!before.count(name) && !(skip && skip(name)))
            add("added", name);
    return changes;
}

bool IsSaveTemporaryOf(const std::string& name, const std::string& targetName)
{
    const std::string stem = "." + targetName + ".quenvale-save-";
    // At least one character must stand between the stem and ".tmp": for a.jpg,
    // ".a.jpg.quenvale-save-7.tmp" matches and ".a.jpg.quenvale-save-.tmp" does not. The length
    // test also keeps the stem and the ending from overlapping.
    return name.size() > stem.size() + 4 && name.compare(0, stem.size(), stem) == 0 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
}

std::vector<std::string> Temporaries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& [name, bytes] : TakeSnapshot(folder))
        if (name[0] == '.' && name.find(".quenvale-") != std::string::npos)
            names.push_back(name);
    return names;
}

// Looks only at file sizes, where TakeSnapshot would read the contents, so it suits repeated
// polling while a child writes.
long long SaveTemporarySize(const std::string& folder, const std::string& targetName)
{
    long long size = -1;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return size;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsSaveTemporaryOf(entry->d_name, targetName))
            continue;
        struct stat info {};
        // A temporary renamed or removed since readdir fails the stat and is passed over; of
        // several, the largest counts.
        if (::stat((folder + "/" + entry->d_name).c_str(), &info) == 0)
            size = std::max(size, static_cast<long long>(info.st_size));
    }
    ::closedir(dir);
    return size;
}

std::string MadePhoto(int width, int height)
{
    // Removed by the static destructor at normal exit. Forked children leave through _exit, which
    // skips static destructors, so they do not delete the parent's photos.
    static TempFolder folder;
    const std::string path =
        folder.File("made-" + std::to_string(width) + "x" + std::to_string(height) + ".jpg");
    struct stat info {};
    // The final name appears only through the rename below, so a file found here was written
    // completely.
    if (::stat(path.c_str(), &info) == 0)
        return path;
    CBitmap bitmap;
    bitmap.Create(width, height);
    std::uint32_t seed = 2463534242u;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.Bits() + std::size_t(y) * std::size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            // A xorshift generator: the fixed start value gives the same grain on each run, and it
            // must not be 0, which would stay 0 for ever.
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            // The remainder 0 to 12 becomes a grain of -6 to 6, shared by the three channels of
            // the pixel.
            const int grain = int(seed % 13) - 6;
            // Blue rises from left to right: at x = 100 of width 400 it is 64 + 32 = 96, so 90 to
            // 102 with grain.
            row[3 * x + 0] = std::uint8_t(std::clamp(64 + 128 * x / width + grain, 0, 255));
            row[3 * x + 1] = std::uint8_t(std::clamp(40 + 160 * y / height + grain, 0, 255));
            row[3 * x + 2] = std::uint8_t(std::clamp(200 - 96 * (x + y) / (width + height)
                                                         + grain, 0, 255));
        }
    }
    // Renaming within one folder puts the finished file in place in one step; a write cut short
    // leaves only the ".part" name.
    const std::string part = path + ".part";
    const Outcome written = CJpegWriter::WriteJpegFile(bitmap, 90, part);
    if (!written || std::rename(part.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), written.Text().c_str());
        std::abort();
    }
    return path;
}

PictureSize DecodedSize(const std::string& path)
{
    CBitmap bitmap;
    if (DecodePictureFile(path, bitmap) != DecodeStatus::Ok)
        return {};
    return {bitmap.Width(), bitmap.Height()};
}

std::string ChildOutcome::Describe() const
{
    // A child that never started has the default fields and reads as "signal 0".
    std::string text = exited ? "exit " + std::to_string(code)
                              : "signal " + std::to_string(signal);
    return text + ", out [" + out + "], err [" + err + "]";
}

ChildOutcome RunInChild(const std::function<std::string()>& body, std::uint64_t fileSizeLimit)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    // Unflushed stdio text is duplicated by the fork and could be printed a second time by the
    // child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        // The size limit concerns files, not pipes, so the body's text still reaches the parent.
        LimitFileSize(fileSizeLimit);
        WriteFully(pipeFds[1], body());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    // End of file comes only when no write end is left open, hence the close of the parent's copy
    // before this.
    ReadAll({pipeFds[0]}, {&text});
    // Waiting comes after reading: a child with more text than the pipe holds would block in its
    // write and never end.
    ChildOutcome outcome = FromStatus(WaitFor(pid));
    outcome.out = std::move(text);
    return outcome;
}

ChildOutcome RunProgram(const std::vector<std::string>& argv, std::uint64_t fileSizeLimit)
{
    int outFds[2];
    int errFds[2];
    if (::pipe2(outFds, O_CLOEXEC) != 0)
        return {};
    if (::pipe2(errFds, O_CLOEXEC) != 0) {
        ::close(outFds[0]);
        ::close(outFds[1]);
        return {};
    }
    std::vector<char*> args = ArgvOf(argv);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The copies made by dup2 do not inherit close-on-exec, so standard output and error stay open
    // in the program while the original pipe ends close. Code 127 means that the exec failed.
    if (pid == 0) {
        ::dup2(outFds[1], STDOUT_FILENO);
        ::dup2(errFds[1], STDERR_FILENO);
        LimitFileSize(fileSizeLimit);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(outFds[1]);
    ::close(errFds[1]);
    // Tested only after both write ends are closed, so a failed fork has just the two read ends
    // left to release.
    if (pid < 0) {
        ::close(outFds[0]);
        ::close(errFds[0]);
        return {};
    }
    std::string out;
    std::string err;
    ReadAll({outFds[0], errFds[0]}, {&out, &err});
    ChildOutcome outcome = FromStatus(WaitFor(pid));
    outcome.out = std::move(out);
    outcome.err = std::move(err);
    return outcome;
}

RunningChild RunningChild::Fork(const std::function<void()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        SilenceOutput();
        body();
        ::_exit(0);
    }
    return RunningChild(pid);
}

RunningChild RunningChild::Exec(const std::vector<std::string>& argv)
{
    // The exec closes the write end of this pipe: end of file on it means the
    // program is running.
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0)
        return RunningChild(-1);
    std::vector<char*> args = ArgvOf(argv);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        SilenceOutput();
        ::execv(args[0], args.data());
        // Saved at once, since the calls that follow may overwrite errno.
        const int err = errno;
        WriteFully(started[1], std::string(reinterpret_cast<const char*>(&err), sizeof err));
        ::_exit(127);
    }
    ::close(started[1]);
    std::string failure;
    // Blocks until the exec closes the pipe, which leaves failure empty, or until the child has
    // sent its errno and exited.
    if (pid > 0)
        ReadAll({started[0]}, {&failure});
    else
        ::close(started[0]);
    RunningChild child(pid);
    // Any text means that the exec failed. The child is reaped here, yet Started() stays true;
    // Wait() then reports exit code 127.
    if (!failure.empty())
        child.Wait();
    return child;
}

RunningChild::RunningChild(RunningChild&& other) noexcept
    : m_pid(other.m_pid), m_status(other.m_status), m_reaped(other.m_reaped)
{
    // The source gives up the pid, or its destructor would kill the child that now belongs to this
    // object.
    other.m_pid = -1;
}

RunningChild::~RunningChild()
{
    // Once a child is reaped, its pid may be given to another process and must not be signalled.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        WaitFor(m_pid);
    }
}

bool RunningChild::Running()
{
    if (m_pid <= 0 || m_reaped)
        return false;
    int status = 0;
    // With WNOHANG the answer is 0 while the child runs and its pid once it has ended. That status
    // can be collected only once, so it is stored for Wait(). An error counts as not running.
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        m_status = status;
        m_reaped = true;
        return false;
    }
    return done == 0;
}

RunningChild::KillResult RunningChild::KillWhen(const std::function<bool()>& ready,
                                                int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (Running()) {
        // Once the deadline has passed, ready() is not asked again and the result is TimedOut.
        const bool timedOut = std::chrono::steady_clock::now() > deadline;
        if (timedOut || ready()) {
            // Not reaped yet, so the pid cannot have been reused meanwhile.
            ::kill(m_pid, SIGKILL);
            m_status = WaitFor(m_pid);
            m_reaped = true;
            if (timedOut)
                return KillResult::TimedOut;
            // The child may have ended between Running() and the kill; its status then shows
            // something other than SIGKILL, and the result is EndedFirst.
            return WIFSIGNALED(m_status) && WTERMSIG(m_status) == SIGKILL ? KillResult::Killed
                                                                          : KillResult::EndedFirst;
        }
        ::usleep(200);
    }
    return KillResult::EndedFirst;
}

ChildOutcome RunningChild::Wait()
{
    if (m_pid <= 0)
        return {};
    // After Running() or KillWhen() has reaped the child, the stored status is used, so Wait() can
    // also be called repeatedly.
    if (!m_reaped) {
        m_status = WaitFor(m_pid);
        m_reaped = true;
    }
    return FromStatus(m_status);
}

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    m_oldSoft = limit.rlim_cur;
    // The signal is ignored before the limit drops, so no write in between meets its default
    // action. The destructor goes the other way round: limit first, handler second.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = rlim_t(bytes);
    m_active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    // With the limit unchanged, the handler is put back here, because the destructor does nothing
    // when m_active is false.
    if (!m_active)
        std::signal(SIGXFSZ, m_oldHandler);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit()
{
    if (!m_active)
        return;
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(m_oldSoft);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_oldHandler);
}

namespace {

// Once per process: a mount namespace of its own whose mounts propagate nowhere.
bool PrivateMountNamespace(std::string* why)
{
    // -1 means not tried yet, 0 refused, 1 done. The reason is kept too, so later callers get the
    // same answer without another attempt.
    static int result = -1;
    static std::string reason;
    if (result < 0) {
        // A new namespace starts with copies of the existing mounts, which may still pass changes
        // on to the old one; the recursive MS_PRIVATE mount below cuts that link.
        if (::unshare(CLONE_NEWNS) != 0) {
            reason = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
            result = 0;
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason = std::string("making / private: ") + std::strerror(errno);
            result = 0;
        } else {
            result = 1;
        }
    }
    if (!result)
        *why = reason;
    return result == 1;
}

}  // namespace

TmpfsMount::TmpfsMount(std::uint64_t bytes) : m_path(MakeTempFolder("quenvale-tmpfs-"))
{
    // Without a namespace of its own, a mount would be seen by every process
    // on the machine and outlive a crashed test: rather skip.
    if (!PrivateMountNamespace(&m_why))
        return;
    // The size is given in bytes: 8 MiB becomes "size=8388608,mode=0755".
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_why = std::string("mount -t tmpfs: ") + std::strerror(errno);
        return;
    }
    m_mounted = true;
}

TmpfsMount::~TmpfsMount()
{
    // A plain unmount is refused while something on the mount is in use; MNT_DETACH then takes it
    // out of the folder tree at once. Both come before the folder itself is removed.
    if (m_mounted && ::umount2(m_path.c_str(), 0) != 0)
        ::umount2(m_path.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::uint64_t TmpfsMount::FreeBytes() const
{
    struct statvfs info {};
    if (::statvfs(m_path.c_str(), &info) != 0)
        return 0;
    // f_bavail counts blocks of f_frsize bytes, so the product is the free room in bytes.
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

bool TmpfsMount::FillLeaving(std::uint64_t left, const std::string& name, std::string* why)
{
    const std::uint64_t free = FreeBytes();
    // Tested before the subtraction below, where the unsigned free - left would wrap round.
    if (free <= left) {
        *why = "only " + std::to_string(free) + " bytes free before filling";
        return false;
    }
    // O_EXCL makes a second filler of the same name fail instead of reusing the first.
    const int fd = ::open(File(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = std::string("filler: ") + std::strerror(errno);
        return false;
    }
    // Reserves the room without writing data. posix_fallocate returns its error rather than
    // setting errno, so err is what the message is made from.
    const int err = ::posix_fallocate(fd, 0, off_t(free - left));
    ::close(fd);
    if (err != 0) {
        *why = std::string("posix_fallocate: ") + std::strerror(err);
        return false;
    }
    const std::uint64_t now = FreeBytes();
    // Free room changes in whole blocks, so 8192 bytes either way are allowed: for left = 100000,
    // 91808 to 108192 pass. Adding on both sides avoids an unsigned difference below zero.
    if (now > left + 8192 || now + 8192 < left) {
        *why = std::to_string(now) + " bytes free after filling, not about " + std::to_string(left);
        return false;
    }
    return true;
}

FaultFolder::FaultFolder(bool nearlyFullDisk)
{
    // Just one of m_plain and m_mount is filled, and the other methods tell the two cases apart by
    // m_mount.
    if (!nearlyFullDisk) {
        m_plain.emplace();
        m_path = m_plain->Path().string();
        return;
    }
    m_mount.emplace(std::uint64_t(8) << 20);
    // m_path stays empty when the mount fails, and that is what Ready() tests.
    if (m_mount->Mounted())
        m_path = m_mount->Path();
    else
        m_why = "cannot mount a tmpfs here: " + m_mount->Why();
}

bool FaultFolder::FillLeaving(std::uint64_t left, std::string* why)
{
    // A plain folder answers true and leaves *why untouched.
    return !m_mount || m_mount->FillLeaving(left, "filler", why);
}

}  // namespace quenvale::fault_testing
