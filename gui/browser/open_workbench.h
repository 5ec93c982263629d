#pragma once
// Opening one picture of the catalogue in the cleaning workbench.
class CPictureItem;

namespace quenvale {

// Runs the workbench modally on item's file, with the item's size for both panes.
void OpenWorkbench(const CPictureItem& item);

}  // namespace quenvale
