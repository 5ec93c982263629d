#pragma once
// The progress bar of the workbench and of the series cleaning dialog: a dark
// blue part for the fraction done inside a sunken frame.
#include <QWidget>

class CProgressStatic : public QWidget {
    Q_OBJECT
public:
    explicit CProgressStatic(QWidget* parent = nullptr);

    // The x where the blue part ends for a fraction: width x fraction, truncated.
    int SplitFor(float fraction) const;

    // Takes the fraction and repaints at once, but only when the blue part's
    // width in pixels changes: an operation reports before every row, and a
    // repaint per row would cost more than the row.
    void ShowFraction(float fraction);

    // For the dialog that owns the bar: shows the fraction of a
    // ShowProgressEvent posted from the working thread and answers true;
    // any other event is left to the dialog.
    bool TakeProgressEvent(QEvent* event);

    float m_fFraction = 0.0f;

protected:
    void paintEvent(QPaintEvent* event) override;
};
