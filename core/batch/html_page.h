#pragma once
// The thumbnail page: its text, the names of its thumbnail copies, and writing
// it to disk. Plain C++; the export command feeds it from the catalogue.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale {

// One exported picture as the page shows it. An empty copyName means the
// picture has no thumbnail: its cell links to it by caption alone.
struct PageCell {
    std::string name;      // the picture's file name as bytes, the link target
    std::string copyName;  // the thumbnail copy's file name inside the image folder
    int thumbWidth = 0;
    int thumbHeight = 0;
};

inline constexpr const char* kImageFolderName = "img";
inline constexpr std::size_t kCaptionCharacters = 15;

// The first five characters of the title (all of it when shorter). A '/' or
// a NUL would make the copy a path rather than a name, possibly one outside
// the image folder, so each becomes '_'.
std::string CopyNamePrefix(std::string_view title);
// prefix + number as "%.5d" + ".jpg": "Quenv00002.jpg".
std::string CopyName(std::string_view title, std::size_t number);

// folder + "/img" and folder + "/img/" + copyName.
std::string ImageFolderPath(std::string_view folder);
std::string CopyPath(std::string_view folder, std::string_view copyName);
// folder + "/" + fileName, the name used as typed.
std::string PagePath(std::string_view folder, std::string_view fileName);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX, so any file name links right.
std::string PercentEncode(std::string_view text);
// & < > ' " as character references, so a file name never adds markup.
std::string HtmlEscape(std::string_view text);
// The first 15 characters of a name and whether it was that long or longer.
std::string CaptionText(std::string_view name, bool* shortened);

// Picture cell widths in percent: 100 / columns.
int CellWidthPercent(int columns);

// The whole page: head, title, date and the rows of exactly `columns` cells.
std::string PageText(std::string_view title, int columns, std::string_view date,
                     const std::vector<PageCell>& pictures);

// Creates or truncates path and writes text into it. Returns 0 or an errno value.
int WriteTextFile(const std::string& path, std::string_view text);

}  // namespace quenvale
