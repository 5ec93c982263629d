/*
 * Shows a folder's pictures as a grid of thumbnail cells and turns mouse, wheel and keyboard input
 * into selection, focus, scroll requests and commands. A listing fills the names and paths, Refill
 * or Relist builds one item per path in the same order, and StartLoading hands the items without a
 * thumbnail to worker threads. Results come back on the panel's own thread in OnThumbnailArrived,
 * which updates counts, status texts and cells. Painting and hit testing both derive their
 * geometry from Grid and View, so they agree on where a cell is. Loading must be stopped before
 * the items are replaced, because results find their item by index.
 */
#include "gui/browser/thumb_panel.h"

#include "core/thumbs/folder_listing.h"
#include "core/thumbs/thumbnail_cache.h"
#include "core/thumbs/thumbnail_loading.h"
#include "gui/browser/browser_commands.h"
#include "gui/browser/open_workbench.h"
#include "gui/catalogue/picture_texts.h"
#include "gui/platform/app_events.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// One opener shared by all panels, held in a function so that it exists on first use. It starts
// out empty, which OpenPicture takes to mean the standard workbench.
CThumbPanel::PictureOpener& Opener()
{
    static CThumbPanel::PictureOpener opener;
    return opener;
}

// Shared by all panels like the opener; while it is empty, ShowContextMenu runs the menu itself.
CThumbPanel::MenuRunner& Runner()
{
    static CThumbPanel::MenuRunner runner;
    return runner;
}

std::unique_ptr<CPictureItem> NewItem(const QString& name, const QString& path)
{
    auto item = std::make_unique<CPictureItem>();
    item->m_strName = quenvale::DisplayName(name);
    item->m_strPath = path;
    return item;
}

}  // namespace

CThumbPanel::CThumbPanel(PanelSettings settings, QWidget* parent)
    : QFrame(parent),
      m_settings(std::move(settings)),
      m_cache(std::make_shared<quenvale::ThumbnailCache>(m_settings.cacheRoot))
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setFocusPolicy(Qt::StrongFocus);
    // Every paint covers the whole client area from an off-screen image.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The retired loaders are ended in the body, before any member is destroyed, because they were
// given a raw pointer to the cache that m_cache owns.
CThumbPanel::~CThumbPanel()
{
    StopLoading();
    m_retired.clear();  // waits for the pictures in hand
}

// Replaces just the names and paths, which stay parallel by position. The items still describe the
// former listing until Refill or Relist rebuilds them, so one of those has to follow before the
// new paths are shown.
int CThumbPanel::ListFolder(const QString& folder)
{
    m_names.clear();
    m_paths.clear();
    const std::vector<quenvale::ListedFile> files =
        quenvale::ListPictureFiles(quenvale::LocalPath(folder));
    for (const quenvale::ListedFile& file : files) {
        m_names.append(quenvale::FromLocalPath(file.name));
        m_paths.append(quenvale::FromLocalPath(file.path));
    }
    return int(m_paths.size());
}

// Builds new items for the paths listed last, dropping selection, focus and thumbnails. ListFolder
// must have run before. With no paths the panel ends up empty and no loader is started.
int CThumbPanel::Refill()
{
    // Comes before the items are cleared, so that no late result is matched by index against the
    // new ones.
    StopLoading();
    m_items.clear();
    m_nArrived = 0;
    m_nStatusNext = 0;
    m_nBroken = 0;
    m_nFocusIndex = -1;
    m_nAnchorIndex = -1;
    const int count = int(m_paths.size());
    std::vector<std::size_t> indices;
    indices.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        m_items.push_back(NewItem(m_names.value(i), m_paths.at(i)));
        indices.push_back(std::size_t(i));
    }
    emit BrokenCountChanged(0);
    StartLoading(indices, true);
    return count;
}

