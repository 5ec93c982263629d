#include "core/base/file_moves.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <random>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace quenvale {

std::string HiddenTemporaryStem(const std::string& name, const std::string& kind)
{
    // NAME_MAX is 255 bytes; the stem and the caller's unique tail fit in what is left.
    constexpr std::size_t kMostOfName = 180;
    std::size_t keep = std::min(name.size(), kMostOfName);
    // Never end inside a UTF-8 sequence: back off over continuation bytes.
    while (keep < name.size() && keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return "." + name.substr(0, keep) + ".quenvale-" + kind + "-";
}

bool ProcessIsGone(long pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

bool IsStaleSaveTemporary(const std::string& name)
{
    return IsStaleTemporary(name, "save");
}

bool IsStaleTemporary(const std::string& name, const std::string& kind)
{
    const std::string kMark = ".quenvale-" + kind + "-";
    const std::size_t mark = name.rfind(kMark);
    if (name.empty() || name[0] != '.' || mark == std::string::npos || name.size() < 4
        || name.compare(name.size() - 4, 4, ".tmp") != 0)
        return false;
    const std::size_t digits = mark + kMark.size();
    std::size_t end = digits;
    long pid = 0;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9' && end - digits < 10)
        pid = pid * 10 + (name[end++] - '0');
    if (end == digits || end >= name.size() || name[end] != '-')
        return false;  // no process id: an older program's, or not a temporary at all
    return ProcessIsGone(pid);
}

bool IsWritableTarget(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;  // nothing there (or no way there): the write itself tells
    if (S_ISREG(st.st_mode))
        return true;
    if (!S_ISLNK(st.st_mode))
        return false;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string NotARegularFileText(const std::string& path)
{
    return path + " is not a regular file; it was left as it was.";
}

int MoveNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return err;
    // File systems without renameat2 flags: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

namespace {

// Saving through a link writes the file it points to, as writing it directly would.
std::string FollowLink(const std::string& target)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return target;
    std::vector<char> resolved(PATH_MAX + 1);
    if (::realpath(target.c_str(), resolved.data()))
        return resolved.data();
    return target;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TempFileBeside::TempFileBeside(const std::string& target) : m_target(FollowLink(target))
{
    // A hidden name in the target's folder: a rename never crosses file
    // systems and the folder listing never shows it. The kernel applies the
    // process's umask to the new file.
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    // The process id in the name tells a later start whether its save can
    // still be going on: a temporary of a process that is gone is removed.
    const std::string stem = FolderOf(m_target) + "/"
                             + HiddenTemporaryStem(NameOf(m_target), "save")
                             + std::to_string(long(::getpid())) + "-";
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, "%08x%04x.tmp", unsigned(seed()),
                      counter++ & 0xffffu);
        const std::string candidate = stem + unique;
        fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            m_tempPath = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (fd < 0) {
        m_openError = errno;
        return;
    }
    m_file = ::fdopen(fd, "w+b");  // read back by a save that patches its header
    if (!m_file) {
        m_openError = errno;
        ::close(fd);
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

TempFileBeside::~TempFileBeside()
{
    Close();
    if (!m_committed && !m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
}

int TempFileBeside::Close()
{
    if (!m_file)
        return 0;
    int err = 0;
    if (std::fflush(m_file) != 0 || std::ferror(m_file))
        err = errno ? errno : EIO;
    // On disk before it takes the target's place, so a crash never leaves an
    // empty file where a picture was.
    if (err == 0 && ::fsync(::fileno(m_file)) != 0 && errno != EINVAL)
        err = errno;
    if (std::fclose(m_file) != 0 && err == 0)
        err = errno;
    m_file = nullptr;
    return err;
}

int TempFileBeside::Commit(bool replace)
{
    if (m_tempPath.empty())
        return m_openError ? m_openError : EINVAL;
    // Checked by the writers before they start; checked again here should
    // something else have taken the name meanwhile. A folder is left to the
    // move, which refuses it with its own error.
    struct stat there {};
    if (!IsWritableTarget(m_target)
        && !(::stat(m_target.c_str(), &there) == 0 && S_ISDIR(there.st_mode)))
        return EEXIST;
    struct stat existing {};
    const bool exists = replace && ::stat(m_target.c_str(), &existing) == 0;
    if (exists) {
        // Replacing keeps what the user set on the file: a read-only file is
        // refused as opening it for writing would be, and the new file takes
        // over the old one's permissions and, where allowed, its owner.
        if (::access(m_target.c_str(), W_OK) != 0)
            return errno;
        if (m_file) {
            ::fchmod(::fileno(m_file), existing.st_mode & 07777);
            if (::fchown(::fileno(m_file), existing.st_uid, existing.st_gid) != 0) {
                // Not the owner: the file stays ours, with the permissions kept.
            }
        }
    }
    if (const int err = Close())
        return err;
    const int err = replace ? (std::rename(m_tempPath.c_str(), m_target.c_str()) == 0 ? 0 : errno)
                            : MoveNoReplace(m_tempPath, m_target);
    if (err == 0)
        m_committed = true;
    return err;
}

}  // namespace quenvale
