/*
 * Lists a folder's pictures, loads their thumbnails and shows them as a scrollable grid that
 * answers the mouse. ListFolder only fills the name and path lists; Refill must follow to turn
 * them into items. Painting and hit testing both work from Grid and View, computed afresh from the
 * client area, the item count and m_nFirstRow, so a click lands on the cell that was drawn there.
 * Mouse handlers change the selection marks, then repaint through PaintNow. Scrolling and menu
 * commands are not carried out here but leave as signals.
 */
#include "browser/thumb_panel.h"

#include "browser/browser_app.h"
#include "browser/browser_commands.h"
#include "browser/folder_listing.h"
#include "browser/open_workbench.h"
#include "browser/picture_texts.h"
#include "browser/thumbnail_loading.h"
#include "platform/app_events.h"
#include "platform/local_path.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>

#include <chrono>

namespace {

// A function-local static is built on first use and starts out empty, which makes OpenPicture fall
// back to the real workbench.
CThumbPanel::PictureOpener& Opener()
{
    static CThumbPanel::PictureOpener opener;
    return opener;
}

CThumbPanel::MenuRunner& Runner()
{
    static CThumbPanel::MenuRunner runner;
    return runner;
}

constexpr int kDecodeThreads = 2;

}  // namespace

CThumbPanel::CThumbPanel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setFocusPolicy(Qt::StrongFocus);
    // Every paint covers the whole client area from an off-screen image.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CThumbPanel::~CThumbPanel() = default;

// The items on display stay as they are until Refill runs.
int CThumbPanel::ListFolder(const QString& folder)
{
    m_names.clear();
    m_paths.clear();
    const std::vector<quenvale::ListedFile> files =
        quenvale::ListPictureFiles(quenvale::LocalPath(folder));
    for (const quenvale::ListedFile& file : files) {
        // Names and paths are appended in pairs, so one index serves both lists.
        m_names.append(quenvale::FromLocalPath(file.name));
        m_paths.append(quenvale::FromLocalPath(file.path));
    }
    return int(m_paths.size());
}

int CThumbPanel::Refill()
{
    // A paint or timer that runs while a slow picture decodes cannot start a
    // second refill under the first.
    if (m_bRefilling)
        return int(m_items.size());
    // Set before the event loop can run below: a nested call then returns the number of items
    // loaded so far.
    m_bRefilling = true;
    m_items.clear();
    // The lists as they are now, whatever happens to them while pictures load.
    const QStringList names = m_names;
    const QStringList listed = m_paths;
    const int count = int(listed.size());
    // The same box as in CPictureItem::MakeThumbnail: the cell size less 10 pixels for frame and
    // margin. Both must change together.
    const int box = quenvale::TheApp().m_nThumbSize - 10;
    std::vector<std::string> paths;
    paths.reserve(std::size_t(count));
    for (const QString& path : listed)
        paths.push_back(quenvale::LocalPath(path));

    // Workers decode ahead; the items, messages and status texts follow in order here.
    quenvale::ThumbnailLoader loader(std::move(paths), box, kDecodeThreads);
    for (int i = 0; i < count; ++i) {
        auto item = std::make_unique<CPictureItem>();
        item->m_strPath = listed.at(i);
        // value() gives an empty string when there are fewer names than paths, where at() would
        // require a valid index.
        item->m_strName = names.value(i);
        quenvale::ThumbnailResult result;
        // While a large picture decodes, the window keeps answering the
        // window system (repaints), but takes no input.
        while (!loader.WaitFor(std::size_t(i), result, std::chrono::milliseconds(40)))
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // A nameless item gets no thumbnail but is still added, so item i keeps matching path i.
        if (!item->m_strName.isEmpty())
            item->ApplyThumbnail(result);
        // The item joins the list only when finished, so a repaint during the wait sees complete
        // items only.
        m_items.push_back(std::move(item));
        quenvale::SendStatus(quenvale::LoadedStatusText(i + 1, count, *m_items.back()));
    }
    m_bRefilling = false;
    return count;
}

quenvale::PanelGrid CThumbPanel::Grid() const
{
    // The area inside the frame; cell positions and mouse positions are both measured from its top
    // left corner.
    const QRect client = contentsRect();
    return quenvale::GridForClient(client.width(), client.height(),
                                   quenvale::TheApp().m_nThumbSize);
}

