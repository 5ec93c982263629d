// Opens the series dialog over three pictures, runs the series and saves a
// picture of the dialog as it looks then: quenvale-series-shot OUTPUT.png
// With --rename, the rename dialog over the same pictures, a template typed.
#include "gui/commands/rename_dlg.h"
#include "gui/commands/series_dlg.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool rename = argc == 3 && QByteArray(argv[1]) == "--rename";
    if (argc != 2 && !rename) {
        std::fprintf(stderr, "usage: quenvale-series-shot [--rename] OUTPUT.png\n");
        return 2;
    }
    if (rename) {
        CRenameDlg dialog;
        dialog.m_names = QStringList{"IMG_0001.jpg", "IMG_0002.JPG", "Beach day.jpeg"};
        dialog.show();
        dialog.m_editTemplate->setText(QStringLiteral("Trip 2002-03!"));
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        return dialog.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }
    QTemporaryDir folder;
    const QStringList photos{"Dune.jpg", "Shell.jpg", "ColorfulCups.jpg"};
    const QStringList names{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"};
    CSeriesDlg dialog;
    for (int i = 0; i < names.size(); ++i) {
        const QString path = folder.filePath(names[i]);
        if (!QFile::copy(QStringLiteral(QUENVALE_PHOTOS "/") + photos[i], path))
            return 1;
        dialog.m_names << names[i];
        dialog.m_paths << path;
    }
    QDir(folder.path()).mkdir(QStringLiteral("Cleaned"));
    dialog.m_strDirectory = folder.filePath(QStringLiteral("Cleaned/"));
    dialog.show();

    QEventLoop loop;
    QObject::connect(&dialog, &CSeriesDlg::seriesFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(300, &dialog, [&dialog] {
        dialog.findChild<QPushButton*>(QStringLiteral("control1020"))->click();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    // Let the last repaints land before the picture is taken.
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    if (!dialog.grab().save(QString::fromLocal8Bit(argv[1])))
        return 1;
    return dialog.IsRunning() ? 1 : 0;
}
