/*
 * Runs the browser window: the folder chosen in the tree decides what the panel lists, and menu
 * and button commands act on that folder and panel. DoModal prepares the window, and selecting the
 * start folder sets off the same path as a click in the tree: OnSelChangedTree lays out the
 * window, recovers interrupted work and loads the folder. The scroll position belongs to the
 * panel, in m_nFirstRow and m_nHiddenRows; the scroll bar mirrors it, so code that changes the
 * rows must bring the bar back in line.
 */
#include "browser/browser_dlg.h"

#include "browser/app_icon.h"
#include "browser/browser_commands.h"
#include "browser/panel_geometry.h"
#include "export/export_command.h"
#include "platform/app_events.h"
#include "platform/dialog_template.h"
#include "platform/wait_cursor.h"
#include "res/browser_templates.h"
#include "series/rename_command.h"
#include "series/series_command.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QKeyEvent>
#include <QUrl>

namespace {

// A control missing from the template leaves the widget where it is.
void PlaceFromTemplate(QWidget& widget, int controlId, quenvale::DialogBaseUnits units)
{
    if (const quenvale::DialogControl* control =
            quenvale::BrowserDialogTemplate().Find(controlId))
        widget.setGeometry(quenvale::MapDialogRect(control->rect, units));
}

void Place(QWidget& widget, const quenvale::PixelRect& rect)
{
    widget.setGeometry(rect.x, rect.y, rect.width, rect.height);
}

}  // namespace

CBrowserDlg::CBrowserDlg(QWidget* parent)
    : QDialog(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_ctlHelp(QStringLiteral("Help"), this),
      m_ctlSelectAll(QStringLiteral("Select All"), this),
      m_ctlUnselectAll(QStringLiteral("Unselect All"), this),
      m_ctlStatus(this),
      m_ctlScrollBar(Qt::Vertical, this),
      m_ctlPanel(this),
      m_hIcon(quenvale::ApplicationIcon()),
      m_ctlTree(this)
{
    const quenvale::DialogTemplate& dialog = quenvale::BrowserDialogTemplate();
    setWindowTitle(QString::fromUtf8(dialog.caption));
    setSizeGripEnabled(false);
    // The template measures in dialog units, which depend on the font, so the units are taken from
    // this window's font before any rectangle is mapped.
    const quenvale::DialogBaseUnits units = quenvale::BaseUnitsOf(font());
    resize(quenvale::DialogXToPixels(dialog.cx, units),
           quenvale::DialogYToPixels(dialog.cy, units));
    namespace b = quenvale::browser_dialog;
    PlaceFromTemplate(m_ctlTree, b::kTree, units);
    PlaceFromTemplate(m_ctlPanel, b::kPanel, units);
    PlaceFromTemplate(m_ctlScrollBar, b::kScrollBar, units);
    PlaceFromTemplate(m_ctlStatus, b::kStatus, units);
    PlaceFromTemplate(m_ctlSelectAll, b::kSelectAll, units);
    PlaceFromTemplate(m_ctlUnselectAll, b::kUnselectAll, units);
    PlaceFromTemplate(m_ctlHelp, b::kHelp, units);

    // The tab order of the template: tree, panel, then the buttons.
    setTabOrder(&m_ctlTree, &m_ctlPanel);
    // Each call puts its second widget right behind its first, so the chain has to be built from
    // front to back.
    setTabOrder(&m_ctlPanel, &m_ctlSelectAll);
    setTabOrder(&m_ctlSelectAll, &m_ctlUnselectAll);
    setTabOrder(&m_ctlUnselectAll, &m_ctlHelp);
    // Push buttons in a QDialog are auto-default and would take Enter for themselves; with this
    // off the key reaches keyPressEvent.
    for (QPushButton* button : {&m_ctlHelp, &m_ctlSelectAll, &m_ctlUnselectAll}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    m_ctlStatus.setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_ctlStatus.setTextFormat(Qt::PlainText);
    m_ctlStatus.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_ctlStatus.setWordWrap(false);
    // An empty range until a folder is loaded; UpdateScrollBar then sets the real one.
    m_ctlScrollBar.setRange(0, 0);
    m_ctlScrollBar.setSingleStep(1);
    m_ctlScrollBar.setPageStep(1);
    // The position changes only when the thumb is released, not while it is dragged.
    m_ctlScrollBar.setTracking(false);

    connect(&m_ctlHelp, &QPushButton::clicked, this, &CBrowserDlg::OnHelpButton);
    connect(&m_ctlSelectAll, &QPushButton::clicked, this, &CBrowserDlg::OnSelectAll);
    connect(&m_ctlUnselectAll, &QPushButton::clicked, this, &CBrowserDlg::OnUnselectAll);
    connect(&m_ctlTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) {
                // current is null when the tree is left without a current item, and then the
                // loaded folder stays.
                if (current)
                    OnSelChangedTree();
            });
    connect(&m_ctlScrollBar, &QAbstractSlider::actionTriggered, this, &CBrowserDlg::OnVScroll);
    connect(&m_ctlScrollBar, &QAbstractSlider::sliderReleased, this,
            &CBrowserDlg::OnThumbReleased);
    connect(&m_ctlPanel, &CThumbPanel::CommandChosen, this, &CBrowserDlg::OnCommand);
    connect(&m_ctlPanel, &CThumbPanel::ScrollRequested, this, &CBrowserDlg::ScrollRows);
}

// The controls are members as well as children of this window. Members are destroyed before the
// QDialog base and leave its child list on the way, so Qt does not delete them a second time.
CBrowserDlg::~CBrowserDlg() = default;

int CBrowserDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

bool CBrowserDlg::OnInitDialog()
{
    setWindowIcon(m_hIcon);
    m_ctlTree.DisplayTree();
    // Has to come before StartIn, because selecting the folder calls OnSize, which does nothing
    // until this is set.
    m_bLayoutReady = true;
    StartIn(QDir::currentPath());
    return true;
}

void CBrowserDlg::StartIn(const QString& folder)
{
    m_ctlTree.SelectPath(folder);
    // Assigned after SelectPath, since a change of selection sets m_strFolder from the tree item
    // on the way.
    m_strFolder = folder;
}

void CBrowserDlg::OnSelChangedTree()
{
    QTreeWidgetItem* item = m_ctlTree.currentItem();
    if (!item)
        return;
    m_strFolder = m_ctlTree.GetItemPath(item);
    OnSize();
    // Runs before the folder is listed, so the panel shows the files as the recovery leaves them.
    quenvale::RecoverInterruptedWork(m_strFolder);
    LoadCurrentFolder();
}

void CBrowserDlg::LoadCurrentFolder()
{
    {
        // The braces confine the wait cursor to listing, filling and painting.
        quenvale::WaitCursor wait;
        m_ctlPanel.ListFolder(m_strFolder);
        m_ctlPanel.Refill();
        m_ctlPanel.PaintNow();
    }
    // Comes last, because it copies row counts that change with the folder's content.
    UpdateScrollBar();
}

void CBrowserDlg::OnRefresh()
{
    // Lists the same folder again, without touching the tree or running the recovery.
    LoadCurrentFolder();
}

void CBrowserDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    OnSize();
}

