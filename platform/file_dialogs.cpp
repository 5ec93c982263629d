/*
 * Asks for a save name or a folder, through Qt's dialogs unless a replacement handler is set. Each
 * handler sits in a function-local static handed out by reference, so the setter and the asking
 * function share one object.
 */
#include "platform/file_dialogs.h"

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

QString AskSaveFileName(QWidget* parent)
{
    if (SaveHandler())
        return SaveHandler()(parent);
    return QFileDialog::getSaveFileName(parent, QString(), QString(),
                                        QString::fromLatin1(kPictureFileFilter));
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
    // After the swap the parameter holds the former handler, which the caller can put back later.
    std::swap(SaveHandler(), handler);
    return handler;
}

FolderHandler SetFolderHandler(FolderHandler handler)
{
    std::swap(FolderPicker(), handler);
    return handler;
}

}  // namespace quenvale
