/*
 * Converts file paths between raw bytes and QString without losing a byte, even where the bytes
 * are not UTF-8. FromLocalPath decodes valid sequences and escapes each other byte as a lone low
 * surrogate; LocalPath reverses that, and DisplayName swaps the escapes for a visible mark. A path
 * altered by DisplayName no longer leads back to its file, so it is for showing only.
 */
#include "gui/platform/local_path.h"

#include "core/base/utf8.h"

namespace quenvale {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // byte b >= 0x80 travels as U+DC00 + b

// Picks the length from the size of c: U+00E9 is below 0x800 and becomes C3 A9. It does not reject
// surrogates, so LocalPath sorts them out before calling it.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string LocalPath(const QString& path)
{
    std::string out;
    out.reserve(std::size_t(path.size()));
    const char16_t* units = reinterpret_cast<const char16_t*>(path.utf16());
    const qsizetype count = path.size();
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        // Pairs are tested before escapes, because the low half of a real pair can also lie in
        // U+DC80..U+DCFF. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00
            && units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            out += char(unit - kEscapeBase);  // an escaped byte
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);  // a stray surrogate of other origin
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

QString FromLocalPath(std::string_view path)
{
    QString out;
    out.reserve(qsizetype(path.size()));
    while (!path.empty()) {
        char32_t c = 0;
        const int length = Utf8SequenceLength(path, c);
        if (length == 0) {
            // Byte E9 becomes U+DCE9, and LocalPath subtracts the base to get E9 back. Only one
            // byte is consumed, so decoding resumes at the very next one.
            out += QChar(char16_t(kEscapeBase + static_cast<unsigned char>(path.front())));
            path.remove_prefix(1);
            continue;
        }
        if (c >= 0x10000) {
            out += QChar(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out += QChar(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out += QChar(char16_t(c));
        }
        path.remove_prefix(std::size_t(length));
    }
    return out;
}

QString DisplayName(std::string_view bytes)
{
    // One U+FFFD a byte, as the core's ToValidUtf8 shows it on exported pages.
    return DisplayName(FromLocalPath(bytes));
}

QString DisplayName(const QString& path)
{
    QString shown = path;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t unit = shown.at(i).unicode();
        // A low surrogate after a high one belongs to a real character and stays: U+1F480 is D83D
        // DC80, whose second half looks like an escape.
        if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF
            && (i == 0 || !shown.at(i - 1).isHighSurrogate()))
            shown[i] = QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

}  // namespace quenvale
