#pragma once
// The two synchronous messages of the program: a status text for the main
// window's status line, and the fraction done of a running operation for the
// active window. Both are sent (not posted), so the receiver repaints while
// the sender is still busy.
#include "core/base/progress_callback.h"

#include <QEvent>
#include <QString>

class QWidget;

namespace quenvale {

inline constexpr QEvent::Type kShowStatusEvent = QEvent::Type(QEvent::User + 100);
inline constexpr QEvent::Type kShowProgressEvent = QEvent::Type(QEvent::User + 101);

class ShowStatusEvent : public QEvent {
public:
    explicit ShowStatusEvent(QString text) : QEvent(kShowStatusEvent), m_text(std::move(text)) {}
    const QString& Text() const { return m_text; }

private:
    QString m_text;
};

class ShowProgressEvent : public QEvent {
public:
    explicit ShowProgressEvent(float fraction) : QEvent(kShowProgressEvent), m_fraction(fraction) {}
    float Fraction() const { return m_fraction; }

private:
    float m_fraction;
};

// The window that receives status texts (the browser window).
void SetMainWindow(QWidget* window);
QWidget* MainWindow();

// Sends text to the main window, if there is one.
void SendStatus(const QString& text);
// Sends fraction to the active window, if there is one.
void SendProgress(float fraction);
// A progress callback for the core's operations that calls SendProgress.
ProgressCallback ProgressToActiveWindow();

}  // namespace quenvale