void CBrowserDlg::OnSize()
{
    // Resize events can arrive before OnInitDialog has run; until then the placement from the
    // template stands.
    if (!m_bLayoutReady)
        return;
    const quenvale::BrowserLayout layout = quenvale::LayoutBrowser(width(), height());
    Place(m_ctlTree, layout.tree);
    Place(m_ctlPanel, layout.panel);
    Place(m_ctlScrollBar, layout.scrollBar);
    Place(m_ctlStatus, layout.status);
    Place(m_ctlUnselectAll, layout.unselectAll);
    Place(m_ctlSelectAll, layout.selectAll);
    Place(m_ctlHelp, layout.help);
    m_ctlPanel.PaintNow();
    // Another panel size can hide another number of rows, so the bar is brought up to date after
    // the repaint.
    UpdateScrollBar();
}

void CBrowserDlg::UpdateScrollBar()
{
    // The value is the first row shown: with 6 hidden rows it runs from 0 to 6. The range is set
    // first, because setValue would cut the new row down to the old range.
    m_ctlScrollBar.setRange(0, m_ctlPanel.m_nHiddenRows);
    m_ctlScrollBar.setValue(m_ctlPanel.m_nFirstRow);
}

// Called while the bar is handling an action: its slider position has moved already, but its value
// has not. The handler works out the panel's first row and writes it back as the position, which
// the bar then takes as its value.
void CBrowserDlg::OnVScroll(int action)
{
    if (m_ctlPanel.m_nHiddenRows == 0) {
        // With nothing to scroll, the position goes back to the current value and the action has
        // no effect.
        m_ctlScrollBar.setSliderPosition(m_ctlScrollBar.value());
        return;
    }
    // A reference, so the changes below go straight into the panel.
    int& first = m_ctlPanel.m_nFirstRow;
    const int before = first;
    switch (action) {
    // A page step moves one row, just as a single step does.
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderPageStepAdd:
        if (first < m_ctlPanel.m_nHiddenRows)
            ++first;
        break;
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepSub:
        if (first > 0)
            --first;
        break;
    case QAbstractSlider::SliderMove:
        // Dragging the thumb does nothing until it is released; other moves
        // (the wheel over the bar) act like a released thumb.
        if (!m_ctlScrollBar.isSliderDown()) {
            if (first >= 0 && first <= m_ctlPanel.m_nHiddenRows)
                first = m_ctlScrollBar.sliderPosition();
        }
        break;
    default:
        break;
    }
    // Keeps the bar on the row the panel really shows, but not while the thumb is held, as that
    // would pull it away from the pointer.
    if (!m_ctlScrollBar.isSliderDown())
        m_ctlScrollBar.setSliderPosition(first);
    if (first != before)
        m_ctlPanel.PaintNow();
}

