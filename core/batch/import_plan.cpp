/*
 * Works out what an import takes in and which folders and names it may use. ListImportSources
 * turns files and folders into a list of photos. CheckFolderTemplate refuses templates that could
 * lead outside the destination, and ExpandFolderTemplate fills in one that passed, with a day such
 * as DayOfPhoto returns. NumberedName makes variants of a file name. The functions share no state,
 * and refusals and file errors come back as an Outcome.
 */
#include "core/batch/import_plan.h"

#include "core/base/file_errors.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace quenvale {
namespace {

namespace fs = std::filesystem;

// Goes by the last dot, whatever the case: "a.b.JPG" counts, "jpg" without a dot does not.
bool IsJpegName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    // tolower is undefined for negative values, which bytes of non-ASCII names can be where char
    // is signed.
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == "jpg" || extension == "jpeg" || extension == "jpe";
}

bool SameFile(const fs::path& a, const std::string& b)
{
    if (b.empty())
        return false;
    std::error_code ec;
    // Compares the files themselves, so another spelling of the path or a link to the same folder
    // matches too. An error counts as not the same.
    return fs::equivalent(a, b, ec) && !ec;
}

int ErrorNumber(const std::error_code& ec)
{
    // Values in these two categories are errno numbers here; a number from another category would
    // be misread as one, so EIO replaces it.
    return ec.category() == std::generic_category() || ec.category() == std::system_category()
               ? ec.value()
               : EIO;
}

}  // namespace

