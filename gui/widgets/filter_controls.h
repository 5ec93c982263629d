#pragma once
// The filter settings controls that the workbench and the series dialog
// share: the operation combo box, and the sensibility and quality sliders
// with the value text beside each.
class QComboBox;
class QLabel;
class QSlider;

namespace quenvale {

// Adds the item text of every operation, in catalogue order.
void FillOperationCombo(QComboBox* combo);

// Gives slider the range 0 to maximum and moves it to position; text shows
// the position.
void InitFilterSlider(QSlider* slider, QLabel* text, int maximum, int position);

// The value text beside a slider, following the slider.
void ShowSliderValue(QLabel* text, int position);

// Whether operation, a combo box index, is an operation at all.
bool IsOperationIndex(int operation);

// Whether operation reads the sensibility slider: only the counting cleaners do.
bool UsesSensibility(int operation);

// Whether operation reads the quality slider: only the purple fringing cleaner does.
bool UsesQuality(int operation);

}  // namespace quenvale
