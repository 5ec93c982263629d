// The workbench and the camera's defect map: its entries marked over both
// panes, stepped through, and corrected by hand from a pane's context menu.
#include "gui/workbench/clean_dlg.h"

#include "core/clean/camera_identity.h"
#include "core/clean/defect_photos.h"
#include "core/jpeg/exif_info.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"
#include "gui/workbench/clean_dlg_parts.h"

#include <QAction>
#include <QDate>
#include <QDateTime>
#include <QMenu>

#include <memory>

using namespace quenvale::workbench_parts;
namespace d = quenvale::defects;

namespace {

// The local calendar day, year first. Now() below uses UTC instead, so close to midnight the two
// can name different days.
std::string Today()
{
    return QDate::currentDate().toString(Qt::ISODate).toStdString();
}

// When an edit by hand was made, for its comment line in the map.
std::string Now()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"))
        .toStdString();
}

}  // namespace

// OnLoaded calls this last, once m_cleaner holds the decoded width and height, because the map is
// looked up for a picture of that size.
void CCleanDlg::LoadDefectMap()
{
    const std::filesystem::path photo = quenvale::LocalPath(m_strPath);
    d::DefectMap map;
    const quenvale::Outcome found =
        d::MapForPhoto(photo, {}, m_cleaner.m_nWidth, m_cleaner.m_nHeight, map);
    // When no map is found, the map and its path are both emptied, so nothing of an earlier lookup
    // stays behind for the panes or for EditDefectMap to use.
    m_bHaveDefectMap = found.Ok();
    m_defectMap = found.Ok() ? std::move(map) : d::DefectMap();
    m_defectMapPath =
        found.Ok() ? d::CameraMapPath(d::CameraOfFile(photo)) : std::filesystem::path();
    m_nDefectIndex = -1;
    for (CPhotoView* view : {&m_viewOriginal, &m_viewCleaned}) {
        // The panes keep a pointer to the member's own list. Later edits assign into m_defectMap,
        // which leaves this address valid, so the panes only need repainting.
        view->m_pDefects = &m_defectMap.defects;
        view->viewport()->update();
    }
    // Disabled, the box says why: no map yet, no camera in the photo, or a map
    // that does not fit the photo or cannot be read.
    m_checkShowDefects->setEnabled(m_bHaveDefectMap);
    m_checkShowDefects->setToolTip(found.Ok() ? QString::fromLatin1(kShowDefectsTip)
                                              : QString::fromStdString(found.Text())
                                                    + QStringLiteral("\nOnce it has one, this "
                                                                     "box marks its entries "
                                                                     "(Alt+E)."));
    if (!m_bHaveDefectMap)
        m_checkShowDefects->setChecked(false);
    UpdateInspection();
}

// Unticking leaves m_bDefectsTickedLast set. That does no harm, since StepsThroughDefects asks for
// the ticked box before it looks at the flag.
void CCleanDlg::OnShowDefects(bool on)
{
    for (CPhotoView* view : {&m_viewOriginal, &m_viewCleaned}) {
        view->m_bShowDefects = on;
        view->viewport()->update();
    }
    if (on)
        m_bDefectsTickedLast = true;
    UpdateInspection();
}

bool CCleanDlg::StepsThroughDefects() const
{
    // The box ticked last leads; unticked, it hands Next and Previous back.
    return m_bHaveDefectMap && m_checkShowDefects->isChecked()
           && (!m_checkShowChanges->isChecked() || m_bDefectsTickedLast);
}

// The menu is a child of the dialog and would otherwise live as long as it does; here it is
// deleted as soon as exec returns.
void CCleanDlg::ShowDefectMenu(CPhotoView* pane, QPoint paneAt, QPoint globalAt)
{
    std::unique_ptr<QMenu> menu(DefectMenu(*pane, paneAt));
    if (menu)
        menu->exec(globalAt);
}

// The actions hold pane by reference and look paneAt up again when triggered, so the pane must
// outlive the menu and the view should not move in between.
QMenu* CCleanDlg::DefectMenu(CPhotoView& pane, QPoint paneAt)
{
    if (!m_bHaveDefectMap || m_bLoading || !PictureLoaded())
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setToolTipsVisible(true);
    QAction* remove = menu->addAction(QStringLiteral("Remove defect"));
    remove->setEnabled(pane.DefectAt(paneAt) >= 0);
    connect(remove, &QAction::triggered, this,
            [this, &pane, paneAt] { RemoveDefectAt(pane, paneAt); });
    QAction* add = menu->addAction(QStringLiteral("Add defect here"));
    QPoint pixel;
    const bool onPixel = pane.PixelAt(paneAt, pixel);
    const bool close = m_view.scale >= quenvale::kOutlineZoom;
    bool listed = false;
    for (const d::Defect& defect : m_defectMap.defects)
        listed = listed || (defect.x == pixel.x() && defect.y == pixel.y());
    // The tip names one reason only, and too little zoom comes before an entry already listed.
    // Outside the picture the action is greyed without a tip once the zoom is high enough.
    add->setEnabled(onPixel && close && !listed);
    if (!close)
        add->setToolTip(QStringLiteral("Zoom in to 400% or more to add a defect"));
    else if (listed)
        add->setToolTip(QStringLiteral("This pixel is in the map already"));
    connect(add, &QAction::triggered, this, [this, &pane, paneAt] { AddDefectAt(pane, paneAt); });
    return menu;
}

