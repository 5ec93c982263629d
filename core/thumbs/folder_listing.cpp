/*
 * Lists the pictures and subfolders of a directory in natural order, and converts between a path
 * and the components the folder tree walks. ListPictureFiles filters entries by suffix through
 * MatchingFiles; it and ListSubfolderNames both take their order from LessNatural, which rests on
 * CompareNatural. Directory reading asks for error codes, so a folder that cannot be opened gives
 * an empty or false answer instead of a filesystem exception. Nothing is kept between calls: each
 * call reads the disk again.
 */
#include "core/thumbs/folder_listing.h"

#include "core/base/paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace quenvale {
namespace {

// Folds A to Z only, whatever the locale, so the bytes of a UTF-8 name outside ASCII pass
// unchanged and accented capitals stay distinct from their small letters.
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
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const std::string name = it->path().filename().string();
        if (!MatchesSuffixNoCase(name, suffix))
            continue;
        // Kept apart from the iterator's error, so one entry that cannot be examined is skipped
        // without ending the listing.
        std::error_code statError;
        // A fifo named x.jpg would block the reader forever; a folder is no picture.
        if (!it->is_regular_file(statError) || statError)
            continue;
        found.push_back({name, JoinPath(folder, name)});
    }
    std::stable_sort(found.begin(), found.end(), [](const ListedFile& a, const ListedFile& b) {
        if (LessNatural(a.name, b.name))
            return true;
        // Names equal in natural order: byte order, so every run lists them alike.
        return !LessNatural(b.name, a.name) && a.name < b.name;
    });
    return found;
}

}  // namespace

bool MatchesSuffixNoCase(const std::string& name, const std::string& suffix)
{
    if (name.size() < suffix.size())
        return false;
    // The size check above keeps this unsigned subtraction from wrapping. For "D.JPG" and ".jpg"
    // it is 5 - 4 = 1, the dot.
    const std::size_t start = name.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (FoldCase(name[start + i]) != FoldCase(suffix[i]))
            return false;
    }
    return true;
}

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// -1, 0 or 1 as a is before, with or after b in natural order.
int CompareNatural(const std::string& a, const std::string& b)
{
    // Two indices, because skipped zeros can move them by different amounts: "x007" and "x7" end
    // at 4 and 2, both exhausted, hence equal.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Numbers of any length: leading zeros skipped, then the longer
            // run of digits is the larger number, else the first digit that differs.
            while (i < a.size() && a[i] == '0')
                ++i;
            while (j < b.size() && b[j] == '0')
                ++j;
            // Taken after the zeros, so a number of zeros alone leaves an empty run: 0 sorts
            // before 1 by length, 0 < 1.
            std::size_t endA = i, endB = j;
            while (endA < a.size() && IsDigit(a[endA]))
                ++endA;
            while (endB < b.size() && IsDigit(b[endB]))
                ++endB;
            if (endA - i != endB - j)
                return endA - i < endB - j ? -1 : 1;
            for (; i < endA; ++i, ++j)
                if (a[i] != b[j])
                    return a[i] < b[j] ? -1 : 1;
            continue;
        }
        // Compared unsigned, so bytes above 127 sort after ASCII whether or not plain char is
        // signed.
        const auto x = (unsigned char)FoldCase(a[i]);
        const auto y = (unsigned char)FoldCase(b[j]);
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    return j < b.size() ? -1 : 0;
}

}  // namespace

bool LessNatural(const std::string& a, const std::string& b)
{
    return CompareNatural(a, b) < 0;
}

void SortNatural(std::vector<std::string>& names)
{
    std::stable_sort(names.begin(), names.end(), LessNatural);
}

std::vector<ListedFile> ListPictureFiles(const std::string& folder)
{
    if (folder.empty())
        return {};
    // No name can end in both suffixes, so joining the two lists never repeats a file.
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
        // is_directory follows links, so a link to a folder is listed as a folder.
        if (it->is_directory(statError) && !statError)
            names.push_back(it->path().filename().string());
    }
    SortNatural(names);
    return names;
}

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
    return !path.empty() && fs::is_directory(fs::path(path), error) && !error;
}

std::vector<std::string> SplitTreePath(const std::string& path)
{
    std::vector<std::string> parts;
    if (path.empty() || path.front() != '/')
        return parts;
    parts.push_back("/");
    std::size_t start = 1;
    // Setting start to end + 1 steps past the last component and ends the loop. In "/home//ann/"
    // the doubled and the trailing slash give end == start, and nothing is added.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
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
        // The root already ends in a slash, so {"/", "home"} gives "/home" and not "//home"; later
        // parts get their own separator.
        if (path.empty() || path.back() != '/')
            path += (path.empty() ? "" : "/");
        path += part;
    }
    return path;
}

}  // namespace quenvale
