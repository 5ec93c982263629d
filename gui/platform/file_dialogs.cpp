#include "gui/platform/file_dialogs.h"

#include <QDir>
#include <QFileDialog>

namespace quenvale {
namespace {
SaveFileHandler& SaveHandler()
{
    static SaveFileHandler handler;
    return handler;
}
FolderHandler& FolderPicker()
{
    static FolderHandler handler;
    return handler;
}
}  // namespace

static QString& Suggestion()
{
    static QString suggestion;
    return suggestion;
}

QString AskSaveFileName(QWidget* parent, const QString& suggested)
{
    Suggestion() = suggested;
    if (SaveHandler())
        return SaveHandler()(parent);
    // The dialog's own overwrite question judges the name as it shows it, which
    // is not the file's name when that is not UTF-8; the caller asks instead,
    // on the bytes, so the person is asked once and rightly.
    return QFileDialog::getSaveFileName(parent, QString(), suggested,
                                        QString::fromLatin1(kPictureFileFilter), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QString LastSaveSuggestion()
{
    return Suggestion();
}

QString AskFolder(QWidget* parent, const QString& title)
{
    if (FolderPicker())
        return FolderPicker()(parent, title);
    return QFileDialog::getExistingDirectory(parent, title, QDir::homePath(),
                                             QFileDialog::ShowDirsOnly);
}

SaveFileHandler SetSaveFileHandler(SaveFileHandler handler)
{
    std::swap(SaveHandler(), handler);
    return handler;
}

FolderHandler SetFolderHandler(FolderHandler handler)
{
    std::swap(FolderPicker(), handler);
    return handler;
}

}  // namespace quenvale
