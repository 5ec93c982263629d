#pragma once
// The browser window (dialog 102): the folder tree, the thumbnail panel with
// its scroll bar, the status line and three buttons. It holds the current
// folder and is the target of every browser command.
#include "gui/browser/folder_tree.h"
#include "gui/browser/thumb_panel.h"

#include <QDialog>
#include <QFileSystemWatcher>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QTimer>

class QSplitter;

class CBrowserDlg : public QDialog {
    Q_OBJECT
public:
    // thumbSize: the side of a thumbnail cell's square, from the application.
    explicit CBrowserDlg(int thumbSize, QWidget* parent = nullptr);
    ~CBrowserDlg() override;

    // Initialises the window (which loads the working folder) and runs it modally.
    int DoModal();
    // Sets up the tree and selects the process's working folder.
    bool OnInitDialog();
    // Start-up's last steps for folder: select it in the tree (which loads it)
    // and make it the current folder whether or not it could be selected.
    void StartIn(const QString& folder);

    void OnSelChangedTree();
    void OnSize();
    void OnVScroll(int action);
    void OnThumbReleased();
    void OnSelectAll();
    void OnUnselectAll();
    void OnCleanSinglePicture();
    void OnRefresh();
    void OnHelpButton();
    void OnCleanSeriesPictures();
    void OnExportHtmlPage();
    void OnRenameSeriesPictures();
    void OnLearnCameraDefects();
    void OnImportPhotos();
    // Shows folder in the tree and the panel, as if the person had chosen it.
    void OpenFolder(const QString& folder);
    void OnShowStatus(const QString& text);
    void OnSysCommand(int command);
    // A command of a button or of the panel's context menu, by its number.
    void OnCommand(int command);
    void UpdateScrollBar();
    // Lists the current folder again after a change on disk, keeping what is
    // unchanged (thumbnails, marks, the scroll position).
    void OnFolderChangedOnDisk();

    QString m_strFolder;
    QPushButton m_ctlHelp;
    QPushButton m_ctlSelectAll;
    QPushButton m_ctlUnselectAll;
    QLabel m_ctlStatus;
    QScrollBar m_ctlScrollBar;
    CThumbPanel m_ctlPanel;
    QIcon m_hIcon;
    CFolderTree m_ctlTree;
    bool m_bLayoutReady = false;
    QSplitter* m_pSplitter = nullptr;  // the tree's side and the panel's side
    QFileSystemWatcher m_watcher;      // the folder on screen
    QTimer m_relistTimer;              // gathers a burst of changes into one listing

    // The window's first size and the splitter's share, or what was saved.
    void RestoreLayout();
    void SaveLayout() const;
    // The tree's side a quarter of the window, as the description lays it out.
    void SplitAtQuarter();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    void LoadCurrentFolder();
    // "FOLDERNAME - Quenvale", or the caption alone before a folder is current.
    void UpdateTitle();
    void WatchCurrentFolder();
    void ScrollRows(int rows);
    void SetFirstRow(int row);
    void ShowStatusLines();

    QString m_strStatus;  // the last status text
    int m_nBroken = 0;    // pictures of the folder that could not be read
    class CommandGuard;
    int m_nCommands = 0;  // commands under way that walk the catalogue
    bool m_bRelistPending = false;
};

// The About box (dialog 100).
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
