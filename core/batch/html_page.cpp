/*
 * Builds the thumbnail page as one string and supplies the names and paths that go with it.
 * PageText refers to thumbnails relative to the page, as the image folder name plus the copy name,
 * which matches CopyPath when the page lies at PagePath of the same folder. Names pass through
 * PercentEncode for links and through ToValidUtf8, CaptionText and HtmlEscape for captions.
 * WriteTextFile then puts the finished text on disk.
 */
#include "core/batch/html_page.h"

#include "core/base/file_moves.h"
#include "core/base/utf8.h"

#include <cerrno>
#include <cstdio>

namespace quenvale {
namespace {

// Continuation bytes have the bit pattern 10xxxxxx; the cast keeps the test independent of whether
// char is signed.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte length of the first `count` characters of UTF-8 text (all of it when shorter).
// A character is a lead byte with its continuation bytes, so nothing is cut inside one.
std::size_t PrefixBytes(std::string_view text, std::size_t count, bool* longer)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsContinuationByte(text[i]))
            continue;
        // Tested at the lead byte after the counted characters, so i already lies behind the last
        // one's continuation bytes. With count 2, the bytes 61 C3 A9 62 give 3.
        if (characters == count) {
            if (longer)
                *longer = true;
            return i;
        }
        ++characters;
    }
    // A text of exactly count characters is reported as longer too, so a 15-character name gets
    // the dots although nothing was cut from it.
    if (longer)
        *longer = characters == count;
    return text.size();
}

// Adds a slash where one is missing, so "/p" and "/p/" lead to the same paths.
std::string Folder(std::string_view folder)
{
    std::string result(folder);
    if (result.empty() || result.back() != '/')
        result += '/';
    return result;
}

}  // namespace

std::string CopyNamePrefix(std::string_view title)
{
    // The limit is in characters, not bytes: five two-byte letters keep ten bytes.
    std::string prefix(title.substr(0, PrefixBytes(title, 5, nullptr)));
    for (char& c : prefix) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    return prefix;
}

std::string CopyName(std::string_view title, std::size_t number)
{
    char digits[32];
    // The precision is a minimum: 2 becomes 00002, while 123456 keeps its six digits.
    std::snprintf(digits, sizeof digits, "%.5zu", number);
    return CopyNamePrefix(title) + digits + ".jpg";
}

std::string ImageFolderPath(std::string_view folder) { return Folder(folder) + kImageFolderName; }

std::string CopyPath(std::string_view folder, std::string_view copyName)
{
    return ImageFolderPath(folder) + '/' + std::string(copyName);
}

std::string PagePath(std::string_view folder, std::string_view fileName)
{
    return Folder(folder) + std::string(fileName);
}

std::string PercentEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        // A plain char may be negative, and shifting that would index outside kHex. Byte E9
        // becomes "%E9".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            result += c;
        } else {
            result += '%';
            result += kHex[byte >> 4];
            result += kHex[byte & 15];
        }
    }
    return result;
}

std::string HtmlEscape(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    // One pass over the input, so the '&' of a reference just written is not escaped again.
    for (const char c : text) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '\'': result += "&#39;"; break;
        case '"': result += "&quot;"; break;
        default: result += c; break;
        }
    }
    return result;
}

std::string CaptionText(std::string_view name, bool* shortened)
{
    bool longer = false;
    const std::size_t bytes = PrefixBytes(name, kCaptionCharacters, &longer);
    if (shortened)
        *shortened = longer;
    return std::string(name.substr(0, bytes));
}

// Whole-number division: three columns get 33 percent apiece. Zero or fewer columns give 100
// instead of dividing by zero.
int CellWidthPercent(int columns) { return columns > 0 ? 100 / columns : 100; }

std::string PageText(std::string_view title, int columns, std::string_view date,
                     const std::vector<PageCell>& pictures)
{
    // The row count below divides by columns, so it must be at least 1 from here on.
    if (columns < 1)
        columns = 1;
    std::string page;
    page += "<html>\n<head>\n";
    page += "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>\n";
    page += "<meta name='GENERATOR' content='Quenvale 1.2'>\n<title>";
    page += title;
    page += "</title>\n</head>\n";
    page += "<body>\n<p>";
    page += title;
    page += "<br>\nCreated by Quenvale<br>";
    page += date;
    page += "</p>\n";
    page += "<table border='1' width='80%'>\n";

    const std::size_t count = pictures.size();
    // Seven pictures in three columns make 7 / 3 + 1 = 3 rows, the last with one picture and two
    // filler cells.
    const std::size_t rows = count / std::size_t(columns) + 1;
    const std::string width = std::to_string(CellWidthPercent(columns));
    for (std::size_t r = 0; r < rows; ++r) {
        page += "  <tr>\n";
        for (int c = 0; c < columns; ++c) {
            // Pictures run left to right, then down: with three columns, row 1 and column 2 show
            // picture 5.
            const std::size_t p = r * std::size_t(columns) + std::size_t(c);
            if (p >= count) {
                page += "    <td width='20%'>&nbsp;</td>\n";
                continue;
            }
            const PageCell& cell = pictures[p];
            page += "    <td width='";
            page += width;
            page += "%' valign='middle' align='center'><a href='";
            // A quote in the name comes out as %27, so it cannot end the attribute early.
            page += PercentEncode(cell.name);
            page += "'>";
            if (!cell.copyName.empty()) {
                const std::string reference = std::string(kImageFolderName) + '/' + cell.copyName;
                page += "<img src='";
                // The slash after the image folder stays outside PercentEncode, which would turn
                // it into %2F.
                page += std::string(kImageFolderName) + '/' + PercentEncode(cell.copyName);
                page += "'width='" + std::to_string(cell.thumbWidth) + "'height='" +
                        std::to_string(cell.thumbHeight) + "'";
                page += "alt='";
                page += HtmlEscape(reference);
                page += "'><br>";
            }
            // The name is cut before it is escaped: cutting afterwards could split a reference
            // such as "&amp;" and would count it as five characters.
            bool shortened = false;
            // The link keeps the name's own bytes; the caption shows what can be shown.
            page += HtmlEscape(CaptionText(ToValidUtf8(cell.name), &shortened));
            page += shortened ? "...</a></td>\n" : "</a></td>\n";
        }
        page += "  </tr>\n";
    }
    return page;
}

int WriteTextFile(const std::string& path, std::string_view text)
{
    // Written beside the page and moved over it when complete, so a failed
    // write (a full disk) leaves the earlier page as it was.
    TempFileBeside file(path);
    if (!file.Stream())
        return file.OpenError();
    // A short write must not return 0, which means success, so EIO stands in when errno is not
    // set.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file.Stream()) != text.size())
        return errno ? errno : EIO;
    return file.Commit(true);
}

}  // namespace quenvale
