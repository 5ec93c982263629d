/*
 * Turns the browser's selection into two lists of names and paths, refusing with a message before
 * the first append, so that the caller's lists are untouched when the result is false.
 */
#include "gui/commands/selected_pictures.h"

#include "gui/catalogue/picture_catalogue.h"
#include "gui/platform/message_box.h"

namespace quenvale {

bool CollectSelectedPictures(const CPictureCatalogue& catalogue, QStringList& names,
                             QStringList& paths)
{
    if (catalogue.m_names.isEmpty()) {
        ShowMessageBox(QStringLiteral("No picture was displayed."));
        return false;
    }
    bool anySelected = false;
    for (const auto& item : catalogue.m_items)
        anySelected = anySelected || item->m_bSelected;
    if (!anySelected) {
        ShowMessageBox(QStringLiteral("No picture was selected."));
        return false;
    }
    for (const auto& item : catalogue.m_items) {
        if (!item->m_bSelected)
            continue;
        // The same index in both lists stays the same picture when they start equally long.
        names.append(item->m_strName);
        paths.append(item->m_strPath);
    }
    return true;
}

}  // namespace quenvale
