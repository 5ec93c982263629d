/*
 * Asks for a file name, writes the cleaned picture there and gives the caller a status line to
 * show. The name passes through WithPictureExtension between asking and writing, so it may differ
 * from the one typed. MakeKeepEncodingBox makes the tick box whose state the caller hands back as
 * keepEncoding.
 */
#include "workbench/save_step.h"

#include "filters/catalogue.h"
#include "photo/pixel_cleaner.h"
#include "platform/file_dialogs.h"
#include "platform/local_path.h"
#include "platform/message_box.h"
#include "platform/remembered_choices.h"
#include "platform/wait_cursor.h"

#include <QCheckBox>
#include <QFileInfo>

namespace quenvale {
namespace {

const char* const kReplaceQuestion = "%1 already exists.\nDo you want to replace it?";

}  // namespace

QCheckBox* MakeKeepEncodingBox(const char* settingsKey, QWidget* parent)
{
    return MakeRememberedCheckBox(QString::fromLatin1(kKeepEncodingText),
                                  QString::fromLatin1(settingsKey), parent);
}

QString WithPictureExtension(const QString& path)
{
    // "a.JPEG" is kept as it is, while "a.png" becomes "a.png.jpg", since other extensions are
    // added to, not replaced.
    if (path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive))
        return path;
    return path + QLatin1String(".jpg");
}

bool SaveCleanedPicture(QWidget* parent, CPixelCleaner& cleaner, const QString& picturePath,
                        bool keepEncoding, QString& status)
{
    // Cleared first so the caller can tell the outcomes apart: false with an empty status means
    // cancelled, false with text means the save failed, and true means it was written.
    status.clear();
    const QString asked = AskSaveFileName(parent, picturePath);
    if (asked.isEmpty())
        return false;
    const QString path = WithPictureExtension(asked);
    // The file dialog asked about the name as typed; the name written is
    // another, so ask again before it replaces a file.
    if (path != asked && QFileInfo::exists(path)
        && ShowMessageBox(QString::fromLatin1(kReplaceQuestion).arg(QFileInfo(path).fileName()),
                          MessageButtons::YesNo)
               != MessageAnswer::Yes)
        return false;

    SaveOptions options;
    options.quality = kSaveQuality;
    options.keepEncoding = keepEncoding;
    SaveResult result;
    {
        WaitCursor wait;
        cleaner.SavePhoto(LocalPath(path), options, result);
    }
    // An empty errorText is the sign of success.
    if (!result.errorText.empty()) {
        ShowMessageBox(QString::fromStdString(result.errorText));
        status = QStringLiteral("Not saved: ") + QString::fromStdString(result.errorText);
        return false;
    }
    status = QStringLiteral("Saved as %1").arg(DisplayName(path));
    // keptEncoding comes from the result, not the request, so the line tells what was actually
    // done.
    status += result.keptEncoding ? QStringLiteral(", keeping the original encoding.")
                                  : QStringLiteral(".");
    if (!result.note.empty())
        status += QLatin1Char(' ') + QString::fromStdString(result.note);
    return true;
}

}  // namespace quenvale
