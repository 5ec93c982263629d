#pragma once
// The folder tree of the browser window: the file-system root "/" and the
// folders below it, read from disk each time a folder is expanded.
#include <QIcon>
#include <QTreeWidget>

class CFolderTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit CFolderTree(QWidget* parent = nullptr);

    // Empties the tree and inserts the root item; false when it cannot be listed.
    bool DisplayTree();
    // The folder path of item: "/" for the root, "/home/ann" below it.
    QString GetItemPath(const QTreeWidgetItem* item) const;
    // Expands the tree down to path, reading each folder on the way, and
    // selects its item; the selection change is raised before this returns.
    // Components match exactly. False (nothing selected) when one is missing.
    bool SelectPath(const QString& path);
    // True when path is an existing directory below the root item.
    bool IsValidPath(const QString& path) const;

    // The child of parent (a root item when parent is null) named name (as
    // FromLocalPath gives it), or null.
    QTreeWidgetItem* FindChildItem(QTreeWidgetItem* parent, const QString& name) const;
    // True when item is the empty child that stands for unread subfolders.
    static bool IsPlaceholder(const QTreeWidgetItem* item);

private:
    void OnItemExpanded(QTreeWidgetItem* item);
    void OnItemCollapsed(QTreeWidgetItem* item);
    QTreeWidgetItem* InsertPathItem(QTreeWidgetItem* parent, const QString& path);
    static QString GetDisplayName(const QString& path);
    void FillChildren(QTreeWidgetItem* parent, const QString& path);
    void RefillBranch(QTreeWidgetItem* item);
    void AddPlaceholder(QTreeWidgetItem* parent);
    void DeleteChildren(QTreeWidgetItem* item);

    QIcon m_driveIcon;
    QIcon m_folderIcon;
};
