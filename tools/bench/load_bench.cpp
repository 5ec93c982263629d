// Times the browser's loading of one folder as a person sees it: the window
// up, the first screenful of thumbnails painted, every thumbnail in, how late
// the GUI thread answers a timer meanwhile (which a busy machine lengthens)
// and the most processor time one event took on the GUI thread (which it does
// not). Prints the memory the loading took. The thumbnail cache is the one
// XDG_CACHE_HOME names.
//
//   quenvale-load-bench FOLDER
#include "gui/browser/browser_dlg.h"
#include "gui/platform/app_events.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::int64_t ThreadCpuNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Records the longest stretch of processor time a single event took.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (++m_nDepth > 1) {
            const bool handled = QApplication::notify(receiver, event);
            --m_nDepth;
            return handled;
        }
        const std::int64_t start = ThreadCpuNs();
        const bool handled = QApplication::notify(receiver, event);
        if (m_bMeasuring)
            m_nLongestNs = std::max(m_nLongestNs, ThreadCpuNs() - start);
        --m_nDepth;
        return handled;
    }
    bool m_bMeasuring = false;
    std::int64_t m_nLongestNs = 0;

private:
    int m_nDepth = 0;
};

// A field of /proc/self/status in kB (VmRSS, VmHWM), or -1.
long StatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').front().toLong();
    }
    return -1;
}

bool ScreenfulLoaded(const CThumbPanel& panel)
{
    const quenvale::PanelView view = panel.View();
    for (int i = view.first; i < view.end; ++i) {
        if (!panel.m_items[std::size_t(i)]->m_bLoaded)
            return false;
    }
    return view.end > view.first;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    QElapsedTimer sinceStart;
    sinceStart.start();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    int messages = 0;
    quenvale::SetMessageBoxHandler([&messages](const QString&, quenvale::MessageButtons) {
        ++messages;
        return quenvale::MessageAnswer::Ok;
    });

    CBrowserDlg browser(80);
    quenvale::SetMainWindow(&browser);
    browser.m_ctlTree.DisplayTree();
    browser.m_bLayoutReady = true;
    browser.resize(1280, 900);
    browser.show();
    const QString folder = quenvale::FromLocalPath(argv[1]);
    CThumbPanel& panel = browser.m_ctlPanel;

    const long startKb = StatusKb("VmRSS");
    QEventLoop loop;
    double screenSeconds = -1;
    QElapsedTimer timer;
    QObject::connect(&panel, &CThumbPanel::ThumbnailArrived, &loop, [&] {
        if (screenSeconds < 0 && ScreenfulLoaded(panel)) {
            panel.repaint();  // the screenful painted, as the person sees it
            screenSeconds = double(timer.nsecsElapsed()) / 1e9;
        }
        if (panel.IsLoaded())
            loop.quit();
    });
    // The GUI thread's answer: the largest lateness of a 5 ms timer.
    QElapsedTimer tick;
    qint64 worstLateNs = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        worstLateNs = std::max(worstLateNs, tick.nsecsElapsed() - 5'000'000);
        tick.restart();
    });

    timer.start();
    const bool selected = browser.m_ctlTree.SelectPath(folder);
    const double listedSeconds = double(timer.nsecsElapsed()) / 1e9;
    const double windowSeconds = double(sinceStart.nsecsElapsed()) / 1e9;
    tick.start();
    ticker.start();
    application.m_bMeasuring = true;
    if (selected && !panel.IsLoaded())
        loop.exec();
    ticker.stop();
    application.m_bMeasuring = false;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const long peakKb = StatusKb("VmHWM");

    int ready = 0;
    int broken = 0;
    qint64 thumbnailBytes = 0;
    for (const auto& item : panel.m_items) {
        if (item->m_bThumbnailReady) {
            ++ready;
            thumbnailBytes += item->m_thumbnail.sizeInBytes();
        }
        broken += item->IsBroken() ? 1 : 0;
    }
    const int count = int(panel.m_items.size());
    if (!selected || count == 0) {
        std::fprintf(stderr, "nothing loaded from %s\n", argv[1]);
        return 1;
    }
    std::printf("pictures %d thumbnails %d broken %d messages %d\n", count, ready, broken,
                messages);
    std::printf("window_up_s %.3f listed_s %.3f first_screen_s %.3f all_s %.3f "
                "pictures_per_second %.1f\n",
                windowSeconds, listedSeconds, screenSeconds, seconds, count / seconds);
    std::printf("gui_worst_late_ms %.1f gui_longest_event_cpu_ms %.1f\n",
                double(worstLateNs) / 1e6, double(application.m_nLongestNs) / 1e6);
    std::printf("rss_start_kb %ld peak_kb %ld loading_kb %ld thumbnails_kb %lld\n", startKb,
                peakKb, peakKb - startKb, static_cast<long long>(thumbnailBytes / 1024));
    quenvale::SetMainWindow(nullptr);
    return 0;
}
