#pragma once
// Lets the window paint and its workers report for a while before a shot.
#include <QEventLoop>
#include <QTimer>

namespace quenvale::screenshots {

inline void Settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace quenvale::screenshots