// Lists the folder again but carries over items whose thumbnail still fits the file. A carried
// item is the same object, so its selection survives too; new, changed or not yet loaded pictures
// get a new item and go to the loader.
int CThumbPanel::Relist(const QString& folder)
{
    ListFolder(folder);
    // A folder still loading keeps telling its progress after the change.
    const bool reporting = m_nStatusNext < m_items.size();
    StopLoading();
    // The old items are keyed by path because their positions may have shifted: a file added at
    // the front moves the others by one.
    std::map<QString, std::unique_ptr<CPictureItem>> previous;
    for (auto& item : m_items)
        previous[item->m_strPath] = std::move(item);
    const int focusedBefore = m_nFocusIndex;
    m_items.clear();
    m_nArrived = 0;
    m_nBroken = 0;
    std::vector<std::size_t> indices;
    for (qsizetype i = 0; i < m_paths.size(); ++i) {
        auto found = previous.find(m_paths.at(i));
        bool kept = false;
        if (found != previous.end() && found->second->m_bLoaded) {
            // Kept only while the file is as it was loaded: a picture saved
            // over its own file gets a new thumbnail.
            kept = quenvale::FileUnchanged(quenvale::LocalPath(found->second->m_strPath),
                                           found->second->m_nModified,
                                           found->second->m_nFileSize);
        }
        if (kept) {
            m_items.push_back(std::move(found->second));
            // Kept items count as arrived at once, and the broken ones among them are counted
            // again, since both counters were set to zero above.
            ++m_nArrived;
            if (m_items.back()->IsBroken())
                ++m_nBroken;
        } else {
            m_items.push_back(NewItem(m_names.value(i), m_paths.at(i)));
            indices.push_back(std::size_t(i));
        }
    }
    // Focus keeps its position, not its picture. With focus on 9 and eight items left it moves to
    // 7; with none left it becomes -1.
    if (focusedBefore >= int(m_items.size()))
        m_nFocusIndex = int(m_items.size()) - 1;
    m_nAnchorIndex = m_nFocusIndex;
    if (m_nHitIndex >= int(m_items.size()))
        m_nHitIndex = -1;
    emit BrokenCountChanged(m_nBroken);
    StartLoading(indices, reporting);
    return int(m_items.size());
}

// Starts a loader for the given item indices, which callers pass in ascending order;
// PrioritizeVisible relies on that. With an empty list it merely sets the status cursor and leaves
// no loader running.
void CThumbPanel::StartLoading(const std::vector<std::size_t>& indices, bool reportInOrder)
{
    // Translates the loader's indices to item indices. If items 3 and 7 need loading, the loader's
    // result 1 belongs to item 7.
    m_loading = indices;
    // Without texts to send (a quiet relist) the status cursor stays at the end;
    // otherwise it goes on from the first picture still to come.
    m_nStatusNext = m_items.size();
    // With items 3 and 7 to come and the rest kept, the cursor starts at 3. Should 7 arrive first,
    // no text is sent; once 3 arrives, the texts from 3 to the end follow in one go.
    if (reportInOrder && !indices.empty())
        m_nStatusNext = indices.front();
    if (indices.empty())
        return;
    std::vector<std::string> paths;
    paths.reserve(indices.size());
    for (const std::size_t index : indices)
        paths.push_back(quenvale::LocalPath(m_items[index]->m_strPath));
    quenvale::ThumbnailOptions options;
    // Thumbnails are made in device pixels: on a screen scaled 2x from the
    // shared cache's "large" size, so they are as sharp as the screen.
    const int box = m_settings.thumbSize - 10;
    // The ratio is remembered because ApplyThumbnail needs the one the thumbnails were made for,
    // even if the panel has since moved to another screen. A thumbSize of 110 gives a box of 100,
    // and at a ratio of 2 the workers are asked for 200 pixels.
    m_dLoadRatio = std::max<qreal>(1.0, devicePixelRatioF());
    const int cacheSize = quenvale::ThumbnailCacheSizeFor(box, m_dLoadRatio);
    if (m_cache->Size() != cacheSize)
        m_cache = std::make_shared<quenvale::ThumbnailCache>(m_settings.cacheRoot, cacheSize);
    options.box = int(std::lround(box * m_dLoadRatio));
    options.cache = m_cache->Enabled() ? m_cache.get() : nullptr;
    options.upright = true;
    options.exifThumbnail = true;
    // The workers never touch an item: they hand each result to the job, and
    // the panel takes what gathered on its own thread, unless it has left the
    // folder since.
    m_job = quenvale::JobOnWorkers(this);
    auto arrived = ThumbnailResults::Make(m_job, [this](Arrival& arrival) {
        OnThumbnailArrived(arrival.first, arrival.second);
    });
    m_loader = std::make_unique<quenvale::ThumbnailLoader>(
        std::move(paths), options, m_settings.decodeThreads,
        [arrived](std::size_t index, quenvale::ThumbnailResult&& result) {
            arrived->Put({index, std::move(result)});
        });
    // Done before Start so that the cells on screen are already at the front when the workers pick
    // their first pictures.
    PrioritizeVisible();
    m_loader->Start();
}

