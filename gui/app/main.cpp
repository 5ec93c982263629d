// quenvale: the picture browser, started in the process's working folder.
//
//     quenvale              the browser in the working folder
//     quenvale FOLDER       the browser in FOLDER
//     quenvale PICTURE.jpg  the cleaning workbench on that picture
#include "gui/app/open_arguments.h"
#include "gui/app/open_picture.h"
#include "gui/browser/app_icon.h"
#include "gui/browser/browser_app.h"
#include "gui/platform/message_box.h"

#include <QApplication>
#include <QCommandLineParser>

#include "core/base/file_errors.h"
#include "gui/platform/local_path.h"

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace {

// The positional arguments as the bytes the shell passed, carried losslessly:
// Qt's own list decodes them as text, which loses a name that is not UTF-8.
QStringList PositionalArguments(int argc, char* argv[])
{
    QStringList arguments;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.size() > 1 && argument.front() == '-')
            continue;
        arguments << quenvale::FromLocalPath(argument);
    }
    return arguments;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenvale"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quenvale"));
    QApplication::setApplicationVersion(QStringLiteral("1.3"));
    QApplication::setWindowIcon(quenvale::ApplicationIcon());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Cleans digital photographs: opens the browser in FOLDER (the working "
                       "folder when none is given), or the cleaning workbench on PICTURE."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("PICTURE|FOLDER"),
                                 QStringLiteral("A JPEG picture or a folder of pictures."),
                                 QStringLiteral("[PICTURE|FOLDER]"));
    parser.process(application);

    const quenvale::OpenTarget target = quenvale::TargetOf(PositionalArguments(argc, argv));
    switch (target.kind) {
    case quenvale::OpenTarget::Kind::Error:
        quenvale::ShowMessageBox(target.error);
        return 1;
    case quenvale::OpenTarget::Kind::Picture:
        return quenvale::RunWorkbenchOn(target.path);
    case quenvale::OpenTarget::Kind::Folder:
        // The browser starts in the working folder, as it always has. The folder
        // is entered by its own bytes: its name need not be valid UTF-8.
        if (::chdir(quenvale::LocalPath(target.path).c_str()) != 0) {
            quenvale::ShowMessageBox(quenvale::DisplayName(
                quenvale::FileErrorText(errno, quenvale::LocalPath(target.path))));
            return 1;
        }
        break;
    case quenvale::OpenTarget::Kind::None:
        break;
    }
    return quenvale::TheApp().InitInstance() ? application.exec() : 0;
}
