#include "export/thumbnail_page.h"

#include "browser/picture_catalogue.h"
#include "common/file_errors.h"
#include "common/local_date.h"
#include "export/html_page.h"
#include "export/thumbnail_dib.h"
#include "photo/jpeg_writer.h"
#include "platform/local_path.h"
#include "platform/message_box.h"

#include <sys/stat.h>

namespace quenvale {
namespace {

constexpr int kCopyQuality = 99;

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

    // It may exist already; if it cannot be made, each copy reports its own failure.
    ::mkdir(ImageFolderPath(folderPath).c_str(), 0777);

    std::vector<PageCell> cells;
    for (const auto& item : catalogue.m_items) {
        if (!item || !item->m_bSelected)
            continue;
        PageCell cell{PictureFileName(*item), {}, 0, 0};
        // A picture whose file could not be read has no thumbnail to copy: it
        // keeps its number and a cell that links to it by name alone.
        if (HasThumbnail(*item)) {
            cell.copyName = CopyName(title, cells.size());
            cell.thumbWidth = item->m_nThumbWidth;
            cell.thumbHeight = item->m_nThumbHeight;
            const Dib dib = ThumbnailToDib(item->m_thumbnail);
            std::string error;
            if (!CJpegWriter::WriteJpegFile(&dib, kCopyQuality,
                                            CopyPath(folderPath, cell.copyName), &error))
                ShowMessageBox(QString::fromStdString(error));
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
