/*
 * Puts files in place so that a half-written one never stands under the target's name. A
 * TempFileBeside creates a uniquely named file in the target's folder, its owner writes through
 * the stream, and Commit closes it and moves it onto the target, by plain rename when replacing
 * and through MoveNoReplace otherwise. Results are errno values with 0 for success; an error met
 * in the constructor is kept and returned by Commit.
 */
#include "common/file_moves.h"

#include <cerrno>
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

int MoveNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Saved before another call can overwrite errno. EINVAL and ENOSYS are how an unsupported flag
    // or system call shows itself; other errors are final.
    const int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return err;
    // File systems without renameat2 flags: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

TempFileBeside::TempFileBeside(const std::string& target) : m_target(target)
{
    std::string pattern = target + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkstemp replaces the six X in place, so it needs a writable, zero-terminated buffer.
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) {
        m_openError = errno;
        return;
    }
    // mkstemp creates 0600; a picture should get the permissions any new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    m_tempPath = buffer.data();
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        m_openError = errno;
        ::close(fd);
        ::unlink(m_tempPath.c_str());
        // An empty path means there is no temporary, so the destructor has nothing to unlink and
        // Commit returns m_openError.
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
    // fclose releases the stream even when it fails, so it runs after a failed flush too, and the
    // first error is the one reported.
    if (std::fclose(m_file) != 0 && err == 0)
        err = errno;
    m_file = nullptr;
    return err;
}

int TempFileBeside::Commit(bool replace)
{
    if (m_tempPath.empty())
        return m_openError ? m_openError : EINVAL;
    // Closing first brings out late write errors, such as a full disk, while the target is still
    // untouched.
    if (const int err = Close())
        return err;
    const int err = replace ? (std::rename(m_tempPath.c_str(), m_target.c_str()) == 0 ? 0 : errno)
                            : MoveNoReplace(m_tempPath, m_target);
    // The temporary's name is gone after the move, so the destructor must not unlink it.
    if (err == 0)
        m_committed = true;
    return err;
}

}  // namespace quenvale
