#pragma once
// The thumbnail panel: the picture catalogue of the current folder shown as a
// grid of cells that the mouse and the keyboard select, open and offer
// commands on. Thumbnails are made on worker threads and arrive while the
// person works; the panel only draws them.
#include "core/view/panel_geometry.h"
#include "gui/catalogue/picture_catalogue.h"
#include "gui/platform/background_job.h"

#include <QFrame>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QMenu;

namespace quenvale {
class ThumbnailCache;
class ThumbnailLoader;
struct ThumbnailResult;
}  // namespace quenvale

// What the panel's owner decides for it.
struct PanelSettings {
    int thumbSize = 80;       // the side of a cell's square; thumbnails fit into it less 10
    std::string cacheRoot;    // the shared thumbnail cache; empty for none
    int decodeThreads = 2;
};

class CThumbPanel : public QFrame, public CPictureCatalogue {
    Q_OBJECT
public:
    explicit CThumbPanel(PanelSettings settings, QWidget* parent = nullptr);
    ~CThumbPanel() override;

    // Replaces m_names and m_paths by the JPEG files of folder; returns their number.
    int ListFolder(const QString& folder);
    // Rebuilds every item, its thumbnail to come, and starts loading them: the
    // cells on screen first. Work left from before is cancelled. The status
    // texts follow in order as pictures arrive. Returns the number of pictures.
    int Refill();
    // Lists folder again and keeps what did not change: items of files that
    // are still there unmodified keep their thumbnail and mark; new and changed
    // files are loaded, gone ones leave. Returns the number of pictures.
    int Relist(const QString& folder);
    // True once every picture of the last refill has arrived.
    bool IsLoaded() const { return m_nArrived == m_items.size(); }
    int BrokenCount() const { return m_nBroken; }
    // Works out the grid and m_nHiddenRows and paints at once (also when hidden,
    // so the browser can read the scroll range before the window shows).
    void PaintNow();

    // The grid and the drawn range for the current size and items.
    quenvale::PanelGrid Grid() const;
    quenvale::PanelView View() const;

    // The cell that the keyboard works on, -1 for none.
    int FocusIndex() const { return m_nFocusIndex; }
    void SetFocusIndex(int index);

    // Builds menu 134 for the current hit, with the About entry at the end.
    // Others add their entries through AddMenuEntries.
    void FillContextMenu(QMenu& menu);
    using MenuExtension = std::function<void(QMenu& menu, CThumbPanel& panel)>;
    void AddMenuEntries(MenuExtension extension);
    // Adds one entry that calls run, after the series commands.
    void AddMenuEntry(const QString& text, std::function<void()> run);

    // How a picture is opened in the workbench and how the context menu is
    // shown; tests replace them. An empty function restores the real one.
    using PictureOpener = std::function<void(const CPictureItem& item)>;
    using MenuRunner = std::function<void(QMenu& menu, const QPoint& globalPos)>;
    static PictureOpener SetPictureOpener(PictureOpener opener);
    static MenuRunner SetMenuRunner(MenuRunner runner);
    // Opens item in the workbench; a picture that could not be read is not
    // opened: a message says which file and why.
    static void OpenPicture(const CPictureItem& item);

    int m_nColumns = 0;
    int m_nRows = 0;
    int m_nFirstRow = 0;
    int m_nHiddenRows = 0;
    int m_nHitIndex = -1;

signals:
    // A command of the context menu, for the browser window.
    void CommandChosen(int command);
    // The wheel turned over the panel: rows to scroll, down positive.
    void ScrollRequested(int rows);
    // The keyboard moved the focus out of view: row should be at the top.
    void FirstRowRequested(int row);
    // The number of pictures that could not be read changed.
    void BrokenCountChanged(int count);
    // The thumbnail (or the failure) of item index arrived.
    void ThumbnailArrived(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void UpdateGrid();
    QPoint ToClient(const QPoint& widgetPos) const;
    int HitItem(const QPoint& widgetPos) const;
    void OnLButtonUp(const QPoint& pos);
    void OnLButtonDblClk(const QPoint& pos);
    void OnRButtonDown(const QPoint& pos, const QPoint& globalPos);
    void ShowContextMenu(const QPoint& globalPos);

    void StartLoading(const std::vector<std::size_t>& indices, bool reportInOrder);
    void StopLoading();
    // A thumbnail as the loader hands it over: its index among those loading.
    using Arrival = std::pair<std::size_t, quenvale::ThumbnailResult>;
    using ThumbnailResults = quenvale::JobResults<Arrival>;
    void OnThumbnailArrived(std::size_t index, quenvale::ThumbnailResult& result);
    void PrioritizeVisible();
    void MoveFocus(int index, bool extend);
    void EnsureVisible(int index);

    PanelSettings m_settings;
    std::shared_ptr<const quenvale::ThumbnailCache> m_cache;
    qreal m_dLoadRatio = 1.0;  // device pixels per logical pixel of the thumbnails loading
    std::unique_ptr<quenvale::ThumbnailLoader> m_loader;
    // Cancelled loaders whose workers still finish the picture in hand: the
    // person never waits for them; they go once done, or with the panel.
    std::vector<std::unique_ptr<quenvale::ThumbnailLoader>> m_retired;
    std::vector<std::size_t> m_loading;  // the loader's index i is item m_loading[i]
    quenvale::JobPtr m_job;              // the loading under way; cancelled when it is left
    std::size_t m_nArrived = 0;
    std::size_t m_nStatusNext = 0;  // the next picture whose status text is due
    int m_nBroken = 0;
    int m_nFocusIndex = -1;
    int m_nAnchorIndex = -1;
    std::vector<MenuExtension> m_menuExtensions;

    bool m_bSkipRelease = false;  // the release that ends a double-click which opened a picture
    int m_nWheelRemainder = 0;
};
