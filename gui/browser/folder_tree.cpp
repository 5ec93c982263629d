/*
 * Shows the folders of the file system as a tree that reads a level from disk when it is expanded
 * and drops it when it is collapsed. An item stores its folder's name under Qt::UserRole, and a
 * full path comes from joining those names from the root down. A folder that is not read yet holds
 * one empty child, so that Qt draws an expander for it. Selecting a path relies on that same
 * expansion, and DisplayTree must have inserted the root item first.
 */
#include "gui/browser/folder_tree.h"

#include "core/base/paths.h"
#include "core/thumbs/folder_listing.h"
#include "gui/platform/local_path.h"
#include "gui/platform/wait_cursor.h"

#include <QFile>
#include <QFileIconProvider>
#include <QHeaderView>

namespace {


const QString kRoot = QStringLiteral("/");

}  // namespace

CFolderTree::CFolderTree(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    // A stretched last section would override ResizeToContents, and long or deeply nested names
    // would be cut at the view's edge instead of giving a horizontal scroll bar.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    QFileIconProvider icons;
    m_driveIcon = QIcon::fromTheme(QStringLiteral("drive-harddisk"),
                                   icons.icon(QFileIconProvider::Drive));
    m_folderIcon = QIcon::fromTheme(QStringLiteral("folder"),
                                    icons.icon(QFileIconProvider::Folder));
    // The selected folder shows the open folder, where the theme has one.
    const QIcon open = QIcon::fromTheme(QStringLiteral("folder-open"));
    if (!open.isNull()) {
        for (const QSize& size : m_folderIcon.availableSizes())
            m_folderIcon.addPixmap(open.pixmap(size), QIcon::Selected);
    }
    connect(this, &QTreeWidget::itemExpanded, this, &CFolderTree::OnItemExpanded);
    connect(this, &QTreeWidget::itemCollapsed, this, &CFolderTree::OnItemCollapsed);
}

bool CFolderTree::DisplayTree()
{
    clear();
    QTreeWidgetItem* root = InsertPathItem(nullptr, kRoot);
    if (!root)
        return false;
    if (quenvale::HasSubfolders("/"))
        AddPlaceholder(root);
    return true;
}

QTreeWidgetItem* CFolderTree::InsertPathItem(QTreeWidgetItem* parent, const QString& path)
{
    auto* item = new QTreeWidgetItem;
    // The name's own bytes (escaped where they are not UTF-8) make the path;
    // the text only shows it.
    const QString name = parent ? GetDisplayName(path) : path;
    item->setData(0, Qt::UserRole, name);
    item->setText(0, quenvale::DisplayName(name));
    item->setIcon(0, parent ? m_folderIcon : m_driveIcon);
    if (parent)
        parent->addChild(item);
    else
        addTopLevelItem(item);
    return item;
}

QString CFolderTree::GetDisplayName(const QString& path)
{
    QString trimmed = path;
    // The length test keeps "/" whole. "/home/ann/" loses its final slash, the last slash left is
    // at index 5, and mid(6) gives "ann".
    if (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const int slash = int(trimmed.lastIndexOf(QLatin1Char('/')));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

void CFolderTree::AddPlaceholder(QTreeWidgetItem* parent)
{
    parent->addChild(new QTreeWidgetItem);
}

bool CFolderTree::IsPlaceholder(const QTreeWidgetItem* item)
{
    return item && item->text(0).isEmpty() && item->childCount() == 0;
}

void CFolderTree::DeleteChildren(QTreeWidgetItem* item)
{
    const QList<QTreeWidgetItem*> children = item->takeChildren();
    qDeleteAll(children);
}

void CFolderTree::FillChildren(QTreeWidgetItem* parent, const QString& path)
{
    const std::vector<std::string> names = quenvale::ListSubfolderNames(quenvale::LocalPath(path));
    setUpdatesEnabled(false);
    quenvale::WaitCursor wait;
    for (const std::string& name : names) {
        const std::string childPath = quenvale::JoinPath(quenvale::LocalPath(path), name);
        QTreeWidgetItem* item = InsertPathItem(parent, quenvale::FromLocalPath(childPath));
        if (item && quenvale::HasSubfolders(childPath))
            AddPlaceholder(item);
    }
    setUpdatesEnabled(true);
}

void CFolderTree::RefillBranch(QTreeWidgetItem* item)
{
    // The old children go first, the placeholder included, so that the new listing replaces them
    // and is not added to them.
    DeleteChildren(item);
    FillChildren(item, GetItemPath(item));
}

void CFolderTree::OnItemExpanded(QTreeWidgetItem* item)
{
    RefillBranch(item);
}

void CFolderTree::OnItemCollapsed(QTreeWidgetItem* item)
{
    // The subtree is discarded; a selection inside it moves to the collapsed folder.
    for (QTreeWidgetItem* at = currentItem(); at; at = at->parent()) {
        // The climb meets item only when the current item lies strictly below it; item itself
        // being current needs no move. This comes before DeleteChildren so that the view has no
        // current item in the branch being deleted.
        if (at->parent() == item) {
            setCurrentItem(item);
            break;
        }
    }
    DeleteChildren(item);
    AddPlaceholder(item);
}

QString CFolderTree::GetItemPath(const QTreeWidgetItem* item) const
{
    std::vector<std::string> parts;
    // The walk goes from the leaf up, so each name is put in front: for /home/ann the list ends as
    // "/", "home", "ann".
    for (const QTreeWidgetItem* at = item; at; at = at->parent())
        parts.insert(parts.begin(), quenvale::LocalPath(at->data(0, Qt::UserRole).toString()));
    return quenvale::FromLocalPath(quenvale::JoinTreePath(parts));
}

QTreeWidgetItem* CFolderTree::FindChildItem(QTreeWidgetItem* parent, const QString& name) const
{
    const int count = parent ? parent->childCount() : topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* child = parent ? parent->child(i) : topLevelItem(i);
        // Compares the stored name and not the shown text, which may be escaped differently;
        // letter case counts.
        if (child->data(0, Qt::UserRole).toString() == name)
            return child;
    }
    return nullptr;
}

bool CFolderTree::IsValidPath(const QString& path) const
{
    if (!path.startsWith(kRoot) || !FindChildItem(nullptr, kRoot))
        return false;
    return quenvale::IsExistingFolder(quenvale::LocalPath(path));
}

bool CFolderTree::SelectPath(const QString& path)
{
    if (!IsValidPath(path))
        return false;
    const std::vector<std::string> components = quenvale::SplitTreePath(quenvale::LocalPath(path));
    setUpdatesEnabled(false);
    QTreeWidgetItem* current = nullptr;
    bool found = !components.empty();
    for (const std::string& component : components) {
        QTreeWidgetItem* child = FindChildItem(current, quenvale::FromLocalPath(component));
        if (!child) {
            found = false;
            break;
        }
        // setExpanded emits itemExpanded directly, so OnItemExpanded has replaced the placeholder
        // with the real folders before the next round searches them. A child that is already
        // expanded emits nothing and is searched as it was last read.
        child->setExpanded(true);
        current = child;
    }
    // Selects only once the whole path was found. A missing part leaves the current item as it
    // was, though the folders expanded on the way stay open.
    if (found && current) {
        setCurrentItem(current);
        scrollToItem(current);
    }
    setUpdatesEnabled(true);
    return found;
}
