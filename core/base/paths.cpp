/*
 * Joins a folder and a name as text, without looking at the disk.
 */
#include "core/base/paths.h"

namespace quenvale {

std::string JoinPath(const std::string& folder, const std::string& name)
{
    // Without the empty case "a.jpg" would become "/a.jpg", a path from the root.
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

}  // namespace quenvale