void CBrowserDlg::OnThumbReleased()
{
    if (m_ctlPanel.m_nHiddenRows == 0)
        return;
    int& first = m_ctlPanel.m_nFirstRow;
    if (first >= 0 && first <= m_ctlPanel.m_nHiddenRows) {
        // With tracking off the drag has changed the position but not the value, so the new row is
        // read from the position and then set as the value.
        first = m_ctlScrollBar.sliderPosition();
        OnShowStatus(QString::asprintf("%d", m_ctlScrollBar.sliderPosition()));
        m_ctlScrollBar.setValue(first);
        m_ctlPanel.PaintNow();
    }
}

// Sends each row as a step through the bar, so OnVScroll applies its usual limits: -3 gives three
// steps up, and 0 gives none.
void CBrowserDlg::ScrollRows(int rows)
{
    const auto action = rows > 0 ? QAbstractSlider::SliderSingleStepAdd
                                 : QAbstractSlider::SliderSingleStepSub;
    for (int i = 0; i < std::abs(rows); ++i)
        m_ctlScrollBar.triggerAction(action);
}

void CBrowserDlg::OnSelectAll()
{
    for (auto& item : m_ctlPanel.m_items)
        item->m_bSelected = true;
    // Painted once after the loop, not for every item.
    m_ctlPanel.PaintNow();
}

void CBrowserDlg::OnUnselectAll()
{
    for (auto& item : m_ctlPanel.m_items)
        item->m_bSelected = false;
    m_ctlPanel.PaintNow();
}

void CBrowserDlg::OnCleanSinglePicture()
{
    const int hit = m_ctlPanel.m_nHitIndex;
    // -1 means that no picture was hit; the upper limit guards against an index kept from a longer
    // list.
    if (hit == -1 || hit >= int(m_ctlPanel.m_items.size()) || hit < 0)
        return;
    CThumbPanel::OpenPicture(*m_ctlPanel.m_items[std::size_t(hit)]);
    // Forgotten after use, so a later command does not open this picture again without a new hit.
    m_ctlPanel.m_nHitIndex = -1;
}

void CBrowserDlg::OnHelpButton()
{
    // The help page is looked for beside the program, not in the working folder, which can be
    // anywhere.
    const QString page = QCoreApplication::applicationDirPath() + QStringLiteral("/help.htm");
    QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

void CBrowserDlg::OnCleanSeriesPictures()
{
    // The folder is read again only when the command returns true; otherwise the panel keeps its
    // list and selection.
    if (quenvale::CleanSeriesPictures(this, m_strFolder, m_ctlPanel))
        OnRefresh();
}

void CBrowserDlg::OnExportHtmlPage()
{
    quenvale::ExportHtmlPage(this, m_strFolder, m_ctlPanel);
}

void CBrowserDlg::OnRenameSeriesPictures()
{
    if (quenvale::RenameSeriesPictures(this, m_strFolder, m_ctlPanel))
        OnRefresh();
}

void CBrowserDlg::OnShowStatus(const QString& text)
{
    // Two-line texts end their first line with a carriage return and a line
    // feed; the label would draw the carriage return as a glyph.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_ctlStatus.setText(shown);
    // repaint draws at once instead of waiting for the event loop, so a status text shows even
    // while a long job keeps the loop busy.
    m_ctlStatus.repaint();
}

void CBrowserDlg::OnSysCommand(int command)
{
    // The mask drops the lowest four bits, so 0x0013 would compare as 0x0010; kCmdAbout must have
    // those bits clear to match at all.
    if ((command & 0xFFF0) == quenvale::kCmdAbout) {
        CAboutDlg about(this);
        about.exec();
    }
}

// Menu commands and button numbers meet here, and both forms of selecting share one handler.
// Unknown numbers are ignored.
void CBrowserDlg::OnCommand(int command)
{
    switch (command) {
    case quenvale::kCmdCleanSeriesPictures: OnCleanSeriesPictures(); break;
    case quenvale::kCmdCleanSinglePicture: OnCleanSinglePicture(); break;
    case quenvale::kCmdSelectAll:
    case quenvale::kIdSelectAllButton: OnSelectAll(); break;
    case quenvale::kCmdUnselectAll:
    case quenvale::kIdUnselectAllButton: OnUnselectAll(); break;
    case quenvale::kCmdRefresh: OnRefresh(); break;
    case quenvale::kCmdExportHtmlPage: OnExportHtmlPage(); break;
    case quenvale::kCmdRenameSeriesPictures: OnRenameSeriesPictures(); break;
    case quenvale::kIdHelpButton: OnHelpButton(); break;
    case quenvale::kCmdAbout: OnSysCommand(command); break;
    default: break;
    }
}

bool CBrowserDlg::event(QEvent* event)
{
    if (event->type() == quenvale::kShowStatusEvent) {
        // The event type is what vouches for the cast, so only ShowStatusEvent objects may be sent
        // with this type.
        OnShowStatus(static_cast<quenvale::ShowStatusEvent*>(event)->Text());
        return true;
    }
    return QDialog::event(event);
}

void CBrowserDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter is the dialog's OK, which ends the program just as Esc does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    const quenvale::DialogControls controls =
        quenvale::BuildDialog(quenvale::AboutDialogTemplate(), this);
    // The box gets its accept connection only if the template has a push button numbered 1.
    if (auto* ok = controls.Get<QPushButton>(1))
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
