#pragma once
// The application icon (icon 128), drawn rather than shipped as a file.
#include <QIcon>

namespace quenvale {
QIcon ApplicationIcon();
}
