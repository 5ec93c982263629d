/*
 * Keeps the main window in a guarded pointer and delivers status and progress events straight to
 * their receivers. The pointer turns null when the window is destroyed, so a later SendStatus does
 * nothing.
 */
#include "gui/platform/app_events.h"

#include "gui/platform/vector_state.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace quenvale {
namespace {
QPointer<QWidget>& MainWindowPointer()
{
    static QPointer<QWidget> window;
    return window;
}
}  // namespace

void SetMainWindow(QWidget* window) { MainWindowPointer() = window; }

QWidget* MainWindow() { return MainWindowPointer().data(); }

void SendStatus(const QString& text)
{
    if (QWidget* window = MainWindow()) {
        ShowStatusEvent event(text);
        // sendEvent returns after the event was handled, so the event can live on the stack.
        QCoreApplication::sendEvent(window, &event);
    }
}

void SendProgress(float fraction)
{
    if (QWidget* window = QApplication::activeWindow()) {
        ShowProgressEvent event(fraction);
        QCoreApplication::sendEvent(window, &event);
    }
}

ProgressCallback ProgressToActiveWindow()
{
    return [](float fraction) {
        SendProgress(fraction);
        // The receiver may have painted; the kernel that reported goes on next.
        ClearUpperVectorState();
    };
}

}  // namespace quenvale
