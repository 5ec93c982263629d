/*
 * Turns an item's recorded fields into the texts shown for it, reading no file and changing
 * nothing. The two status texts share one size line. The caption works on the name alone and adds
 * at most one line break.
 */
#include "gui/catalogue/picture_texts.h"

#include "core/view/panel_geometry.h"
#include "gui/catalogue/picture_item.h"

#include <QDateTime>

namespace quenvale {

QString PictureSizeText(int width, int height, std::uint64_t fileSize)
{
    return QString::asprintf("Width:%d pixels Height:%d pixels File size:%llu bytes", width,
                             height, static_cast<unsigned long long>(fileSize));
}

QString PictureStatusText(const CPictureItem& item)
{
    QString details;
    // The width can be known although the thumbnail came out empty; IsBroken() is true then too,
    // so this test goes first.
    if (item.m_bThumbnailReady || item.m_nWidth > 0) {
        details = PictureSizeText(item.m_nWidth, item.m_nHeight, item.m_nFileSize);
    } else if (item.IsBroken()) {
        // No size in pixels to tell: saying 0 x 0 would be wrong.
        details = QStringLiteral("Could not be read File size:%1 bytes")
                      .arg(static_cast<qulonglong>(item.m_nFileSize));
    } else {
        details = QStringLiteral("Not read yet");
    }
    // Zero until loading records a time, which a failed load can do too.
    if (item.m_nModified > 0)
        details += QStringLiteral(" Modified:")
                   + QDateTime::fromSecsSinceEpoch(item.m_nModified)
                         .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return item.m_strName + QStringLiteral("\r\n") + details;
}

QString LoadedStatusText(int number, int count, const CPictureItem& item)
{
    return QString::asprintf("(%d of %d) ", number, count) + item.m_strName
           + QStringLiteral(" loaded") + QStringLiteral("\r\n")
           + PictureSizeText(item.m_nWidth, item.m_nHeight, item.m_nFileSize);
}

QString CaptionText(const QString& name)
{
    // Count characters, not UTF-16 units, so a surrogate pair is never split.
    int characters = 0;
    for (int i = 0; i < name.size(); ++i) {
        if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
            ++i;
        ++characters;
        // After a surrogate pair i is on its low half, so the cut falls behind it. With a limit of
        // 13, 13 characters stay whole and 14 split 13 + 1.
        if (characters == kCaptionLineLength && i + 1 < name.size())
            return name.left(i + 1) + QLatin1Char('\n') + name.mid(i + 1);
    }
    return name;
}

}  // namespace quenvale
