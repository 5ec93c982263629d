#pragma once
// Choices a person makes in a dialog and expects to find again next time,
// kept in the settings file of platform/settings.h.
#include <QString>

class QCheckBox;
class QWidget;

namespace quenvale {

bool RememberedChoice(const QString& key, bool fallback);
void RememberChoice(const QString& key, bool value);

// A check box that starts as it was left and remembers each change under key.
QCheckBox* MakeRememberedCheckBox(const QString& text, const QString& key, QWidget* parent);

}  // namespace quenvale
