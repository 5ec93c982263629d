#pragma once
// The defects operation in the workbench and the series dialog: offered only
// for photos whose camera has a map, and given that map when it runs.
#include "core/clean/catalogue.h"

#include <QStringList>

#include <filesystem>

class QComboBox;

namespace quenvale {

namespace defects {
struct DefectMap;
}

// Enables the combo's operations that clean with a defect map when one of the
// photos' cameras has a map in the data folder, and disables them otherwise.
// A disabled one that was chosen gives way to the default operation.
void OfferDefectOperation(QComboBox* combo, const QStringList& photoPaths);

// For an operation that cleans with a defect map: the photo's checked map into
// map and arguments; on a refusal shows it in a message box and returns false.
bool DefectMapForOperation(int operation, const QString& photoPath, int width, int height,
                           defects::DefectMap& map, OperationArguments& arguments);

}  // namespace quenvale
