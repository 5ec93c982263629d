#include "gui/browser/browser_dlg.h"

#include "core/thumbs/folder_listing.h"
#include "core/thumbs/thumbnail_cache.h"
#include "core/view/panel_geometry.h"
#include "gui/browser/app_icon.h"
#include "gui/browser/browser_commands.h"
#include "gui/commands/export_command.h"
#include "gui/commands/import_command.h"
#include "gui/commands/learn_defects_command.h"
#include "gui/commands/rename_command.h"
#include "gui/commands/series_command.h"
#include "gui/platform/app_events.h"
#include "gui/platform/dialog_template.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"
#include "gui/platform/settings.h"
#include "gui/platform/wait_cursor.h"
#include "gui/templates/browser_templates.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace {

constexpr const char* kSettingsGeometry = "browser/geometry";
constexpr const char* kSettingsSplitter = "browser/splitter";

int DecodeThreads()
{
    return std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
}


}  // namespace

CBrowserDlg::CBrowserDlg(int thumbSize, QWidget* parent)
    : QDialog(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_ctlHelp(QStringLiteral("Help"), this),
      m_ctlSelectAll(QStringLiteral("Select All"), this),
      m_ctlUnselectAll(QStringLiteral("Unselect All"), this),
      m_ctlStatus(this),
      m_ctlScrollBar(Qt::Vertical, this),
      m_ctlPanel(PanelSettings{thumbSize, quenvale::DefaultThumbnailCacheRoot(), DecodeThreads()},
                 this),
      m_hIcon(quenvale::ApplicationIcon()),
      m_ctlTree(this)
{
    const quenvale::DialogTemplate& dialog = quenvale::BrowserDialogTemplate();
    setWindowTitle(QString::fromUtf8(dialog.caption));
    setSizeGripEnabled(false);

    // The tree and its buttons on one side of a splitter, the panel with its
    // scroll bar and the status line on the other; the person moves the
    // boundary and the window remembers it.
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(2);
    leftLayout->addWidget(&m_ctlTree, 1);
    auto* selection = new QHBoxLayout;
    selection->setSpacing(2);
    selection->addWidget(&m_ctlUnselectAll);
    selection->addWidget(&m_ctlSelectAll);
    leftLayout->addLayout(selection);
    leftLayout->addWidget(&m_ctlHelp);
    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(3);
    auto* panelRow = new QHBoxLayout;
    panelRow->setSpacing(0);
    panelRow->addWidget(&m_ctlPanel, 1);
    panelRow->addWidget(&m_ctlScrollBar);
    rightLayout->addLayout(panelRow, 1);
    rightLayout->addWidget(&m_ctlStatus);
    m_pSplitter = new QSplitter(Qt::Horizontal);
    m_pSplitter->addWidget(left);
    m_pSplitter->addWidget(right);
    m_pSplitter->setChildrenCollapsible(false);
    m_pSplitter->setStretchFactor(0, 0);
    m_pSplitter->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(m_pSplitter);

    // Small enough for a small screen, large enough that every control reads
    // whole: the buttons' texts, one column of cells and a status line.
    const int buttons = std::max(m_ctlUnselectAll.sizeHint().width() * 2 + 2,
                                 m_ctlHelp.sizeHint().width());
    left->setMinimumWidth(std::max(buttons, 140));
    m_ctlPanel.setMinimumSize(thumbSize + 20, thumbSize + 35);
    right->setMinimumWidth(std::max(thumbSize + 40, 260));
    const int statusHeight = 3 * QFontMetrics(m_ctlStatus.font()).lineSpacing() + 6;
    m_ctlStatus.setFixedHeight(statusHeight);
    setMinimumSize(640, 420);
    m_ctlPanel.AddMenuEntry(QString::fromLatin1(quenvale::kLearnCameraDefectsText),
                            [this] { OnLearnCameraDefects(); });
    // The entry names its key, as menus do.
    m_ctlPanel.AddMenuEntry(QString::fromLatin1(quenvale::kImportPhotosText) + QLatin1Char('\t')
                                + QString::fromLatin1(quenvale::kImportPhotosKey),
                            [this] { OnImportPhotos(); });
    auto* importKey =
        new QShortcut(QKeySequence(QString::fromLatin1(quenvale::kImportPhotosKey)), this);
    connect(importKey, &QShortcut::activated, this, &CBrowserDlg::OnImportPhotos);

    // The tab order of the template: tree, panel, then the buttons.
    setTabOrder(&m_ctlTree, &m_ctlPanel);
    setTabOrder(&m_ctlPanel, &m_ctlSelectAll);
    setTabOrder(&m_ctlSelectAll, &m_ctlUnselectAll);
    setTabOrder(&m_ctlUnselectAll, &m_ctlHelp);
    for (QPushButton* button : {&m_ctlHelp, &m_ctlSelectAll, &m_ctlUnselectAll}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    m_ctlStatus.setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_ctlStatus.setTextFormat(Qt::PlainText);
    m_ctlStatus.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_ctlStatus.setWordWrap(false);
    // A long name is cut at the edge; it never widens the window or relays it out.
    m_ctlStatus.setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_ctlScrollBar.setRange(0, 0);
    m_ctlScrollBar.setSingleStep(1);
    m_ctlScrollBar.setPageStep(1);
    // The position changes only when the thumb is released, not while it is dragged.
    m_ctlScrollBar.setTracking(false);

    m_relistTimer.setSingleShot(true);
    m_relistTimer.setInterval(300);
    connect(&m_relistTimer, &QTimer::timeout, this, &CBrowserDlg::OnFolderChangedOnDisk);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this,
            [this] { m_relistTimer.start(); });

    connect(&m_ctlHelp, &QPushButton::clicked, this, &CBrowserDlg::OnHelpButton);
    connect(&m_ctlSelectAll, &QPushButton::clicked, this, &CBrowserDlg::OnSelectAll);
    connect(&m_ctlUnselectAll, &QPushButton::clicked, this, &CBrowserDlg::OnUnselectAll);
    connect(&m_ctlTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) {
                if (current)
                    OnSelChangedTree();
            });
    connect(&m_ctlScrollBar, &QAbstractSlider::actionTriggered, this, &CBrowserDlg::OnVScroll);
    connect(&m_ctlScrollBar, &QAbstractSlider::sliderReleased, this,
            &CBrowserDlg::OnThumbReleased);
    connect(&m_ctlPanel, &CThumbPanel::CommandChosen, this, &CBrowserDlg::OnCommand);
    connect(&m_ctlPanel, &CThumbPanel::ScrollRequested, this, &CBrowserDlg::ScrollRows);
    connect(&m_ctlPanel, &CThumbPanel::FirstRowRequested, this, &CBrowserDlg::SetFirstRow);
    connect(&m_ctlPanel, &CThumbPanel::BrokenCountChanged, this, [this](int count) {
        m_nBroken = count;
        ShowStatusLines();
    });
    connect(m_pSplitter, &QSplitter::splitterMoved, this, [this] {
        m_ctlPanel.PaintNow();
        UpdateScrollBar();
    });
    RestoreLayout();
}

