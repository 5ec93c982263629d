// Temporary body until the page export lands.
#include "export/export_command.h"

#include "platform/message_box.h"

namespace quenvale {
void ExportHtmlPage(QWidget*, const QString&, const CPictureCatalogue&)
{
    ShowMessageBox(QStringLiteral("This command is not available yet."));
}
}  // namespace quenvale
