#pragma once
// The browser window (dialog 102): the folder tree, the thumbnail panel with
// its scroll bar, the status line and three buttons. It holds the current
// folder and is the target of every browser command.
#include "browser/folder_tree.h"
#include "browser/thumb_panel.h"

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QString>

class CBrowserDlg : public QDialog {
    Q_OBJECT
public:
    explicit CBrowserDlg(QWidget* parent = nullptr);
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
    void OnShowStatus(const QString& text);
    void OnSysCommand(int command);
    // A command of a button or of the panel's context menu, by its number.
    void OnCommand(int command);
    void UpdateScrollBar();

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

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void LoadCurrentFolder();
    void ScrollRows(int rows);
};

// The About box (dialog 100).
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
