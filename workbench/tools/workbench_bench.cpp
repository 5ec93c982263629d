// How much the workbench adds to the core it drives, on a 15-megapixel photo.
//
//     quenvale-workbench-bench [PHOTO] [ROUNDS]
//
// Each round measures, in the same process:
//   core  two decodes of the photo (DecodePictureFile twice), and the hot pixel
//         cleaner with the default arguments (19, 10) on a loaded pair;
//   GUI   opening the workbench (construction, both loads, showing it) until
//         both panes have painted, and Start Clean with the default operation,
//         its progress bar repaints and the repaint of the cleaned pane.
// It prints the best and the median of the rounds, and the GUI's times as
// ratios to the core's; on a busy machine the best is the steadier figure.
// Run it under Xvfb with the xcb platform for a real window, or offscreen:
//     xvfb-run -a -s "-screen 0 1280x900x24" env QT_QPA_PLATFORM=xcb quenvale-workbench-bench
#include "filters/catalogue.h"
#include "photo/bitmap.h"
#include "photo/picture_loading.h"
#include "photo/pixel_cleaner.h"
#include "platform/message_box.h"
#include "workbench/clean_dlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <vector>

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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Best(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

double Milliseconds(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    quenvale::RouteCoreMessagesToBoxes();
    const QString photo =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUENVALE_PHOTOS "/Flow.jpg");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string path = QFile::encodeName(photo).toStdString();

    std::vector<double> decode2, hot, open, clean;
    int width = 0, height = 0, barPaints = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        {
            CBitmap first, second;
            timer.start();
            const bool ok = quenvale::DecodePictureFile(path, first) == quenvale::DecodeStatus::Ok
                            && quenvale::DecodePictureFile(path, second)
                                   == quenvale::DecodeStatus::Ok;
            decode2.push_back(Milliseconds(timer));
            if (!ok) {
                std::fprintf(stderr, "cannot decode %s\n", path.c_str());
                return 1;
            }
            width = first.Width();
            height = first.Height();
        }
        {
            CPixelCleaner pair;
            pair.LoadPhoto(path, CPixelCleaner::SLOT_ORIGINAL);
            pair.LoadPhoto(path, CPixelCleaner::SLOT_WORKING);
            timer.start();
            pair.CleanHotPixels(quenvale::kSensibilityMax - quenvale::kDefaultSensibility,
                                quenvale::kQualityMax - quenvale::kDefaultQuality);
            hot.push_back(Milliseconds(timer));
        }
        {
            PaintCounter original, cleaned, bar;
            timer.start();
            CCleanDlg dialog;
            dialog.m_strPath = photo;
            dialog.m_strName = QFileInfo(photo).fileName();
            dialog.m_viewOriginal.installEventFilter(&original);
            dialog.m_viewCleaned.installEventFilter(&cleaned);
            dialog.show();
            while (original.paints == 0 || cleaned.paints == 0)
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            open.push_back(Milliseconds(timer));

            dialog.activateWindow();
            QElapsedTimer wait;
            wait.start();
            while (QApplication::activeWindow() != &dialog && wait.elapsed() < 2000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            if (QApplication::activeWindow() != &dialog)
                std::fprintf(stderr, "warning: the workbench is not the active window\n");

            dialog.m_progress.installEventFilter(&bar);
            timer.start();
            dialog.OnStartClean();
            clean.push_back(Milliseconds(timer));
            barPaints = bar.paints;
            dialog.reject();
        }
    }

    std::printf("photo %s, %d x %d, %d rounds; best and median in ms\n", qPrintable(photo),
                width, height, rounds);
    auto line = [](const char* what, const std::vector<double>& values) {
        std::printf("  %-34s %8.1f %8.1f\n", what, Best(values), Median(values));
    };
    line("core: two decodes", decode2);
    line("core: hot pixels (19, 10)", hot);
    line("GUI:  open until both panes painted", open);
    line("GUI:  Start Clean with its repaints", clean);
    std::printf("ratios (best, median):\n");
    std::printf("  open / two decodes           %6.3f %6.3f\n", Best(open) / Best(decode2),
                Median(open) / Median(decode2));
    std::printf("  Start Clean / hot pixels     %6.3f %6.3f   (%d bar repaints)\n",
                Best(clean) / Best(hot), Median(clean) / Median(hot), barPaints);
    return 0;
}
