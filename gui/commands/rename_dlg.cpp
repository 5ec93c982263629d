/*
 * Builds the rename dialog from its template, previews the new names while the person types, and
 * leaves the cleaned template in m_strTemplate on OK. m_names must be filled before the first
 * setVisible(true), which fills the list from it. Each edit then reaches ShowNewNames, which
 * cleans the text through the same SanitizeTemplate as accept, so preview and result agree.
 */
#include "gui/commands/rename_dlg.h"

#include "core/base/local_date.h"
#include "core/batch/series_naming.h"
#include "gui/templates/series_templates.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace c = quenvale::rename_dialog;

CRenameDlg::CRenameDlg(QWidget* parent) : QDialog(parent)
{
    m_controls = quenvale::BuildDialog(quenvale::RenameDialogTemplate(), this);
    m_editTemplate = m_controls.Get<QLineEdit>(c::kTemplate);
    m_listNames = m_controls.Get<QTreeWidget>(c::kNames);
    connect(m_controls.Get<QPushButton>(c::kOk), &QPushButton::clicked, this, &CRenameDlg::accept);
    connect(m_controls.Get<QPushButton>(c::kCancel), &QPushButton::clicked, this,
            &CRenameDlg::reject);
    connect(m_editTemplate, &QLineEdit::textChanged, this, &CRenameDlg::ShowNewNames);
}

void CRenameDlg::setVisible(bool visible)
{
    // Showing the dialog again after hiding it keeps the list and the typed template.
    if (visible && !m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
    QDialog::setVisible(visible);
}

bool CRenameDlg::OnInitDialog()
{
    m_listNames->clear();
    m_listNames->setColumnCount(2);
    m_listNames->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("New name")});
    // Both names must be readable side by side without scrolling.
    // (The list's own width: its viewport is laid out only once the dialog shows.)
    m_listNames->setColumnWidth(0, m_listNames->width() / 2);
    m_listNames->header()->setStretchLastSection(true);
    for (const QString& name : m_names)
        m_listNames->addTopLevelItem(new QTreeWidgetItem(QStringList{name, QString()}));

    m_strTemplate = QString::fromStdString(quenvale::DateCompact());
    m_editTemplate->setText(m_strTemplate);
    // setText emits textChanged only when the text differs, so this direct call fills the second
    // column even if no signal came.
    ShowNewNames(m_strTemplate);
    m_editTemplate->selectAll();
    m_editTemplate->setFocus();
    return true;
}

void CRenameDlg::ShowNewNames(const QString& text)
{
    // Row j passes j, counted from 0, so the list's order decides the names.
    const std::string clean = quenvale::SanitizeTemplate(text.toStdString());
    for (int j = 0; j < m_listNames->topLevelItemCount(); ++j)
        m_listNames->topLevelItem(j)->setText(
            1, QString::fromStdString(quenvale::SeriesFileName(clean, j)));
}

void CRenameDlg::accept()
{
    m_strTemplate =
        QString::fromStdString(quenvale::SanitizeTemplate(m_editTemplate->text().toStdString()));
    QDialog::accept();
}
