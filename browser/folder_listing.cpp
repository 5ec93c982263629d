/*
 * Reads folders for the browser and takes tree paths apart and together. Pictures and subfolders
 * are gathered with directory iterators that report through error codes, so a folder that cannot
 * be opened gives an empty result instead of an exception. Names are compared through FoldCase,
 * which the suffix test and the sorting share. SplitTreePath and JoinTreePath convert between an
 * absolute path and its list of components.
 */
#include "browser/folder_listing.h"

#include "common/paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace quenvale {
namespace {

// Folds only A to Z; the bytes of other letters, as in UTF-8 names, pass unchanged and so stay
// case-sensitive.
char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Regular files (or links to them) whose name ends in the suffix, any case.
std::vector<ListedFile> MatchingFiles(const std::string& folder, const std::string& suffix)
{
    std::vector<ListedFile> found;
    std::error_code error;
    fs::directory_iterator it(fs::path(folder), error);
    if (error)
        return found;
    // A failed increment also ends the loop, and the files found so far are kept.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const std::string name = it->path().filename().string();
        if (!MatchesSuffixNoCase(name, suffix))
            continue;
        // A separate error code, so an entry that cannot be examined is skipped without ending the
        // walk.
        std::error_code statError;
        // A fifo named x.jpg would block the reader forever; a folder is no picture.
        if (!it->is_regular_file(statError) || statError)
            continue;
        found.push_back({name, JoinPath(folder, name)});
    }
    std::stable_sort(found.begin(), found.end(), [](const ListedFile& a, const ListedFile& b) {
        if (LessNoCase(a.name, b.name))
            return true;
        // Names equal but for case: byte order, so every run lists them alike.
        return !LessNoCase(b.name, a.name) && a.name < b.name;
    });
    return found;
}

}  // namespace

bool MatchesSuffixNoCase(const std::string& name, const std::string& suffix)
{
    // Without this the subtraction below would wrap around for a name shorter than the suffix.
    if (name.size() < suffix.size())
        return false;
    // For "Cup.JPG" and ".jpg" this is 7 - 4 = 3, the place of the dot.
    const std::size_t start = name.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (FoldCase(name[start + i]) != FoldCase(suffix[i]))
            return false;
    }
    return true;
}

bool LessNoCase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) {
                                            // char may be signed, and bytes from 0x80 up would
                                            // then sort before the ASCII letters; the cast puts
                                            // them after.
                                            return (unsigned char)FoldCase(x)
                                                   < (unsigned char)FoldCase(y);
                                        });
}

void SortNoCase(std::vector<std::string>& names)
{
    // A stable sort gives what a bubble sort that swaps only greater entries gives.
    std::stable_sort(names.begin(), names.end(), LessNoCase);
}

// Gives all .jpg files in order and then all .jpeg files, so b.jpg stands before a.jpeg. No file
// appears twice, since a name cannot end in both suffixes.
std::vector<ListedFile> ListPictureFiles(const std::string& folder)
{
    if (folder.empty())
        return {};
    std::vector<ListedFile> files = MatchingFiles(folder, ".jpg");
    std::vector<ListedFile> jpeg = MatchingFiles(folder, ".jpeg");
    files.insert(files.end(), jpeg.begin(), jpeg.end());
    return files;
}

std::vector<std::string> ListSubfolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(fs::path(folder), error);
    if (error)
        return names;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        std::error_code statError;
        // is_directory follows links, so a link to a folder is listed as well.
        if (it->is_directory(statError) && !statError)
            names.push_back(it->path().filename().string());
    }
    SortNoCase(names);
    return names;
}

// Stops at the first folder found, which spares reading and sorting the rest when only a yes or no
// is needed.
bool HasSubfolders(const std::string& folder)
{
    std::error_code error;
    fs::directory_iterator it(fs::path(folder), error);
    if (error)
        return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return false;
        std::error_code statError;
        if (it->is_directory(statError) && !statError)
            return true;
    }
    return false;
}

bool IsExistingFolder(const std::string& path)
{
    std::error_code error;
    // An empty path, a missing one and one that cannot be examined all give false.
    return !path.empty() && fs::is_directory(fs::path(path), error) && !error;
}

// "/a//b/" gives "/", "a" and "b". A path that does not start with a slash gives an empty list.
std::vector<std::string> SplitTreePath(const std::string& path)
{
    std::vector<std::string> parts;
    if (path.empty() || path.front() != '/')
        return parts;
    parts.push_back("/");
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        // Doubled and trailing slashes leave an empty stretch here, which is not a component.
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string JoinTreePath(const std::vector<std::string>& components)
{
    std::string path;
    for (const std::string& part : components) {
        // The root "/" already ends in a slash, so "/", "a", "b" becomes "/a/b" and not "//a/b";
        // the first component gets no slash in front.
        if (path.empty() || path.back() != '/')
            path += (path.empty() ? "" : "/");
        path += part;
    }
    return path;
}

}  // namespace quenvale
