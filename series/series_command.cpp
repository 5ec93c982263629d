// Temporary body until the series dialog lands.
#include "series/series_command.h"

#include "platform/message_box.h"

namespace quenvale {
bool CleanSeriesPictures(QWidget*, const QString&, const CPictureCatalogue&)
{
    ShowMessageBox(QStringLiteral("This command is not available yet."));
    return false;
}
}  // namespace quenvale
