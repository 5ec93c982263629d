#include "gui/commands/export_html_dlg.h"

#include "gui/templates/export_templates.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace {

bool IsLineBreak(QChar c)
{
    return c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == u'\n';
}

// The edit box's text with every line break as a carriage return and a line feed.
// Raw text, so a typed non-breaking space stays one.
QString TitleFromEdit(const QPlainTextEdit& edit)
{
    const QString raw = edit.document()->toRawText();
    QString title;
    title.reserve(raw.size());
    for (const QChar c : raw) {
        if (IsLineBreak(c))
            title += QStringLiteral("\r\n");
        else
            title += c;
    }
    return title;
}

}  // namespace

CExportHtmlDlg::CExportHtmlDlg(QWidget* parent) : QDialog(parent)
{
    m_controls = quenvale::BuildDialog(
        quenvale::ExportHtmlDialogTemplate(), this,
        [](const quenvale::DialogControl& control, QWidget* parentWidget) -> QWidget* {
            if (control.id == quenvale::kExportTitleEdit) {
                auto* edit = new QPlainTextEdit(parentWidget);
                edit->setTabChangesFocus(true);
                edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                return edit;
            }
            if (control.id == quenvale::kExportColumnSpin) {
                auto* bar = new QScrollBar(Qt::Vertical, parentWidget);
                bar->setFocusPolicy(Qt::NoFocus);
                // A scroll bar without range takes no clicks; the position is
                // never read, it only keeps both arrows live.
                bar->setRange(0, 2);
                bar->setValue(1);
                return bar;
            }
            return nullptr;
        });
    m_ctlColumnText = m_controls.Get<QLabel>(quenvale::kExportColumnText);
    m_ctlColumnSpin = m_controls.Get<QScrollBar>(quenvale::kExportColumnSpin);
    m_editFileName = m_controls.Get<QLineEdit>(quenvale::kExportFileNameEdit);
    m_editTitle = m_controls.Get<QPlainTextEdit>(quenvale::kExportTitleEdit);
    m_editFileName->setMaxLength(kFileNameLimit);

    auto* ok = m_controls.Get<QPushButton>(1);
    auto* cancel = m_controls.Get<QPushButton>(2);
    connect(ok, &QPushButton::clicked, this, &CExportHtmlDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CExportHtmlDlg::reject);
    connect(m_ctlColumnSpin, &QScrollBar::actionTriggered, this, &CExportHtmlDlg::OnVScroll);
    connect(m_editTitle, &QPlainTextEdit::textChanged, this, &CExportHtmlDlg::LimitTitle);
    // The tab stops are OK, Cancel, the file name and the title, in this order.
    setTabOrder(ok, cancel);
    setTabOrder(cancel, m_editFileName);
    setTabOrder(m_editFileName, m_editTitle);
}

int CExportHtmlDlg::StoredTitleLength(const QString& editText)
{
    int length = int(editText.size());
    for (const QChar c : editText) {
        if (IsLineBreak(c))
            ++length;
    }
    return length;
}

void CExportHtmlDlg::showEvent(QShowEvent* event)
{
    if (!m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CExportHtmlDlg::OnInitDialog()
{
    DoDataExchange(false);
    ShowColumns();
    m_controls.Control(1)->setFocus();
}

void CExportHtmlDlg::DoDataExchange(bool save)
{
    if (save) {
        m_strFileName = m_editFileName->text();
        m_strTitle = TitleFromEdit(*m_editTitle);
        return;
    }
    m_editFileName->setText(m_strFileName.left(kFileNameLimit));
    QString text = m_strTitle;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_editTitle->setPlainText(text);
}

void CExportHtmlDlg::accept()
{
    DoDataExchange(true);
    QDialog::accept();
}

void CExportHtmlDlg::OnVScroll(int action)
{
    if (action == QAbstractSlider::SliderSingleStepAdd && m_nPageColumns > kMinColumns)
        --m_nPageColumns;  // the lower arrow
    if (action == QAbstractSlider::SliderSingleStepSub && m_nPageColumns < kMaxColumns)
        ++m_nPageColumns;  // the upper arrow
    ShowColumns();
    m_ctlColumnSpin->setSliderPosition(1);
}

void CExportHtmlDlg::ShowColumns()
{
    m_ctlColumnText->setText(QString::asprintf("%d columns", m_nPageColumns));
}

// Refuses what goes beyond the limit: the characters just typed or pasted,
// which end at the cursor, are taken back.
void CExportHtmlDlg::LimitTitle()
{
    if (m_bLimiting)
        return;
    QTextDocument* document = m_editTitle->document();
    int excess = StoredTitleLength(document->toRawText()) - kTitleLimit;
    if (excess <= 0)
        return;
    m_bLimiting = true;
    const auto takeBack = [&](int end) {
        int start = end;
        while (start > 0 && excess > 0) {
            --start;
            excess -= IsLineBreak(document->characterAt(start)) ? 2 : 1;
        }
        QTextCursor cursor(document);
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    };
    takeBack(m_editTitle->textCursor().position());
    if (excess > 0)  // nothing typed before the cursor: cut the end instead
        takeBack(document->characterCount() - 1);
    m_bLimiting = false;
}
