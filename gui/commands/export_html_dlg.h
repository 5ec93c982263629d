#pragma once
// "Export Html Page": the page's file name, its title and its number of
// thumbnail columns. Each export makes a new dialog, so every export starts
// from the defaults.
#include "gui/platform/dialog_template.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollBar;

class CExportHtmlDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMinColumns = 1;
    static constexpr int kMaxColumns = 10;
    static constexpr int kFileNameLimit = 1000;
    static constexpr int kTitleLimit = 2000;

    explicit CExportHtmlDlg(QWidget* parent = nullptr);

    QLabel* m_ctlColumnText = nullptr;
    QScrollBar* m_ctlColumnSpin = nullptr;
    QString m_strFileName = QStringLiteral("Untitled.htm");
    // Line breaks are held as a carriage return and a line feed, which is
    // what the page copies into its title.
    QString m_strTitle = QStringLiteral("Quenvale Thumbnail Page");
    int m_nPageColumns = 5;

    QLineEdit* FileNameEdit() const { return m_editFileName; }
    QPlainTextEdit* TitleEdit() const { return m_editTitle; }

    // The length of a title as m_strTitle holds it: a line break counts twice.
    static int StoredTitleLength(const QString& editText);

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void DoDataExchange(bool save);
    void OnVScroll(int action);
    void LimitTitle();
    void ShowColumns();

    quenvale::DialogControls m_controls;
    QLineEdit* m_editFileName = nullptr;
    QPlainTextEdit* m_editTitle = nullptr;
    bool m_bInitialised = false;
    bool m_bLimiting = false;
};
