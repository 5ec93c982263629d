#pragma once
// The catalogue of the current folder, held by the thumbnail panel and read by
// the browser's commands: the items in listing order, and the names and paths
// of the last listing (entry i of each describes the same file).
#include "gui/catalogue/picture_item.h"

#include <QStringList>

#include <memory>
#include <vector>

class CPictureCatalogue {
public:
    std::vector<std::unique_ptr<CPictureItem>> m_items;
    QStringList m_names;
    QStringList m_paths;
};
