// Times a series run in the series dialog, as a user starts it:
//     quenvale-series-bench DIRECTORY INPUT...
// cleans the INPUTs with the default settings into DIRECTORY and prints the
// time and the pictures per second. Run it through bench-series.sh, which
// measures the command-line cleaner on the same files beside it.
#include "gui/commands/series_dlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: quenvale-series-bench DIRECTORY INPUT...\n");
        return 2;
    }
    CSeriesDlg dialog;
    dialog.m_strDirectory = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        dialog.m_paths << path;
        dialog.m_names << QFileInfo(path).fileName();
    }
    dialog.show();

    QEventLoop loop;
    QObject::connect(&dialog, &CSeriesDlg::seriesFinished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    dialog.findChild<QPushButton*>(QStringLiteral("control1020"))->click();
    loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    const QStringList log = dialog.m_editLog->toPlainText().split(QLatin1Char('\n'));
    std::printf("%s\n", qPrintable(log.last()));
    std::printf("dialog: %d pictures in %.2f s, %.2f pictures/s\n", int(dialog.m_paths.size()),
                seconds, double(dialog.m_paths.size()) / seconds);
    return log.last().contains(QLatin1String(" 0 failed")) ? 0 : 1;
}
