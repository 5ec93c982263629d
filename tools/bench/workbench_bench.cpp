// The workbench's speed on a 15-megapixel progressive photo and a baseline
// camera photo, every figure against one full decode of the same photo
// measured in the same run.
//
//     quenvale-workbench-bench [ROUNDS] [PHOTO...]
//
// Without photos: Flow.jpg, Wood.jpg and Flow written again as a baseline file.
//
// It measures, for each photo:
//   decode      one full decode of the photo (DecodePictureFile): the baseline;
//   first paint opening the workbench until the fitted original has painted
//               with something in it (the first look, or the full picture);
//   full ready  opening the workbench until both halves hold the full picture;
//   answer      during Start Clean of Median 3x3, the longest wait of an event
//               posted to the dialog every 5 ms from another thread;
//   frame       at 1600%, one step of panning or zooming with both panes
//               repainted at once (the longest and the median frame).
// It prints the best and the median of the rounds. Run it under Xvfb with the
// xcb platform for a real window:
//     xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb
//         build/bin/quenvale-workbench-bench  (one line)
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_writer.h"
#include "core/jpeg/picture_loading.h"
#include "core/thumbs/first_look.h"
#include "gui/platform/message_box.h"
#include "gui/workbench/clean_dlg.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QDir>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Best(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

double Worst(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * values.size()))];
}

double Milliseconds(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

double Since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        painted = painted || event->type() == QEvent::Paint;
        return false;
    }
};

const char* SourceName(int source)
{
    switch (source) {
    case int(quenvale::FirstLookSource::DcScan): return "the DC scan";
    case int(quenvale::FirstLookSource::Preview): return "a camera's preview";
    case int(quenvale::FirstLookSource::ScaledDecode): return "a reduced decode";
    default: return "none (the full decode)";
    }
}

