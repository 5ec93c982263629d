// Opens the real workbench on a photo, runs Start Clean with an operation and
// writes what the screen shows of the dialog to a PNG. While the operation
// runs it also reads the progress bar back from the screen a few times, to
// show that the bar really moves on the display and not only in memory.
//
//     quenvale-workbench-demo PHOTO OPERATION OUTPUT.png
#include "filters/catalogue.h"
#include "platform/app_events.h"
#include "platform/message_box.h"
#include "res/dialog_templates.h"
#include "workbench/clean_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

// Counts the dark blue pixels of the bar as the screen shows them.
int BluePixelsOnScreen(const CCleanDlg& dialog)
{
    const QWidget& bar = dialog.m_progress;
    const QPoint origin = bar.mapTo(&dialog, QPoint(0, 0));
    const QImage shot = dialog.screen()
                            ->grabWindow(dialog.winId(), origin.x(), origin.y(), bar.width(),
                                         bar.height())
                            .toImage();
    int blue = 0;
    for (int x = 0; x < shot.width(); ++x)
        blue += shot.pixelColor(x, shot.height() / 2) == QColor(0, 0, 127);
    return blue;
}

// Samples the screen at about every fifth of the operation.
class ScreenSampler : public QObject {
public:
    explicit ScreenSampler(CCleanDlg& dialog) : m_dialog(dialog) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == quenvale::kShowProgressEvent) {
            const float fraction = static_cast<quenvale::ShowProgressEvent*>(event)->Fraction();
            if (fraction >= m_next) {
                std::printf("  reported %.2f: %d blue pixels of the bar on the screen\n",
                            fraction, BluePixelsOnScreen(m_dialog));
                m_next += 0.2f;
            }
        }
        return false;
    }

private:
    CCleanDlg& m_dialog;
    float m_next = 0.1f;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName("Quenvale");
    quenvale::RouteCoreMessagesToBoxes();
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PHOTO OPERATION(0-6) OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QString photo = QString::fromLocal8Bit(argv[1]);
    const int operation = std::atoi(argv[2]);
    if (operation < 0 || operation >= quenvale::kOperationCount) {
        std::fprintf(stderr, "operation must be 0..6\n");
        return 2;
    }

    CCleanDlg dialog;
    dialog.m_strPath = photo;
    dialog.m_strName = QFileInfo(photo).fileName();
    dialog.show();
    dialog.activateWindow();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 1500 && QApplication::activeWindow() != &dialog)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (QApplication::activeWindow() != &dialog)
        std::printf("warning: the workbench did not become the active window\n");

    // Show the middle of the picture, as a user who panned there would see it.
    for (CPhotoView* view : {&dialog.m_viewOriginal, &dialog.m_viewCleaned}) {
        view->m_nOffsetX = std::max(0, view->MaxOffsetX() / 2);
        view->m_nOffsetY = std::max(0, view->MaxOffsetY() / 2);
        view->repaint();
    }
    dialog.m_comboOperation->setCurrentIndex(operation);
    ScreenSampler sampler(dialog);
    dialog.installEventFilter(&sampler);
    std::printf("Start Clean: %s on %s\n", quenvale::kOperations[operation].itemText,
                qPrintable(dialog.m_strName));
    dialog.OnStartClean();
    dialog.removeEventFilter(&sampler);
    std::printf("status line: \"%s\"\n", qPrintable(dialog.m_textStatus->text()));

    // Let the last paints reach the server before reading the window back.
    wait.restart();
    while (wait.elapsed() < 500)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const QPixmap shot = dialog.screen()->grabWindow(dialog.winId());
    if (!shot.save(QString::fromLocal8Bit(argv[3]))) {
        std::fprintf(stderr, "could not write %s\n", argv[3]);
        return 1;
    }
    std::printf("wrote %s (%dx%d)\n", argv[3], shot.width(), shot.height());
    return 0;
}