quenvale::PanelView CThumbPanel::View() const
{
    return quenvale::ViewForItems(Grid(), int(m_items.size()), m_nFirstRow);
}

void CThumbPanel::UpdateGrid()
{
    const quenvale::PanelGrid grid = Grid();
    m_nColumns = grid.columns;
    m_nRows = grid.rows;
    // With an empty grid, m_nHiddenRows keeps its last value.
    if (!grid.IsEmpty())
        m_nHiddenRows = View().hiddenRows;
}

void CThumbPanel::PaintNow()
{
    // repaint() does nothing on a hidden widget, so the grid fields are updated here rather than
    // left to paintEvent.
    UpdateGrid();
    repaint();
}

void CThumbPanel::paintEvent(QPaintEvent*)
{
    UpdateGrid();
    const QRect client = contentsRect();
    // At least 1 x 1, because a pixmap without area is null and cannot be painted on.
    QPixmap image(client.size().expandedTo(QSize(1, 1)));
    image.fill(QApplication::palette().color(QPalette::Button));
    const quenvale::PanelGrid grid = Grid();
    if (!grid.IsEmpty()) {
        const quenvale::PanelView view = View();
        // This painter lives in the inner block, so it has finished with the image before the
        // image is drawn on the widget.
        QPainter painter(&image);
        const int size = quenvale::TheApp().m_nThumbSize;
        for (int i = view.first; i < view.end; ++i) {
            const quenvale::PixelPoint origin =
                quenvale::CellOrigin(i, grid.columns, view.topRow, size);
            m_items[std::size_t(i)]->DrawCell(painter, origin.x, origin.y);
        }
    }
    QPainter painter(this);
    painter.drawPixmap(client.topLeft(), image);
    // Overriding QFrame's paint event means the frame has to be drawn here.
    drawFrame(&painter);
}

QPoint CThumbPanel::ToClient(const QPoint& widgetPos) const
{
    return widgetPos - contentsRect().topLeft();
}

int CThumbPanel::HitItem(const QPoint& widgetPos) const
{
    // Qt reports positions from the widget's corner, but the cells start inside the frame. A
    // negative result means that no picture was hit.
    const QPoint pos = ToClient(widgetPos);
    return quenvale::HitTest(Grid(), View(), quenvale::TheApp().m_nThumbSize, pos.x(), pos.y());
}

void CThumbPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        OnRButtonDown(event->position().toPoint(), event->globalPosition().toPoint());
    else if (event->button() == Qt::LeftButton)
        m_bSkipRelease = false;  // a new click: whatever ended the double-click is past
    QFrame::mousePressEvent(event);
}

void CThumbPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Skips just one release, the one that follows a double-click which opened a picture.
        if (m_bSkipRelease)
            m_bSkipRelease = false;
        else
            OnLButtonUp(event->position().toPoint());
    }
    QFrame::mouseReleaseEvent(event);
}

void CThumbPanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt delivers press, release, double-click, release. The first release has therefore already
    // toggled the picture, and OnLButtonDblClk sets the mark outright instead of toggling it
    // again.
    if (event->button() == Qt::LeftButton)
        OnLButtonDblClk(event->position().toPoint());
    else
        mousePressEvent(event);  // a fast second right press is still a press
}

void CThumbPanel::wheelEvent(QWheelEvent* event)
{
    // A wheel notch is 120 units, and finer devices send less, so the rest is carried over. A
    // delta of -180 scrolls one row down and keeps -60; another -60 completes the next row.
    m_nWheelRemainder += event->angleDelta().y();
    const int rows = -m_nWheelRemainder / 120;
    m_nWheelRemainder %= 120;
    if (rows != 0)
        emit ScrollRequested(rows);
    event->accept();
}