// Ends delivery without waiting for pictures still being decoded. Does nothing harmful when no
// loader is running, so callers need not check first.
void CThumbPanel::StopLoading()
{
    // The job goes first: results already gathered for the old set must not reach
    // OnThumbnailArrived, which would look them up in the next m_loading.
    if (m_job)
        m_job->Cancel();
    m_job.reset();
    if (m_loader) {
        // Returns once no worker is handing over a result: none comes after.
        m_loader->Cancel();
        // Destroying a loader waits for its pictures in hand, which would stall the panel here, so
        // it is parked until it has finished.
        m_retired.push_back(std::move(m_loader));
    }
    // Loaders whose last picture is done go now; the others at the next change.
    std::erase_if(m_retired, [](const auto& loader) { return loader->Finished(); });
}

// Takes one result on the panel's thread. The index is the loader's own and is translated through
// m_loading; a result out of range or for an item already loaded is ignored, so each item is
// counted as arrived once.
void CThumbPanel::OnThumbnailArrived(std::size_t index, quenvale::ThumbnailResult& result)
{
    if (index >= m_loading.size())
        return;
    const std::size_t itemIndex = m_loading[index];
    if (itemIndex >= m_items.size() || m_items[itemIndex]->m_bLoaded)
        return;
    CPictureItem& item = *m_items[itemIndex];
    item.ApplyThumbnail(result, m_dLoadRatio);
    ++m_nArrived;
    if (item.IsBroken()) {
        ++m_nBroken;
        emit BrokenCountChanged(m_nBroken);
    }
    // The description's texts, in the order of the pictures: a picture that
    // arrived early (it was on screen) waits for those before it.
    const int count = int(m_items.size());
    while (m_nStatusNext < m_items.size() && m_items[m_nStatusNext]->m_bLoaded) {
        quenvale::SendStatus(
            quenvale::LoadedStatusText(int(m_nStatusNext) + 1, count, *m_items[m_nStatusNext]));
        ++m_nStatusNext;
    }
    const quenvale::PanelView view = View();
    if (int(itemIndex) >= view.first && int(itemIndex) < view.end)
        update();
    // The focused cell's description gains its size once that is known.
    if (int(itemIndex) == m_nFocusIndex && m_nStatusNext >= m_items.size())
        quenvale::SendStatus(quenvale::PictureStatusText(item));
    emit ThumbnailArrived(int(itemIndex));
    if (IsLoaded()) {
        StopLoading();
        m_retired.clear();
    }
}