bool CCleanDlg::RemoveDefectAt(const CPhotoView& pane, QPoint paneAt)
{
    if (!m_bHaveDefectMap)
        return false;
    const int index = pane.DefectAt(paneAt);
    if (index < 0)
        return false;
    // A copy, not a reference: EditDefectMap replaces m_defectMap, and the status text below still
    // needs the coordinates. The entry is then sought by position, because its index may differ in
    // the map read again from the file.
    const d::Defect target = m_defectMap.defects[std::size_t(index)];
    const bool removed = EditDefectMap([&](d::DefectMap& map) {
        return d::RemoveDefectByHand(map, target.x, target.y, Today(), Now());
    });
    if (removed)
        m_textStatus->setText(QStringLiteral("Removed the defect at %1, %2 from the camera's map.")
                                  .arg(target.x)
                                  .arg(target.y));
    return removed;
}

bool CCleanDlg::AddDefectAt(const CPhotoView& pane, QPoint paneAt)
{
    // Below 400% a pixel is too small to be pointed at surely.
    if (!m_bHaveDefectMap || m_view.scale < quenvale::kOutlineZoom)
        return false;
    QPoint pixel;
    if (!pane.PixelAt(paneAt, pixel))
        return false;
    d::Defect defect;
    defect.x = pixel.x();
    defect.y = pixel.y();
    // Every entry added by hand is recorded as Hot; the menu offers no choice of kind.
    defect.kind = d::DefectKind::Hot;
    // First seen in this photo, as far as anyone knows.
    const quenvale::ExifInfo exif = quenvale::ReadExifInfoFile(quenvale::LocalPath(m_strPath));
    defect.firstSeen = d::DayOfExifDate(exif.dateTimeOriginal);
    // A photo without a usable EXIF day gets today's date, so the entry never goes in with an
    // empty one.
    if (defect.firstSeen.empty())
        defect.firstSeen = Today();
    // DefectMenu compared the pixel with the map in memory only. The check is repeated on the map
    // just read, so an entry added elsewhere meanwhile is not doubled; nothing is then written and
    // no status is shown.
    const bool added = EditDefectMap([&](d::DefectMap& map) {
        for (const d::Defect& listed : map.defects)
            if (listed.x == defect.x && listed.y == defect.y)
                return false;
        d::AddDefectByHand(map, defect, Now());
        return true;
    });
    if (added)
        m_textStatus->setText(QStringLiteral("Added a defect at %1, %2 to the camera's map.")
                                  .arg(defect.x)
                                  .arg(defect.y));
    return added;
}

// Shared path of both edits: read, change, write, and only then replace the shown map. A failed
// read or write returns before that, leaving the shown map as it was. When edit declines, nothing
// is written, but the panes still take over the newly read map.
bool CCleanDlg::EditDefectMap(const std::function<bool(d::DefectMap&)>& edit)
{
    // The file as it is now: learning in another window may have changed it.
    d::DefectMap map;
    const quenvale::Outcome read = d::MapForPhoto(quenvale::LocalPath(m_strPath), {},
                                                  m_cleaner.m_nWidth, m_cleaner.m_nHeight, map);
    if (!read) {
        quenvale::ShowMessageBox(quenvale::DisplayName(read.Text()));
        return false;
    }
    const bool changed = edit(map);
    if (changed) {
        if (const quenvale::Outcome written = d::WriteDefectMap(m_defectMapPath, map); !written) {
            quenvale::ShowMessageBox(quenvale::DisplayName(written.Text()));
            return false;
        }
    }
    m_defectMap = std::move(map);
    // Keeps the index within a list that may have shrunk: index 4 of five entries becomes 3 when
    // four remain, and 0 becomes -1, meaning none, when the list is empty. The cast to int comes
    // before the subtraction because an unsigned 0 - 1 would wrap round.
    m_nDefectIndex = std::min(m_nDefectIndex, int(m_defectMap.defects.size()) - 1);
    for (CPhotoView* view : {&m_viewOriginal, &m_viewCleaned})
        view->viewport()->update();
    UpdateInspection();
    return changed;
}