void CThumbPanel::OnLButtonUp(const QPoint& pos)
{
    // Cleared first, so a click beside the pictures or on an empty grid leaves no old hit behind.
    m_nHitIndex = -1;
    UpdateGrid();
    if (Grid().IsEmpty())
        return;
    const int hit = HitItem(pos);
    if (hit >= 0) {
        m_nHitIndex = hit;
        CPictureItem& item = *m_items[std::size_t(hit)];
        item.m_bSelected = !item.m_bSelected;
        quenvale::SendStatus(quenvale::PictureStatusText(item));
    } else {
        // A click beside the pictures unselects all of them, including those scrolled out of view.
        for (auto& item : m_items)
            item->m_bSelected = false;
    }
    PaintNow();
}

void CThumbPanel::OnLButtonDblClk(const QPoint& pos)
{
    UpdateGrid();
    if (Grid().IsEmpty())
        return;
    const quenvale::PanelView view = View();
    const int hit = HitItem(pos);
    // Only the drawn pictures lose their mark; those scrolled out of view keep theirs.
    for (int i = view.first; i < view.end; ++i)
        m_items[std::size_t(i)]->m_bSelected = false;
    if (hit >= 0) {
        CPictureItem& item = *m_items[std::size_t(hit)];
        item.m_bSelected = true;
        quenvale::SendStatus(quenvale::PictureStatusText(item));
        // Painted before opening, because the workbench blocks and the selection should show
        // behind it.
        PaintNow();
        // The button's release belongs to the double-click: it must not toggle
        // the picture again once the workbench has closed.
        m_bSkipRelease = true;
        OpenPicture(item);
    }
    PaintNow();
}

void CThumbPanel::OnRButtonDown(const QPoint& pos, const QPoint& globalPos)
{
    m_nHitIndex = -1;
    UpdateGrid();
    if (Grid().IsEmpty())
        return;
    const int hit = HitItem(pos);
    if (hit >= 0) {
        m_nHitIndex = hit;
        CPictureItem& item = *m_items[std::size_t(hit)];
        // A right click selects without ever toggling, and leaves other selected pictures alone,
        // so a series command can still apply to the whole selection.
        item.m_bSelected = true;
        quenvale::SendStatus(quenvale::PictureStatusText(item));
        PaintNow();
    }
    // The menu also opens beside the pictures; m_nHitIndex is then -1 and the single-picture entry
    // is disabled.
    QMenu menu(this);
    FillContextMenu(menu);
    if (Runner())
        Runner()(menu, globalPos);
    else
        menu.exec(globalPos);
}

void CThumbPanel::FillContextMenu(QMenu& menu)
{
    menu.setTitle(QStringLiteral("Clean One Picture"));
    const auto add = [this, &menu](int command, const char* text) {
        QAction* action = menu.addAction(QString::fromLatin1(text));
        // The command number is stored on the action as well, so code that receives the menu can
        // identify an entry without relying on its text.
        action->setData(command);
        // The command is captured by value, because the signal fires after add() has returned.
        connect(action, &QAction::triggered, this, [this, command] { emit CommandChosen(command); });
        return action;
    };
    add(quenvale::kCmdCleanSeriesPictures, "Clean Series Pictures");
    QAction* single = add(quenvale::kCmdCleanSinglePicture, "Clean Single Picture");
    single->setEnabled(m_nHitIndex != -1);
    add(quenvale::kCmdExportHtmlPage, "Export Html Page");
    add(quenvale::kCmdRenameSeriesPictures, "Rename Series Pictures");
    add(quenvale::kCmdLearnCameraDefects, "Learn Camera Defects...");
    menu.addSeparator();
    add(quenvale::kCmdSelectAll, "Select All");
    add(quenvale::kCmdUnselectAll, "Unselect All");
    add(quenvale::kCmdRefresh, "Refresh");
    menu.addSeparator();
    add(quenvale::kCmdAbout, "&About Quenvale...");
}

CThumbPanel::PictureOpener CThumbPanel::SetPictureOpener(PictureOpener opener)
{
    // After the swap the parameter holds the previous opener, which the caller can pass back later
    // to restore it.
    std::swap(Opener(), opener);
    return opener;
}

CThumbPanel::MenuRunner CThumbPanel::SetMenuRunner(MenuRunner runner)
{
    std::swap(Runner(), runner);
    return runner;
}

void CThumbPanel::OpenPicture(const CPictureItem& item)
{
    if (Opener())
        Opener()(item);
    else
        quenvale::OpenWorkbench(item);
}
