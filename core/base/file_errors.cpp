/*
 * Turns an errno value into the sentence a user reads, and into an Outcome that pairs this
 * sentence with a kind to branch on. Many errno values share a text; the kind tells only ENOENT
 * and EEXIST apart from the rest.
 */
#include "core/base/file_errors.h"

#include <cerrno>

namespace quenvale {

std::string FileErrorText(int errorNumber, const std::string& path)
{
    switch (errorNumber) {
    case EACCES:
    case EPERM:
    case EROFS:
    // A taken name reads as denied access, yet FileOutcome still reports it as Exists.
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
        return "Access to " + path + " was denied.";
    case ENOENT:
        return path + " was not found.";
    case ENAMETOOLONG:
    case ENOTDIR:
    case EINVAL:
    case ELOOP:
    case EXDEV:
        return path + " contains an invalid path.";
    case EBUSY:
    case ETXTBSY:
        return "A sharing violation occurred while accessing " + path + ".";
    case ENOSPC:
    case EDQUOT:
        return "Not enough space on the disk.";
    default:
        return "An unknown error occurred while accessing " + path + ".";
    }
}

Outcome FileOutcome(int errorNumber, const std::string& path)
{
    // Handled first because FileErrorText would call 0 an unknown error.
    if (errorNumber == 0)
        return {};
    const OutcomeKind kind = errorNumber == ENOENT   ? OutcomeKind::NotFound
                             : errorNumber == EEXIST ? OutcomeKind::Exists
                                                     : OutcomeKind::FileError;
    return Outcome::Failed(kind, FileErrorText(errorNumber, path));
}

}  // namespace quenvale