Outcome CheckFolderTemplate(const std::string& folderTemplate)
{
    const auto refused = [](std::string reason) {
        return Outcome::Failed(OutcomeKind::Refused, std::move(reason));
    };
    if (folderTemplate.empty())
        return refused("the folder template is empty");
    if (folderTemplate.front() == '/')
        return refused("the folder template '" + folderTemplate +
                       "' must be relative: photos go inside DESTINATION");
    for (std::size_t i = 0; i < folderTemplate.size(); ++i) {
        const char c = folderTemplate[i];
        if (c == '\0' || c == '\n')
            return refused("the folder template holds a control character");
        if (c != '%')
            continue;
        // A '%' at the very end yields NUL here and is refused with the unknown codes.
        const char code = i + 1 < folderTemplate.size() ? folderTemplate[i + 1] : '\0';
        if (code != 'Y' && code != 'm' && code != 'd' && code != '%')
            return refused("the folder template '" + folderTemplate +
                           "' may hold only the codes %Y, %m, %d and %%");
        // Steps over the code, so "%%Y" is read as a literal percent sign followed by a plain Y.
        ++i;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = folderTemplate.find('/', start);
        // For the last part end is npos, and substr stops at the end of the text.
        const std::string part = folderTemplate.substr(start, end - start);
        // An empty last part is let through: "%Y/" passes and ExpandFolderTemplate drops its
        // slash, while "%Y//%m" is refused.
        if (part.empty() && end != std::string::npos)
            return refused("the folder template '" + folderTemplate +
                           "' holds an empty folder name");
        // Checking before expansion is enough, because the codes become numbers or a percent sign
        // and cannot produce a dot. Whole parts are compared, so "a..b" is allowed.
        if (part == "." || part == "..")
            return refused("the folder template '" + folderTemplate +
                           "' must not hold '.' or '..': photos go inside DESTINATION");
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

// Replaces the codes from left to right: "%Y/%m-%d" with 2024, 3 and 7 gives "2024/03-07". A lone
// '%' at the end is copied as it stands.
std::string ExpandFolderTemplate(const std::string& folderTemplate, int year, int month, int day)
{
    std::string folder;
    for (std::size_t i = 0; i < folderTemplate.size(); ++i) {
        const char c = folderTemplate[i];
        if (c != '%' || i + 1 >= folderTemplate.size()) {
            folder += c;
            continue;
        }
        char text[16];
        switch (folderTemplate[++i]) {
        case 'Y': std::snprintf(text, sizeof text, "%04d", year); break;
        case 'm': std::snprintf(text, sizeof text, "%02d", month); break;
        case 'd': std::snprintf(text, sizeof text, "%02d", day); break;
        // "%%" ends up here and becomes a single percent sign.
        default: text[0] = folderTemplate[i]; text[1] = '\0'; break;
        }
        folder += text;
    }
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

PhotoDay DayOfPhoto(const std::string& dateTimeOriginal, std::time_t modified)
{
    int year = 0, month = 0, day = 0;
    // Reading stops after the day, so "2024:03:07 10:11:12" gives 2024, 3, 7. The ranges are
    // needed because "0000:00:00" also parses as three numbers.
    if (std::sscanf(dateTimeOriginal.c_str(), "%4d:%2d:%2d", &year, &month, &day) == 3 &&
        year >= 1900 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31)
        return {year, month, day};
    // Cameras without a clock write zeros or nothing: the file's own time then.
    std::tm local {};
    // Local time, so a photo taken shortly before midnight stays on the day the machine's time
    // zone gives it.
    localtime_r(&modified, &local);
    // tm_year counts from 1900 and tm_mon from 0.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The number goes before the last extension: "a.b.jpg" with 2 gives "a.b-2.jpg". Zero returns the
// name unchanged, so a caller can count up from 0.
std::string NumberedName(const std::string& name, int n)
{
    if (n <= 0)
        return name;
    const std::size_t dot = name.rfind('.');
    // A name without a dot, or with its one dot in front, has no extension to keep: ".jpg" with 2
    // gives ".jpg-2".
    const std::size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, stem) + "-" + std::to_string(n) + name.substr(stem);
}

Outcome ListImportSources(const std::vector<std::string>& sources, const std::string& skip,
                          std::vector<ImportSource>& photos)
{
    // Sources are handled in the order given. A failure returns at once and leaves the photos of
    // earlier sources in the list.
    photos.clear();
    for (const std::string& source : sources) {
        std::error_code ec;
        // Follows links, so a source that is itself a link to a folder is walked like the folder.
        const fs::file_status status = fs::status(source, ec);
        if (ec || !fs::exists(status)) {
            return FileOutcome(ec ? ErrorNumber(ec) : ENOENT, source);
        }
        // A file named directly is taken whatever its extension; the JPEG test applies to files
        // found inside folders.
        if (fs::is_regular_file(status)) {
            photos.push_back({source, fs::path(source).filename().string(),
                              std::uint64_t(fs::file_size(source, ec))});
            continue;
        }
        if (!fs::is_directory(status)) {
            return Outcome::Failed(OutcomeKind::Refused,
                                   source + " is neither a folder nor a file.");
        }
        std::vector<ImportSource> found;
        fs::recursive_directory_iterator it(source, ec), end;
        if (ec) {
            return FileOutcome(ErrorNumber(ec), source);
        }
        for (; it != end; it.increment(ec)) {
            if (ec) {
                return FileOutcome(ErrorNumber(ec), source);
            }
            const fs::path& path = it->path();
            const std::string name = path.filename().string();
            std::error_code typeError;
            if (it->is_directory(typeError)) {
                // Links to folders are not followed (the iterator's default),
                // so a loop of links cannot make the walk endless.
                if (name.front() == '.' || SameFile(path, skip))
                    it.disable_recursion_pending();
                continue;
            }
            // Names starting with a dot are passed over even with a JPEG extension, such as
            // "._IMG_0001.jpg".
            if (name.front() == '.' || !IsJpegName(name) || !it->is_regular_file(typeError))
                continue;
            // The name is relative to the source: "/card/DCIM/1.jpg" under "/card" becomes
            // "DCIM/1.jpg". If that cannot be worked out, the bare file name is used.
            std::string shown = fs::relative(path, source, typeError).string();
            if (shown.empty())
                shown = name;
            found.push_back({path.string(), shown, std::uint64_t(it->file_size(typeError))});
        }
        // A directory walk has no defined order, so sorting makes the result repeatable. Names
        // compare as bytes: "IMG_10.jpg" comes before "IMG_2.jpg".
        std::sort(found.begin(), found.end(),
                  [](const ImportSource& a, const ImportSource& b) { return a.name < b.name; });
        photos.insert(photos.end(), found.begin(), found.end());
    }
    return {};
}

}  // namespace quenvale
