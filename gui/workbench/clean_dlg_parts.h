#pragma once
// What the files of the workbench dialog share: its own texts, the limits of
// its layout and of its undo history, small helpers, and the types a finished
// run and a copy put aside travel in. Only clean_dlg*.cpp include it.
#include "core/view/picture_changes.h"
#include "core/view/view_pyramid.h"
#include "gui/templates/dialog_templates.h"
#include "gui/workbench/clean_dlg.h"

// Every part works on the dialog's controls, declared ahead in clean_dlg.h.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

namespace quenvale::workbench_parts {

namespace ids = quenvale::clean_dialog;

inline constexpr const char* kRecoverQuestion = "All changes will be erased,really want to continue?";
inline constexpr const char* kQuitQuestion = "Really want to quit without save changed picture?";
inline constexpr const char* kCancelRunQuestion = "Cancel the running operation?";
inline constexpr const char* kStartCleanText = "Start &Clean";
inline constexpr const char* kCancelText = "Cancel";
inline constexpr const char* kChangedFormat = "Changed %1 pixels.";
inline constexpr const char* kShowDefectsTip =
    "Mark every entry of the camera's defect map (Alt+E); right-click one to remove it, or, "
    "at 400% and more, a pixel to add it";

// Where the reduced decode shown first sits in the pyramid: an eighth of the size.
inline constexpr int kFirstPaintLevel = 3;

// The smallest window, in dialog units: small enough for a 1280 x 720 screen
// scaled 2x (640 x 360 logical) with its title bar and panel. Below the
// template's size the panes give up their room, the sliders and the right
// column narrow, and the inspection controls move to a row of their own.
inline constexpr int kMinimumWidth = 340;
inline constexpr int kMinimumHeight = 166;
// How much narrower than the template the window may get before the
// inspection controls leave the buttons' row: the gap between the columns.
inline constexpr int kNarrowBy = 20;
// The inspection controls' row below "Keep the original encoding".
inline constexpr int kInspectionRowShift = 31;
inline constexpr int kInspectionRowExtra = 18;
inline constexpr int kLeftMargin = 7;

// The copies Ctrl+Z can go back to: a few, and together no more than a few
// pictures' worth of memory (a very large picture keeps one or two, or none).
inline constexpr std::size_t kUndoSteps = 8;
inline constexpr std::size_t kUndoFloorBytes = std::size_t(256) << 20;
inline constexpr std::size_t kUndoCeilingBytes = std::size_t(1) << 30;

inline std::size_t UndoBudget(std::size_t pictureBytes)
{
    return std::min(kUndoCeilingBytes, std::max(4 * pictureBytes, kUndoFloorBytes));
}

// A pane's window rectangle on the screen, border included.
inline QRect ScreenRect(const QWidget& pane)
{
    return QRect(pane.mapToGlobal(QPoint(0, 0)), pane.size());
}

inline quenvale::ByteGrid GridOf(const CBitmap& bitmap)
{
    quenvale::ByteGrid grid;
    grid.width = bitmap.Width();
    grid.height = bitmap.Height();
    grid.channels = 3;
    grid.bytes.assign(bitmap.Bits(), bitmap.Bits() + bitmap.ByteCount());
    return grid;
}

inline QString PercentText(double scale)
{
    const double percent = scale * 100.0;
    return percent >= 10.0 || percent == std::round(percent)
               ? QStringLiteral("%1%").arg(std::lround(percent))
               : QStringLiteral("%1%").arg(percent, 0, 'f', 1);
}

}  // namespace quenvale::workbench_parts

// What a finished operation hands back to the dialog's thread.
struct CCleanDlg::CleanResult {
    CPixelCleaner pair;  // its working half is the cleaned copy
    std::shared_ptr<const quenvale::PictureChanges> changes;
    std::shared_ptr<const quenvale::ViewPyramid> levels;
};

// A cleaned copy put aside by the operation or the Recover that replaced it,
// with what the dialog showed of it.
struct CCleanDlg::UndoStep {
    std::shared_ptr<CBitmap> copy;
    std::shared_ptr<const quenvale::PictureChanges> changes;
    std::shared_ptr<const quenvale::ViewPyramid> levels;
    int found = 0;
    QString status;
    int copyId = 0;

    std::size_t Bytes(const quenvale::ViewPyramid* originalLevels) const
    {
        // Reduced copies of the picture come to about a third of it more.
        const std::size_t bytes = copy->ByteCount();
        return levels.get() == originalLevels ? bytes : bytes + bytes / 3;
    }
};