CBrowserDlg::~CBrowserDlg() = default;

void CBrowserDlg::RestoreLayout()
{
    const auto settings = quenvale::OpenSettings();
    if (!restoreGeometry(settings->value(kSettingsGeometry).toByteArray())) {
        // A comfortable share of the screen, centred.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect available = screen->availableGeometry();
            const QSize size = (available.size() * 0.75).expandedTo(minimumSize());
            resize(size.boundedTo(available.size()));
            move(available.center() - QPoint(width() / 2, height() / 2));
        } else {
            resize(960, 640);
        }
    }
    if (!m_pSplitter->restoreState(settings->value(kSettingsSplitter).toByteArray()))
        SplitAtQuarter();
}

void CBrowserDlg::SplitAtQuarter()
{
    // The description's share: a quarter of the width, a multiple of 5.
    const int a = 5 * (width() / 20);
    const QMargins margins = layout()->contentsMargins();
    const int available = width() - margins.left() - margins.right() - m_pSplitter->handleWidth();
    m_pSplitter->setSizes({a, std::max(1, available - a)});
}

void CBrowserDlg::SaveLayout() const
{
    const auto settings = quenvale::OpenSettings();
    settings->setValue(kSettingsGeometry, saveGeometry());
    settings->setValue(kSettingsSplitter, m_pSplitter->saveState());
}

void CBrowserDlg::done(int result)
{
    SaveLayout();
    QDialog::done(result);
}

int CBrowserDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

bool CBrowserDlg::OnInitDialog()
{
    setWindowIcon(m_hIcon);
    m_ctlTree.DisplayTree();
    m_bLayoutReady = true;
    // The working folder's own bytes: its name need not be UTF-8.
    std::error_code error;
    const std::filesystem::path working = std::filesystem::current_path(error);
    StartIn(error ? QDir::currentPath() : quenvale::FromLocalPath(working.string()));
    return true;
}

