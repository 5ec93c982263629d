// Opens the real workbench on a photo, as a person would use it, and writes
// what the screen shows of it to a PNG.
//
//     quenvale-workbench-demo PHOTO OUTPUT.png [OPTIONS]
//       --maximised        fill the screen
//       --operation N      run Start Clean with operation N and wait for it
//       --show-changes     tick "Show changes"
//       --next-change K    press "Next change" K times
//       --zoom PERCENT     zoom the panes (after the steps above)
//       --difference       tick "Difference"
//       --choose N         choose operation N without running it
//       --smallest         the window at its smallest size
//       --tooltip ID       show the tooltip of control ID; the shot then takes
//                          the screen around the window, where the tip lies
//       --first-look       take the shot at the first paint, while the full
//                          picture is still being decoded
#include "core/clean/catalogue.h"
#include "tools/screenshots/settle.h"
#include "core/view/picture_changes.h"
#include "gui/platform/message_box.h"
#include "gui/workbench/clean_dlg.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QToolTip>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

class PaintSeen : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        painted = painted || event->type() == QEvent::Paint;
        return false;
    }
};

bool WaitFor(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer wait;
    wait.start();
    while (!condition() && wait.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

}  // namespace

using quenvale::screenshots::Settle;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName("Quenvale");
    // A run of this tool neither reads nor changes what a person's workbench remembers.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s PHOTO OUTPUT.png [--maximised] [--operation N] "
                     "[--show-changes] [--next-change K] [--zoom PERCENT] [--difference] "
                     "[--choose N] [--smallest] [--tooltip ID] [--first-look]\n",
                     argv[0]);
        return 2;
    }
    bool maximised = false, showChanges = false, difference = false, smallest = false,
         firstLook = false;
    int operation = -1, nextChanges = 0, chosen = -1, tooltip = 0;
    double zoom = 0;
    for (int i = 3; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--maximised"))
            maximised = true;
        else if (!std::strcmp(argv[i], "--show-changes"))
            showChanges = true;
        else if (!std::strcmp(argv[i], "--difference"))
            difference = true;
        else if (!std::strcmp(argv[i], "--smallest"))
            smallest = true;
        else if (!std::strcmp(argv[i], "--first-look"))
            firstLook = true;
        else if (!std::strcmp(argv[i], "--choose") && hasValue)
            chosen = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--tooltip") && hasValue)
            tooltip = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--operation") && hasValue)
            operation = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--next-change") && hasValue)
            nextChanges = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--zoom") && hasValue)
            zoom = std::atof(argv[++i]) / 100.0;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (operation >= quenvale::kOperationCount || chosen >= quenvale::kOperationCount) {
        std::fprintf(stderr, "operation must be 0..%d\n", quenvale::kOperationCount - 1);
        return 2;
    }

    const QString photo = QString::fromLocal8Bit(argv[1]);
    CCleanDlg dialog;
    dialog.m_strPath = photo;
    dialog.m_strName = QFileInfo(photo).fileName();
    PaintSeen seen;
    dialog.m_viewOriginal.viewport()->installEventFilter(&seen);
    if (maximised) {
        dialog.showMaximized();
        // Without a window manager nothing maximises: take the screen by hand.
        Settle(300);
        const QRect screen = dialog.screen()->availableGeometry();
        if (dialog.frameGeometry().width() < screen.width() * 9 / 10)
            dialog.setGeometry(screen);
    } else {
        dialog.show();
        if (smallest)
            dialog.resize(dialog.minimumSize());
    }
    dialog.activateWindow();
    if (firstLook) {
        WaitFor([&] { return seen.painted; }, 20000);
        QApplication::processEvents();
        const bool loading = dialog.IsLoading();
        const QPixmap shot = dialog.screen()->grabWindow(dialog.winId());
        std::printf("first look from source %d, %s\n", dialog.FirstLookSourceShown(),
                    loading ? "taken while the full picture was decoding"
                            : "the full picture had already come");
        if (!shot.save(QString::fromLocal8Bit(argv[2]))) {
            std::fprintf(stderr, "could not write %s\n", argv[2]);
            return 1;
        }
        std::printf("wrote %s (%dx%d)\n", argv[2], shot.width(), shot.height());
        WaitFor([&] { return !dialog.IsLoading(); }, 20000);
        return 0;
    }
    if (!WaitFor([&] { return !dialog.IsLoading(); }, 20000) || !dialog.PictureLoaded()) {
        std::fprintf(stderr, "the picture did not load\n");
        return 1;
    }
    if (operation >= 0) {
        dialog.m_comboOperation->setCurrentIndex(operation);
        std::printf("Start Clean: %s on %s\n", quenvale::kOperations[operation].itemText,
                    qPrintable(dialog.m_strName));
        dialog.OnStartClean();
        WaitFor([&] { return !dialog.IsCleaning(); }, 60000);
        std::printf("status line: \"%s\"\n", qPrintable(dialog.m_textStatus->text()));
    }
    if (showChanges)
        dialog.m_checkShowChanges->setChecked(true);
    if (difference)
        dialog.m_checkShowDifference->setChecked(true);
    for (int i = 0; i < nextChanges; ++i)
        dialog.OnNextChange();
    if (zoom > 0)
        dialog.SetZoom(zoom);
    if (chosen >= 0)
        dialog.m_comboOperation->setCurrentIndex(chosen);
    std::printf("view: %s\n", qPrintable(dialog.ViewStatusText()));
    QWidget* tipped = tooltip ? dialog.Control(tooltip) : nullptr;
    if (tipped) {
        QToolTip::showText(tipped->mapToGlobal(QPoint(tipped->width() / 2, tipped->height())),
                           tipped->toolTip(), tipped);
        std::printf("tooltip: %s\n", qPrintable(tipped->toolTip()));
    }

    // Let the last paints reach the server before reading the window back.
    Settle(700);
    const QRect frame = dialog.frameGeometry();
    const QPixmap shot =
        tipped ? dialog.screen()->grabWindow(0, frame.x(), frame.y(), frame.width() + 300,
                                             frame.height() + 60)
               : dialog.screen()->grabWindow(dialog.winId());
    if (!shot.save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "could not write %s\n", argv[2]);
        return 1;
    }
    std::printf("wrote %s (%dx%d)\n", argv[2], shot.width(), shot.height());
    return 0;
}
