// Opens the real workbench on one picture, offscreen, until both panes have
// painted, and prints the picture's size, the seconds that took and what the
// person was told; for the figures of big photos (see big-photos.sh).
//
//     QT_QPA_PLATFORM=offscreen quenvale-open-bench PHOTO
#include "gui/platform/app_events.h"
#include "gui/platform/message_box.h"
#include "gui/workbench/clean_dlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quenvale-open-bench PHOTO\n");
        return 2;
    }
    QString told;
    quenvale::SetMessageBoxHandler([&told](const QString& text, quenvale::MessageButtons) {
        told += text;
        return quenvale::MessageAnswer::Ok;
    });
    const QString photo = QString::fromLocal8Bit(argv[1]);
    QElapsedTimer timer;
    timer.start();
    PaintCounter original, cleaned;
    CCleanDlg dialog;
    dialog.m_strPath = photo;
    dialog.m_strName = QFileInfo(photo).fileName();
    dialog.m_viewOriginal.installEventFilter(&original);
    dialog.m_viewCleaned.installEventFilter(&cleaned);
    dialog.show();
    while ((original.paints == 0 || cleaned.paints == 0) && told.isEmpty())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%s %s %d x %d %.2f s%s%s\n", qPrintable(QFileInfo(photo).fileName()),
                dialog.PictureLoaded() ? "opened" : "refused", dialog.m_cleaner.m_nWidth,
                dialog.m_cleaner.m_nHeight, seconds, told.isEmpty() ? "" : ": ",
                qPrintable(told));
    return dialog.PictureLoaded() ? 0 : 1;
}
