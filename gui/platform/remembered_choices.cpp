/*
 * Stores yes/no choices by key, opening the settings anew for each read or write, and ties check
 * boxes to them.
 */
#include "gui/platform/remembered_choices.h"

#include "gui/platform/settings.h"

#include <QCheckBox>

namespace quenvale {

bool RememberedChoice(const QString& key, bool fallback)
{
    return OpenSettings()->value(key, fallback).toBool();
}

void RememberChoice(const QString& key, bool value)
{
    OpenSettings()->setValue(key, value);
}

QCheckBox* MakeRememberedCheckBox(const QString& text, const QString& key, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setChecked(RememberedChoice(key, false));
    // Connected after setChecked, so restoring the tick writes nothing back. The lambda copies key
    // because it outlives this call.
    QObject::connect(box, &QCheckBox::toggled, box,
                     [key](bool checked) { RememberChoice(key, checked); });
    return box;
}

}  // namespace quenvale