// Tells the loader which of its entries are on screen now. UpdateGrid calls this, so painting,
// clicks and keyboard scrolling keep the order of loading in step with the view.
void CThumbPanel::PrioritizeVisible()
{
    if (!m_loader || m_loading.empty())
        return;
    const quenvale::PanelView view = View();
    // The loader counts in its own indices; a refill's are the items' own.
    std::size_t first = m_loading.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < m_loading.size(); ++i) {
        const int item = int(m_loading[i]);
        if (item >= view.first && item < view.end) {
            first = std::min(first, i);
            end = i + 1;
        }
    }
    if (first < end)
        m_loader->Prioritize(first, end);
    else
        m_loader->Prioritize(0, 0);
}

quenvale::PanelGrid CThumbPanel::Grid() const
{
    const QRect client = contentsRect();
    return quenvale::GridForClient(client.width(), client.height(), m_settings.thumbSize);
}

quenvale::PanelView CThumbPanel::View() const
{
    return quenvale::ViewForItems(Grid(), int(m_items.size()), m_nFirstRow);
}

// Refreshes the stored columns, rows and hidden rows from the present size. When no cell fits, the
// hidden rows keep their last value.
void CThumbPanel::UpdateGrid()
{
    const quenvale::PanelGrid grid = Grid();
    m_nColumns = grid.columns;
    m_nRows = grid.rows;
    if (!grid.IsEmpty())
        m_nHiddenRows = View().hiddenRows;
    PrioritizeVisible();
}

// Paints at once instead of queuing an update, so a changed selection is on screen before a menu
// or a workbench takes over.
void CThumbPanel::PaintNow()
{
    UpdateGrid();
    repaint();
}

void CThumbPanel::paintEvent(QPaintEvent*)
{
    UpdateGrid();
    const QRect client = contentsRect();
    // Composed at the screen's own resolution, so a thumbnail made for a
    // screen scaled 2x keeps every one of its pixels.
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels, so a client area of 150 by 100 at a ratio of 2 gives 300 by 200,
    // while the ratio set next lets the drawing code keep using logical coordinates. The minimum
    // of 1 by 1 avoids a null pixmap, which cannot be painted on.
    QPixmap image(client.size().expandedTo(QSize(1, 1)) * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(QApplication::palette().color(QPalette::Button));
    const quenvale::PanelGrid grid = Grid();
    if (!grid.IsEmpty()) {
        const quenvale::PanelView view = View();
        // Lives inside this block so that it has finished with the image before the image is drawn
        // to the widget below.
        QPainter painter(&image);
        const int size = m_settings.thumbSize;
        for (int i = view.first; i < view.end; ++i) {
            const quenvale::PixelPoint origin =
                quenvale::CellOrigin(i, grid.columns, view.topRow, size);
            m_items[std::size_t(i)]->DrawCell(painter, origin.x, origin.y, size,
                                              hasFocus() && i == m_nFocusIndex);
        }
    }
    QPainter painter(this);
    painter.drawPixmap(client.topLeft(), image);
    drawFrame(&painter);
}

// Cell geometry counts from inside the frame. With the one-pixel frame a click at (11, 21) becomes
// (10, 20).
QPoint CThumbPanel::ToClient(const QPoint& widgetPos) const
{
    return widgetPos - contentsRect().topLeft();
}

int CThumbPanel::HitItem(const QPoint& widgetPos) const
{
    const QPoint pos = ToClient(widgetPos);
    return quenvale::HitTest(Grid(), View(), m_settings.thumbSize, pos.x(), pos.y());
}

void CThumbPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        OnRButtonDown(event->position().toPoint(), event->globalPosition().toPoint());
    else if (event->button() == Qt::LeftButton)
        m_bSkipRelease = false;  // a new click: whatever ended the double-click is past
    QFrame::mousePressEvent(event);
}

// Selection changes on release, not on press. A double-click arrives as press, release,
// double-click, release; the flag swallows the last of these.
void CThumbPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (m_bSkipRelease)
            m_bSkipRelease = false;
        else
            OnLButtonUp(event->position().toPoint());
    }
    QFrame::mouseReleaseEvent(event);
}

void CThumbPanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDblClk(event->position().toPoint());
    else
        mousePressEvent(event);  // a fast second right press is still a press
}