void CBrowserDlg::StartIn(const QString& folder)
{
    m_ctlTree.SelectPath(folder);
    m_strFolder = folder;
    UpdateTitle();
}

void CBrowserDlg::UpdateTitle()
{
    const QString caption = QString::fromUtf8(quenvale::BrowserDialogTemplate().caption);
    if (m_strFolder.isEmpty()) {
        setWindowTitle(caption);
        return;
    }
    // The folder's own name first, as a task bar shows little of a title.
    const QString shown = quenvale::DisplayName(m_strFolder);
    QString name = shown.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    if (name.isEmpty())
        name = QStringLiteral("/");
    setWindowTitle(name + QStringLiteral(" - ") + caption);
}

void CBrowserDlg::OnSelChangedTree()
{
    QTreeWidgetItem* item = m_ctlTree.currentItem();
    if (!item)
        return;
    m_strFolder = m_ctlTree.GetItemPath(item);
    // Each folder opens at its top, whatever the last one was scrolled to.
    m_ctlPanel.m_nFirstRow = 0;
    OnSize();
    quenvale::RecoverInterruptedWork(m_strFolder);
    LoadCurrentFolder();
}

// The one place where a folder is entered (chosen, refreshed or started in):
// its listing, the start of its thumbnails and the watch on it.
void CBrowserDlg::LoadCurrentFolder()
{
    m_relistTimer.stop();
    UpdateTitle();
    m_ctlPanel.ListFolder(m_strFolder);
    m_ctlPanel.Refill();
    m_ctlPanel.PaintNow();
    UpdateScrollBar();
    WatchCurrentFolder();
}

void CBrowserDlg::WatchCurrentFolder()
{
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    if (!m_strFolder.isEmpty() && quenvale::IsExistingFolder(quenvale::LocalPath(m_strFolder)))
        m_watcher.addPath(m_strFolder);
}

void CBrowserDlg::OnFolderChangedOnDisk()
{
    if (m_strFolder.isEmpty())
        return;
    if (m_nCommands > 0) {
        m_bRelistPending = true;
        return;
    }
    m_ctlPanel.Relist(m_strFolder);
    m_ctlPanel.m_nFirstRow =
        std::clamp(m_ctlPanel.m_nFirstRow, 0, std::max(0, m_ctlPanel.View().hiddenRows));
    m_ctlPanel.PaintNow();
    UpdateScrollBar();
    // A folder removed and made again is a new directory to watch.
    if (m_watcher.directories().isEmpty())
        WatchCurrentFolder();
}

void CBrowserDlg::OnRefresh()
{
    LoadCurrentFolder();
}

void CBrowserDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    OnSize();
}

void CBrowserDlg::OnSize()
{
    if (!m_bLayoutReady)
        return;
    // The layouts have placed the controls; the panel's grid follows its size.
    if (layout())
        layout()->activate();
    m_ctlPanel.PaintNow();
    UpdateScrollBar();
}

void CBrowserDlg::UpdateScrollBar()
{
    m_ctlScrollBar.setRange(0, m_ctlPanel.m_nHiddenRows);
    m_ctlScrollBar.setValue(m_ctlPanel.m_nFirstRow);
    // A click in the track pages by the rows on screen.
    m_ctlScrollBar.setPageStep(std::max(1, m_ctlPanel.m_nRows));
}

void CBrowserDlg::SetFirstRow(int row)
{
    m_ctlPanel.m_nFirstRow = std::clamp(row, 0, std::max(0, m_ctlPanel.m_nHiddenRows));
    m_ctlScrollBar.setValue(m_ctlPanel.m_nFirstRow);
    m_ctlPanel.PaintNow();
}

void CBrowserDlg::OnVScroll(int action)
{
    if (m_ctlPanel.m_nHiddenRows == 0) {
        m_ctlScrollBar.setSliderPosition(m_ctlScrollBar.value());
        return;
    }
    int& first = m_ctlPanel.m_nFirstRow;
    const int before = first;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        if (first < m_ctlPanel.m_nHiddenRows)
            ++first;
        break;
    case QAbstractSlider::SliderSingleStepSub:
        if (first > 0)
            --first;
        break;
    // A page is the rows on screen (at least one), as in every other program.
    case QAbstractSlider::SliderPageStepAdd:
        first = std::min(m_ctlPanel.m_nHiddenRows, first + std::max(1, m_ctlPanel.m_nRows));
        break;
    case QAbstractSlider::SliderPageStepSub:
        first = std::max(0, first - std::max(1, m_ctlPanel.m_nRows));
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
        first = m_ctlScrollBar.sliderPosition();
        OnShowStatus(QString::asprintf("%d", m_ctlScrollBar.sliderPosition()));
        m_ctlScrollBar.setValue(first);
        m_ctlPanel.PaintNow();
    }
}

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
    if (hit == -1 || hit >= int(m_ctlPanel.m_items.size()) || hit < 0)
        return;
    CThumbPanel::OpenPicture(*m_ctlPanel.m_items[std::size_t(hit)]);
    m_ctlPanel.m_nHitIndex = -1;
}

