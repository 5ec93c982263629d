#pragma once
// The thumbnail panel: the picture catalogue of the current folder shown as a
// grid of cells that the mouse selects, opens and offers commands on.
#include "browser/panel_geometry.h"
#include "browser/picture_catalogue.h"

#include <QFrame>

#include <functional>

class QMenu;

class CThumbPanel : public QFrame, public CPictureCatalogue {
    Q_OBJECT
public:
    explicit CThumbPanel(QWidget* parent = nullptr);
    ~CThumbPanel() override;

    // Replaces m_names and m_paths by the JPEG files of folder; returns their number.
    int ListFolder(const QString& folder);
    // Rebuilds every item with its thumbnail, sending one status text per
    // picture in order; returns the number of pictures.
    int Refill();
    // Works out the grid and m_nHiddenRows and paints at once (also when hidden,
    // so the browser can read the scroll range before the window shows).
    void PaintNow();

    // The grid and the drawn range for the current size and items.
    quenvale::PanelGrid Grid() const;
    quenvale::PanelView View() const;

    // Builds menu 134 for the current hit, with the About entry at the end.
    void FillContextMenu(QMenu& menu);

    // How a picture is opened in the workbench and how the context menu is
    // shown; tests replace them. An empty function restores the real one.
    using PictureOpener = std::function<void(const CPictureItem& item)>;
    using MenuRunner = std::function<void(QMenu& menu, const QPoint& globalPos)>;
    static PictureOpener SetPictureOpener(PictureOpener opener);
    static MenuRunner SetMenuRunner(MenuRunner runner);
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

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void UpdateGrid();
    QPoint ToClient(const QPoint& widgetPos) const;
    int HitItem(const QPoint& widgetPos) const;
    void OnLButtonUp(const QPoint& pos);
    void OnLButtonDblClk(const QPoint& pos);
    void OnRButtonDown(const QPoint& pos, const QPoint& globalPos);

    bool m_bRefilling = false;
    bool m_bSkipRelease = false;  // the release that ends a double-click which opened a picture
    int m_nWheelRemainder = 0;
};