// Collects wheel movement until it makes a whole notch of 120, so fine steps from a touchpad are
// not lost. Three steps of 50 add up to 150, which asks for -1 row, upwards, and leaves 30 for the
// next event. The sign is turned because a positive delta means scrolling up.
void CThumbPanel::wheelEvent(QWheelEvent* event)
{
    m_nWheelRemainder += event->angleDelta().y();
    const int rows = -m_nWheelRemainder / 120;
    m_nWheelRemainder %= 120;
    if (rows != 0)
        emit ScrollRequested(rows);
    event->accept();
}

// Tabbing into the panel with nothing focused puts the focus on the first cell on screen, so that
// the keys have a visible starting point.
void CThumbPanel::focusInEvent(QFocusEvent* event)
{
    if (m_nFocusIndex < 0 && !m_items.empty())
        m_nFocusIndex = std::max(0, View().first);
    QFrame::focusInEvent(event);
    update();
}

void CThumbPanel::focusOutEvent(QFocusEvent* event)
{
    QFrame::focusOutEvent(event);
    update();
}

void CThumbPanel::SetFocusIndex(int index)
{
    m_nFocusIndex = (index >= 0 && index < int(m_items.size())) ? index : -1;
    m_nAnchorIndex = m_nFocusIndex;
    update();
}

// Scrolls by the least amount that shows the item, by asking through FirstRowRequested rather than
// moving the view itself. Nothing is asked for if everything fits or the item is already in view.
void CThumbPanel::EnsureVisible(int index)
{
    UpdateGrid();
    const quenvale::PanelGrid grid = Grid();
    if (grid.IsEmpty() || index < 0)
        return;
    const quenvale::PanelView view = View();
    if (view.hiddenRows == 0 || (index >= view.first && index < view.end))
        return;
    // With 4 columns, 3 rows and the view at row 0, item 21 lies in row 5, so the top becomes 5 -
    // 3 + 1 = 3 and rows 3 to 5 show.
    const int row = index / grid.columns;
    int top = m_nFirstRow;
    if (row < top)
        top = row;
    else
        top = row - grid.rows + 1;
    top = std::clamp(top, 0, view.hiddenRows);
    if (top != m_nFirstRow)
        emit FirstRowRequested(top);
}

// Moves the focus to the nearest valid item. With extend it selects everything from the anchor to
// the new focus, so anchor 2 and index 5 select 2 to 5; stepping back deselects nothing. Without
// extend the selection stays as it is and the anchor follows the focus.
void CThumbPanel::MoveFocus(int index, bool extend)
{
    // The empty case has to leave first: clamping between 0 and -1 is undefined.
    const int count = int(m_items.size());
    if (count == 0)
        return;
    index = std::clamp(index, 0, count - 1);
    // Must run before the focus changes, since a missing anchor is taken from the old focus.
    if (m_nAnchorIndex < 0 || m_nAnchorIndex >= count)
        m_nAnchorIndex = m_nFocusIndex >= 0 ? m_nFocusIndex : index;
    m_nFocusIndex = index;
    if (extend) {
        const int low = std::min(m_nAnchorIndex, index);
        const int high = std::max(m_nAnchorIndex, index);
        for (int i = low; i <= high; ++i)
            m_items[std::size_t(i)]->m_bSelected = true;
    } else {
        m_nAnchorIndex = index;
    }
    EnsureVisible(index);
    // The status line follows the keyboard: it describes the focused cell.
    quenvale::SendStatus(quenvale::PictureStatusText(*m_items[std::size_t(index)]));
    update();
}

