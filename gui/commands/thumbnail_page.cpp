#include "gui/commands/thumbnail_page.h"

#include "core/base/file_errors.h"
#include "core/base/file_moves.h"
#include "core/base/local_date.h"
#include "core/batch/html_page.h"
#include "core/jpeg/jpeg_writer.h"
#include "gui/catalogue/picture_catalogue.h"
#include "gui/commands/thumbnail_dib.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"

#include <cerrno>
#include <sys/stat.h>

namespace quenvale {
namespace {

constexpr int kCopyQuality = 99;

// A dangling link or a folder holds a name as well as a file does.
bool NameTaken(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes the copy under the first free number from next on, so an earlier
// export's copies (another page whose title begins alike) are never
// replaced. Returns the name written, or empty after showing why it failed.
std::string WriteCopy(const Dib& dib, const std::string& folder, const std::string& title,
                      std::size_t& next)
{
    for (;;) {
        const std::string name = CopyName(title, next++);
        const std::string path = CopyPath(folder, name);
        if (NameTaken(path))
            continue;
        const Outcome written = CJpegWriter::WriteDibFile(&dib, kCopyQuality, path, false);
        if (written)
            return name;
        // Taken between the look and the write: on to the next number.
        if (written.Kind() == OutcomeKind::Exists)
            continue;
        ShowMessageBox(QString::fromStdString(written.Text()));
        return name;  // the cell keeps the number it was meant to have
    }
}

// The name's own bytes, so the link finds a file whose name is not UTF-8.
std::string PictureFileName(const CPictureItem& item)
{
    const std::string path = LocalPath(item.m_strPath);
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? LocalPath(item.m_strName) : path.substr(slash + 1);
}

bool HasThumbnail(const CPictureItem& item)
{
    return item.m_bThumbnailReady && !item.m_thumbnail.isNull();
}

}  // namespace

bool WriteThumbnailPage(const QString& folder, const PageSettings& settings,
                        const CPictureCatalogue& catalogue, std::time_t now)
{
    const std::string folderPath = LocalPath(folder);
    const std::string title = settings.title.toStdString();
    const std::string pagePath = PagePath(folderPath, settings.fileName.toStdString());
    const std::string date = DateWithUnderscores(now);

    // Nothing but a file is ever replaced by the page; a folder of that name
    // is left to the write, which reports it.
    struct stat existing {};
    const bool pageExists = ::stat(pagePath.c_str(), &existing) == 0;
    if (!IsWritableTarget(pagePath) && !(pageExists && S_ISDIR(existing.st_mode))) {
        ShowMessageBox(QString::fromStdString(NotARegularFileText(pagePath)));
        return false;
    }
    // Another page of that name is replaced only when the person says so.
    if (pageExists && S_ISREG(existing.st_mode)
        && !AskToReplace(ReplaceQuestion(settings.fileName)))
        return false;

    // It may exist already; if it cannot be made, each copy reports its own failure.
    ::mkdir(ImageFolderPath(folderPath).c_str(), 0777);

    std::vector<PageCell> cells;
    std::size_t nextCopy = 0;
    for (const auto& item : catalogue.m_items) {
        if (!item || !item->m_bSelected)
            continue;
        PageCell cell{PictureFileName(*item), {}, 0, 0};
        // A picture whose file could not be read has no thumbnail to copy: it
        // keeps its number and a cell that links to it by name alone.
        if (HasThumbnail(*item)) {
            cell.thumbWidth = item->m_nThumbWidth;
            cell.thumbHeight = item->m_nThumbHeight;
            const Dib dib = ThumbnailToDib(item->m_thumbnail);
            cell.copyName = WriteCopy(dib, folderPath, title, nextCopy);
        } else {
            ++nextCopy;  // its number stays unused, as before
        }
        cells.push_back(std::move(cell));
    }

    const std::string page = PageText(title, settings.columns, date, cells);
    if (const int error = WriteTextFile(pagePath, page)) {
        ShowMessageBox(QString::fromStdString(FileErrorText(error, pagePath)));
        return false;
    }
    return true;
}

}  // namespace quenvale