int BenchPhoto(const QString& photo, int rounds)
{
    const std::string path = QFile::encodeName(photo).toStdString();

    std::vector<double> decode, firstPaint, fullReady, answer, frames, windowAlone;
    // What showing the window costs by itself: the same dialog on a tiny picture.
    const QString tiny = QDir::temp().filePath("quenvale-bench-tiny.jpg");
    {
        CBitmap grid;
        grid.Create(64, 64);
        std::memset(grid.Bits(), 90, grid.ByteCount());
        if (!CJpegWriter::WriteJpegFile(grid, 90, QFile::encodeName(tiny).toStdString()))
            qFatal("cannot write %s", qPrintable(tiny));
    }
    int width = 0, height = 0, source = -1;
    QSize pane;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        {
            CBitmap picture;
            timer.start();
            if (quenvale::DecodePictureFile(path, picture) != quenvale::DecodeStatus::Ok) {
                std::fprintf(stderr, "cannot decode %s\n", path.c_str());
                return 1;
            }
            decode.push_back(Milliseconds(timer));
            width = picture.Width();
            height = picture.Height();
        }

        {
            FirstPaint shown;
            timer.start();
            CCleanDlg small;
            small.m_strPath = tiny;
            small.resize(1400, 900);
            small.m_viewOriginal.viewport()->installEventFilter(&shown);
            small.show();
            while (!shown.painted)
                QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            windowAlone.push_back(Milliseconds(timer));
            small.reject();
        }

        FirstPaint painted;
        timer.start();
        CCleanDlg dialog;
        dialog.m_strPath = photo;
        dialog.m_strName = QFileInfo(photo).fileName();
        dialog.resize(1400, 900);
        dialog.m_viewOriginal.viewport()->installEventFilter(&painted);
        dialog.show();
        // The loops sleep until an event comes: a spinning loop would take a
        // core from the threads it waits for.
        // An empty pane painted before the picture is no first look: the
        // look is made beside the window and taken by the first paint that
        // finds it.
        while (!painted.painted || dialog.IsLoading()) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (painted.painted && dialog.FirstLookSourceShown() < 0 && dialog.IsLoading())
                painted.painted = false;
            if (painted.painted && dialog.FirstLookSourceShown() >= 0
                && firstPaint.size() == std::size_t(round))
                firstPaint.push_back(Milliseconds(timer));
        }
        source = dialog.FirstLookSourceShown();
        pane = dialog.m_viewCleaned.PaneSize();
        fullReady.push_back(Milliseconds(timer));
        if (firstPaint.size() == std::size_t(round))
            firstPaint.push_back(fullReady.back());
        if (!dialog.PictureLoaded()) {
            std::fprintf(stderr, "the workbench did not load %s\n", path.c_str());
            return 1;
        }

        // Start Clean of Median 3x3 while another thread posts every 5 ms.
        dialog.m_comboOperation->setCurrentIndex(4);
        std::atomic<bool> running{true};
        std::mutex lock;
        double longest = 0;
        std::thread poster([&] {
            while (running) {
                const auto posted = Clock::now();
                QMetaObject::invokeMethod(
                    &dialog,
                    [&, posted] {
                        std::lock_guard<std::mutex> guard(lock);
                        longest = std::max(longest, Since(posted));
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        dialog.OnStartClean();
        while (dialog.IsCleaning())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        running = false;
        poster.join();
        QApplication::processEvents();
        answer.push_back(longest);

        // At 1600%: pan in steps and zoom between 1200% and 1600%, painting at once.
        dialog.SetZoom(16.0);
        for (int step = 0; step < 60; ++step) {
            timer.start();
            if (step % 10 == 9)
                step % 20 == 9 ? dialog.OnZoomOut() : dialog.OnZoomIn();
            else
                dialog.ScrollTo(dialog.View().offsetX + 37, dialog.View().offsetY + 23);
            dialog.m_viewCleaned.PaintNow();
            dialog.m_viewOriginal.PaintNow();
            frames.push_back(Milliseconds(timer));
        }
        dialog.m_bChanged = false;
        dialog.reject();
    }

    const double base = Best(decode);
    const double baseMedian = Median(decode);
    std::printf("photo %s, %d x %d, %d rounds; milliseconds, best and median\n",
                qPrintable(photo), width, height, rounds);
    auto line = [&](const char* what, const std::vector<double>& values) {
        std::printf("  %-46s %8.1f %8.1f   ratio to one decode %6.3f %6.3f\n", what,
                    Best(values), Median(values), Best(values) / base,
                    Median(values) / baseMedian);
    };
    line("decode (the baseline)", decode);
    std::printf("  first look from %s, pane %d x %d device pixels\n", SourceName(source),
                pane.width(), pane.height());
    line("first paint, fitted (wanted <= 0.15)", firstPaint);
    line("full resolution ready (wanted <= 1.1)", fullReady);
    line("answer during Median 3x3 (wanted <= 50 ms)", answer);
    std::printf("  %-46s %8.1f %8.1f %8.1f   (wanted <= 16 ms; median, 90%%, longest of %zu)\n",
                "frame at 1600%, pan or zoom", Median(frames), Percentile(frames, 0.9),
                Worst(frames), frames.size());
    std::printf("  %-46s %8.1f %8.1f   ratio to one decode %6.3f %6.3f\n",
                "of which the window alone (a 64 x 64 picture)", Best(windowAlone),
                Median(windowAlone), Best(windowAlone) / base, Median(windowAlone) / baseMedian);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A run of this tool neither reads nor changes what a person's workbench remembers.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QStringList photos;
    for (int i = 2; i < argc; ++i)
        photos << QString::fromLocal8Bit(argv[i]);
    // The baseline photos here are small enough that the window alone costs
    // about a decode; Flow written again as a baseline file shows a reduced
    // decode's first look on a large picture.
    QTemporaryDir copies;
    if (photos.isEmpty()) {
        const QString flow = QStringLiteral(QUENVALE_PHOTOS "/Flow.jpg");
        photos << flow << QStringLiteral(QUENVALE_PHOTOS "/Wood.jpg");
        CBitmap picture;
        const QString baseline = copies.filePath("Flow-baseline.jpg");
        if (quenvale::DecodePictureFile(QFile::encodeName(flow).toStdString(), picture)
                == quenvale::DecodeStatus::Ok
            && CJpegWriter::WriteJpegFile(picture, 95, QFile::encodeName(baseline).toStdString()))
            photos << baseline;
    }
    for (const QString& photo : photos)
        if (const int failed = BenchPhoto(photo, rounds))
            return failed;
    return 0;
}