void CThumbPanel::keyPressEvent(QKeyEvent* event)
{
    const int count = int(m_items.size());
    const quenvale::PanelGrid grid = Grid();
    // At least one column and one row are assumed, so the keys still move the focus when the panel
    // is too small for a cell. Targets outside the list are left to MoveFocus: with 4 columns, Up
    // from item 2 gives -2 and lands on 0.
    const int columns = std::max(1, grid.columns);
    const int page = columns * std::max(1, grid.rows);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const int focus = m_nFocusIndex < 0 ? 0 : m_nFocusIndex;
    const bool none = m_nFocusIndex < 0;
    if (event->matches(QKeySequence::SelectAll)) {
        for (auto& item : m_items)
            item->m_bSelected = true;
        update();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left: MoveFocus(none ? 0 : focus - 1, shift); return;
    case Qt::Key_Right: MoveFocus(none ? 0 : focus + 1, shift); return;
    case Qt::Key_Up: MoveFocus(none ? 0 : focus - columns, shift); return;
    case Qt::Key_Down: MoveFocus(none ? 0 : focus + columns, shift); return;
    case Qt::Key_PageUp: MoveFocus(focus - page, shift); return;
    case Qt::Key_PageDown: MoveFocus(focus + page, shift); return;
    case Qt::Key_Home: MoveFocus(0, shift); return;
    case Qt::Key_End: MoveFocus(count - 1, shift); return;
    case Qt::Key_Space:
        if (!none && focus < count) {
            CPictureItem& item = *m_items[std::size_t(focus)];
            item.m_bSelected = !item.m_bSelected;
            m_nHitIndex = focus;
            m_nAnchorIndex = focus;
            quenvale::SendStatus(quenvale::PictureStatusText(item));
            update();
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!none && focus < count) {
            m_nHitIndex = focus;
            OpenPicture(*m_items[std::size_t(focus)]);
        }
        return;
    case Qt::Key_Menu:
    case Qt::Key_F10:
        // F10 opens the menu just with Shift; alone it goes on to the base class. The menu appears
        // at the middle of the focused cell if that is on screen, otherwise near the top left
        // corner.
        if (event->key() == Qt::Key_Menu || shift) {
            m_nHitIndex = (!none && focus < count) ? focus : -1;
            QPoint at(contentsRect().topLeft() + QPoint(10, 10));
            if (m_nHitIndex >= 0 && !grid.IsEmpty()) {
                const quenvale::PanelView view = View();
                if (m_nHitIndex >= view.first && m_nHitIndex < view.end) {
                    const quenvale::PixelPoint origin = quenvale::CellOrigin(
                        m_nHitIndex, grid.columns, view.topRow, m_settings.thumbSize);
                    at = contentsRect().topLeft()
                         + QPoint(origin.x + m_settings.thumbSize / 2,
                                  origin.y + m_settings.thumbSize / 2);
                }
            }
            ShowContextMenu(mapToGlobal(at));
            return;
        }
        break;
    default: break;
    }
    QFrame::keyPressEvent(event);
}

// A click on a cell toggles it and leaves the others alone; a click beside the cells clears the
// whole selection, including items scrolled out of view.
void CThumbPanel::OnLButtonUp(const QPoint& pos)
{
    m_nHitIndex = -1;
    UpdateGrid();
    if (Grid().IsEmpty())
        return;
    const int hit = HitItem(pos);
    if (hit >= 0) {
        m_nHitIndex = hit;
        m_nFocusIndex = hit;
        m_nAnchorIndex = hit;
        CPictureItem& item = *m_items[std::size_t(hit)];
        item.m_bSelected = !item.m_bSelected;
        quenvale::SendStatus(quenvale::PictureStatusText(item));
    } else {
        for (auto& item : m_items)
            item->m_bSelected = false;
    }
    PaintNow();
}

