/*
 * Keeps yes/no choices between runs in the user's QSettings store. Each read or write opens a
 * short-lived settings object, and a check box made here loads its key once and stores every later
 * toggle.
 */
#include "platform/remembered_choices.h"

#include <QCheckBox>
#include <QSettings>

namespace quenvale {
namespace {

QSettings Settings()
{
    return QSettings(QStringLiteral("Quenvale"), QStringLiteral("Quenvale"));
}

}  // namespace

bool RememberedChoice(const QString& key, bool fallback)
{
    return Settings().value(key, fallback).toBool();
}

void RememberChoice(const QString& key, bool value)
{
    Settings().setValue(key, value);
}

QCheckBox* MakeRememberedCheckBox(const QString& text, const QString& key, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    // Set before connecting, so that loading the value does not write it back.
    box->setChecked(RememberedChoice(key, false));
    QObject::connect(box, &QCheckBox::toggled, box,
                     [key](bool checked) { RememberChoice(key, checked); });
    return box;
}

}  // namespace quenvale
