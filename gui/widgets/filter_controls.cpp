/*
 * Fills and updates the shared filter controls and answers questions about an operation from
 * kOperations, where a combo row is used directly as the index.
 */
#include "gui/widgets/filter_controls.h"

#include "core/clean/catalogue.h"

#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QString>

namespace quenvale {

void FillOperationCombo(QComboBox* combo)
{
    for (const OperationInfo& operation : kOperations)
        combo->addItem(QString::fromUtf8(operation.itemText));
}

void InitFilterSlider(QSlider* slider, QLabel* text, int maximum, int position)
{
    slider->setRange(0, maximum);
    slider->setValue(position);
    // The slider clamps position to its range but the text does not, so position must lie within 0
    // to maximum.
    ShowSliderValue(text, position);
}

void ShowSliderValue(QLabel* text, int position)
{
    text->setText(QString::number(position));
}

bool IsOperationIndex(int operation)
{
    return IsOperation(operation);
}

bool UsesSensibility(int operation)
{
    // The check must come first: a combo with nothing selected reports -1.
    return IsOperation(operation) && kOperations[operation].usesSliders;
}

bool UsesQuality(int operation)
{
    return IsOperation(operation) && kOperations[operation].readsQuality;
}

}  // namespace quenvale
