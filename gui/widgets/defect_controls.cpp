/*
 * Ties the combo rows that need a defect map to the maps on disk. Row numbers double as indexes
 * into kOperations, so the combo must be filled in that order before OfferDefectOperation runs.
 * The second function loads the map for one photo and reports a refusal itself, leaving its caller
 * only the yes or no.
 */
#include "gui/widgets/defect_controls.h"

#include "core/clean/defect_photos.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"

#include <QComboBox>
#include <QStandardItemModel>

#include <filesystem>
#include <system_error>

namespace quenvale {

void OfferDefectOperation(QComboBox* combo, const QStringList& photoPaths)
{
    // Without any map in the data folder no photo's camera needs to be read:
    // a series of thousands opens at once.
    bool anyMap = false;
    std::error_code ec;
    const std::filesystem::path folder = defects::DefectsFolder();
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
        // The error code overloads keep a folder that cannot be read from throwing: the loop just
        // ends, and no map counts as found.
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->path().extension() == ".txt") {
                anyMap = true;
                break;
            }
        }
    }
    bool mapExists = false;
    for (const QString& path : anyMap ? photoPaths : QStringList()) {
        if (defects::CameraMapExists(LocalPath(path))) {
            mapExists = true;
            break;
        }
    }
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    // A combo's default model passes this cast; with another kind of model the entries stay as
    // they were.
    if (!model)
        return;
    for (int i = 0; i < kOperationCount && i < combo->count(); ++i) {
        if (!kOperations[i].needsDefectMap)
            continue;
        if (QStandardItem* item = model->item(i)) {
            item->setEnabled(mapExists);
            item->setToolTip(mapExists ? QString()
                                       : QStringLiteral("Learn the camera's defects first: "
                                                        "Learn Camera Defects... in the browser"));
        }
        // Disabling an item does not deselect it, so a current row without a map has to be moved
        // off explicitly.
        if (!mapExists && combo->currentIndex() == i)
            combo->setCurrentIndex(kDefaultOperation);
    }
}

bool DefectMapForOperation(int operation, const QString& photoPath, int width, int height,
                           defects::DefectMap& map, OperationArguments& arguments)
{
    const Outcome provided =
        defects::ProvideDefectMap(operation, LocalPath(photoPath), {}, width, height, map, arguments);
    if (!provided)
        ShowMessageBox(QString::fromStdString(provided.Text()));
    return provided.Ok();
}

}  // namespace quenvale
