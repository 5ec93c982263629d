// Times the browser's loading of one folder: from the folder's selection in the
// tree to the last thumbnail, as the user waits for it. Prints pictures per
// second and the memory the loading took (resident peak over the start).
//
//   quenvale-load-bench FOLDER
#include "browser/browser_dlg.h"
#include "platform/app_events.h"
#include "common/messages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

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

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int messages = 0;
    quenvale::SetMessageHandler([&messages](const std::string&) { ++messages; });

    CBrowserDlg browser(80);
    quenvale::SetMainWindow(&browser);
    browser.m_ctlTree.DisplayTree();
    browser.m_bLayoutReady = true;
    const QString folder = QFile::decodeName(argv[1]);

    const long startKb = StatusKb("VmRSS");
    QElapsedTimer timer;
    timer.start();
    const bool selected = browser.m_ctlTree.SelectPath(folder);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const long peakKb = StatusKb("VmHWM");

    int ready = 0;
    qint64 thumbnailBytes = 0;
    for (const auto& item : browser.m_ctlPanel.m_items) {
        if (item->m_bThumbnailReady) {
            ++ready;
            thumbnailBytes += item->m_thumbnail.sizeInBytes();
        }
    }
    const int count = int(browser.m_ctlPanel.m_items.size());
    if (!selected || count == 0) {
        std::fprintf(stderr, "nothing loaded from %s\n", argv[1]);
        return 1;
    }
    std::printf("pictures %d thumbnails %d messages %d\n", count, ready, messages);
    std::printf("seconds %.3f pictures_per_second %.2f\n", seconds, count / seconds);
    std::printf("rss_start_kb %ld peak_kb %ld loading_kb %ld thumbnails_kb %lld\n", startKb,
                peakKb, peakKb - startKb, static_cast<long long>(thumbnailBytes / 1024));
    quenvale::SetMainWindow(nullptr);
    return 0;
}
