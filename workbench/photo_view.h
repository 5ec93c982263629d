#pragma once
// One pane of the workbench: a bitmap of the photo pair shown unscaled from a
// movable offset. The pane neither owns nor copies the picture.
#include <QFrame>

class CBitmap;

class CPhotoView : public QFrame {
    Q_OBJECT
public:
    explicit CPhotoView(QWidget* parent = nullptr);

    // The largest offsets that still fill the inner (client) area: the picture's
    // size less the inner size. Negative for a picture smaller than the pane.
    int MaxOffsetX() const;
    int MaxOffsetY() const;

    CBitmap* m_pBitmap = nullptr;  // not owned; null until the workbench sets it
    int m_nOffsetX = 0;            // picture column at the inner area's left edge
    int m_nOffsetY = 0;            // picture row at the inner area's top edge
    int m_nPictureWidth = 0;       // set by whoever opens the workbench
    int m_nPictureHeight = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};
