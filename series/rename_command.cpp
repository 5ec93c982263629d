// Temporary body until series renaming lands.
#include "series/rename_command.h"

#include "platform/message_box.h"

namespace quenvale {
bool RenameSeriesPictures(QWidget*, const QString&, const CPictureCatalogue&)
{
    ShowMessageBox(QStringLiteral("This command is not available yet."));
    return false;
}
}  // namespace quenvale