void CBrowserDlg::OnHelpButton()
{
    const QString page = QCoreApplication::applicationDirPath() + QStringLiteral("/help.htm");
    // Said, not swallowed: a missing page, or no program to show it.
    if (!QFileInfo::exists(page)) {
        quenvale::ShowMessageBox(QStringLiteral("The help page %1 was not found.").arg(page));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
        quenvale::ShowMessageBox(
            QStringLiteral("The help page %1 could not be opened: no program to show it "
                           "was found.")
                .arg(page));
}

// While a command walks the catalogue (and may wait on a message box meanwhile),
// a change on disk is noted but the catalogue is listed again only afterwards.
class CBrowserDlg::CommandGuard {
public:
    explicit CommandGuard(CBrowserDlg& dialog) : m_dialog(dialog) { ++m_dialog.m_nCommands; }
    ~CommandGuard()
    {
        if (--m_dialog.m_nCommands == 0 && m_dialog.m_bRelistPending) {
            m_dialog.m_bRelistPending = false;
            m_dialog.m_relistTimer.start();
        }
    }
    CommandGuard(const CommandGuard&) = delete;
    CommandGuard& operator=(const CommandGuard&) = delete;

private:
    CBrowserDlg& m_dialog;
};

void CBrowserDlg::OnCleanSeriesPictures()
{
    CommandGuard guard(*this);
    if (quenvale::CleanSeriesPictures(this, m_strFolder, m_ctlPanel))
        OnRefresh();
}

void CBrowserDlg::OnExportHtmlPage()
{
    CommandGuard guard(*this);
    quenvale::ExportHtmlPage(this, m_strFolder, m_ctlPanel);
}

void CBrowserDlg::OnLearnCameraDefects()
{
    CommandGuard guard(*this);
    quenvale::LearnCameraDefects(this, m_ctlPanel);
}

void CBrowserDlg::OnImportPhotos()
{
    CommandGuard guard(*this);
    quenvale::ImportPhotos(this, [this](const QString& folder) { OpenFolder(folder); });
}

void CBrowserDlg::OpenFolder(const QString& folder)
{
    // The tree is read again: the folder, or the folders on its way, may be
    // newer than the branches the tree has already read.
    m_ctlTree.DisplayTree();
    StartIn(folder);
}

void CBrowserDlg::OnRenameSeriesPictures()
{
    CommandGuard guard(*this);
    if (quenvale::RenameSeriesPictures(this, m_strFolder, m_ctlPanel))
        OnRefresh();
}

void CBrowserDlg::OnShowStatus(const QString& text)
{
    m_strStatus = text;
    ShowStatusLines();
}

void CBrowserDlg::ShowStatusLines()
{
    // Two-line texts end their first line with a carriage return and a line
    // feed; the label would draw the carriage return as a glyph.
    QString shown = m_strStatus;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // One line counts the pictures that could not be read, instead of a box for each.
    if (m_nBroken == 1)
        shown += QStringLiteral("\n1 picture could not be read");
    else if (m_nBroken > 1)
        shown += QStringLiteral("\n%1 pictures could not be read").arg(m_nBroken);
    m_ctlStatus.setText(shown);
}

void CBrowserDlg::OnSysCommand(int command)
{
    if ((command & 0xFFF0) == quenvale::kCmdAbout) {
        CAboutDlg about(this);
        about.exec();
    }
}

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
        OnShowStatus(static_cast<quenvale::ShowStatusEvent*>(event)->Text());
        return true;
    }
    return QDialog::event(event);
}

void CBrowserDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter opens the panel's focused picture; it no longer ends the program
    // (Esc and the close box still do).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const int focus = m_ctlPanel.FocusIndex();
        if (focus >= 0 && focus < int(m_ctlPanel.m_items.size())) {
            m_ctlPanel.m_nHitIndex = focus;
            OnCleanSinglePicture();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    const quenvale::DialogControls controls =
        quenvale::BuildDialog(quenvale::AboutDialogTemplate(), this);
    if (auto* ok = controls.Get<QPushButton>(1))
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
