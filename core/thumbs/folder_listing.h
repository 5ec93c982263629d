#pragma once
// The JPEG files of one folder, in the order the browser shows them, and the
// small path rules the browser and its folder tree share. Plain C++: no Qt.
#include <string>
#include <vector>

namespace quenvale {

struct ListedFile {
    std::string name;  // the bare file name
    std::string path;  // folder, "/", name
};

// True when name matches the pattern "*" + suffix, letter case ignored.
bool MatchesSuffixNoCase(const std::string& name, const std::string& suffix);

// Less-than of two names in natural order, as file managers sort: letter
// case ignored (ASCII letters folded) and runs of digits compared by their
// value, so "holiday 9" comes before "holiday 10" and "IMG_2" before "img_10".
// Numbers equal in value (7, 007) are equal here.
bool LessNatural(const std::string& a, const std::string& b);

// Sorts in place in natural order; names equal in it keep their order.
void SortNatural(std::vector<std::string>& names);

// The "*.jpg" matches in natural order, then the "*.jpeg" matches likewise;
// names equal in it (equal but for case or leading zeros) in byte order. Folders and anything that is not a regular file (a pipe, a device)
// are skipped. An empty or unreadable folder gives an empty list.
std::vector<ListedFile> ListPictureFiles(const std::string& folder);

// The names of the subfolders of folder (hidden ones included), sorted by
// SortNatural. An unreadable folder gives an empty list.
std::vector<std::string> ListSubfolderNames(const std::string& folder);

// True at the first subfolder found; false for none or an unreadable folder.
bool HasSubfolders(const std::string& folder);

// True when path names an existing directory.
bool IsExistingFolder(const std::string& path);

// The components of an absolute path as the folder tree walks them: "/" first,
// then each folder name. "/home/ann/" gives {"/", "home", "ann"}; a relative
// or empty path gives an empty list.
std::vector<std::string> SplitTreePath(const std::string& path);

// The reverse of SplitTreePath: {"/", "home", "ann"} gives "/home/ann", {"/"} gives "/".
std::string JoinTreePath(const std::vector<std::string>& components);

}  // namespace quenvale
