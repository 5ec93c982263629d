// quenvale: the picture browser, started in the process's working folder.
#include "browser/app_icon.h"
#include "browser/browser_app.h"
#include "platform/message_box.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenvale"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quenvale"));
    QApplication::setApplicationVersion(QStringLiteral("1.2"));
    QApplication::setWindowIcon(quenvale::ApplicationIcon());
    // Done before the window opens, so messages raised while the first folder loads already go to
    // boxes.
    quenvale::RouteCoreMessagesToBoxes();
    // InitInstance runs the window until it closes and then returns false, so the program ends
    // here with 0 without entering exec.
    return quenvale::TheApp().InitInstance() ? application.exec() : 0;
}