// Selects the picture that was hit and opens it. Just the cells on screen are deselected first;
// items outside the view keep their selection. A miss does not set m_bSkipRelease, so the release
// that follows clears the rest through OnLButtonUp.
void CThumbPanel::OnLButtonDblClk(const QPoint& pos)
{
    UpdateGrid();
    if (Grid().IsEmpty())
        return;
    const quenvale::PanelView view = View();
    const int hit = HitItem(pos);
    for (int i = view.first; i < view.end; ++i)
        m_items[std::size_t(i)]->m_bSelected = false;
    if (hit >= 0) {
        CPictureItem& item = *m_items[std::size_t(hit)];
        item.m_bSelected = true;
        m_nFocusIndex = hit;
        m_nAnchorIndex = hit;
        quenvale::SendStatus(quenvale::PictureStatusText(item));
        PaintNow();
        // The button's release belongs to the double-click: it must not toggle
        // the picture again once the workbench has closed.
        m_bSkipRelease = true;
        OpenPicture(item);
    }
    PaintNow();
}

// Selects the cell under the pointer without toggling, so a right click never deselects. A miss
// still opens the menu, with m_nHitIndex at -1.
void CThumbPanel::OnRButtonDown(const QPoint& pos, const QPoint& globalPos)
{
    m_nHitIndex = -1;
    UpdateGrid();
    if (Grid().IsEmpty())
        return;
    const int hit = HitItem(pos);
    if (hit >= 0) {
        m_nHitIndex = hit;
        m_nFocusIndex = hit;
        m_nAnchorIndex = hit;
        CPictureItem& item = *m_items[std::size_t(hit)];
        item.m_bSelected = true;
        quenvale::SendStatus(quenvale::PictureStatusText(item));
        PaintNow();
    }
    ShowContextMenu(globalPos);
}

// The menu lives on the stack and is gone on return, so a runner must be done with it by then.
// m_nHitIndex has to be set beforehand, because filling the menu reads it.
void CThumbPanel::ShowContextMenu(const QPoint& globalPos)
{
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
        // The command number is stored in the action as well, so whoever is handed the menu can
        // find an entry without going by its text.
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { emit CommandChosen(command); });
        return action;
    };
    add(quenvale::kCmdCleanSeriesPictures, "Clean Series Pictures");
    QAction* single = add(quenvale::kCmdCleanSinglePicture, "Clean Single Picture");
    single->setEnabled(m_nHitIndex != -1);
    add(quenvale::kCmdExportHtmlPage, "Export Html Page");
    add(quenvale::kCmdRenameSeriesPictures, "Rename Series Pictures");
    // Extensions run anew for each menu, in the order they were added, and their entries land
    // between the renaming command and the separator.
    for (const MenuExtension& extension : m_menuExtensions)
        extension(menu, *this);
    menu.addSeparator();
    add(quenvale::kCmdSelectAll, "Select All");
    add(quenvale::kCmdUnselectAll, "Unselect All");
    add(quenvale::kCmdRefresh, "Refresh");
    menu.addSeparator();
    add(quenvale::kCmdAbout, "&About Quenvale...");
}

void CThumbPanel::AddMenuEntries(MenuExtension extension)
{
    m_menuExtensions.push_back(std::move(extension));
}

// Wraps a single text and function as an extension. The action itself is the connection's context,
// so the connection ends with that menu, while the function is copied anew for the next one.
void CThumbPanel::AddMenuEntry(const QString& text, std::function<void()> run)
{
    AddMenuEntries([text, run = std::move(run)](QMenu& menu, CThumbPanel&) {
        QAction* action = menu.addAction(text);
        QObject::connect(action, &QAction::triggered, action, [run] { run(); });
    });
}

// Swaps the new opener in and returns the former one, so a caller can put it back later. An empty
// opener restores the standard workbench.
CThumbPanel::PictureOpener CThumbPanel::SetPictureOpener(PictureOpener opener)
{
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
    if (item.IsBroken()) {
        // Said once, naming the file and why, instead of a workbench that
        // reports the same failure twice and then shows nothing.
        quenvale::ShowMessageBox(quenvale::DisplayName(quenvale::BrokenPictureText(
            quenvale::LocalPath(item.m_strPath), item.m_status)));
        return;
    }
    if (Opener())
        Opener()(item);
    else
        quenvale::OpenWorkbench(item);
}
