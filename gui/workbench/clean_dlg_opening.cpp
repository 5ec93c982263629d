// The workbench opening a picture: the remembered choices, the reading and
// decoding on a worker, what the controls allow once it is there.
#include "gui/workbench/clean_dlg.h"

#include "core/base/worker_threads.h"
#include "core/clean/catalogue.h"
#include "core/clean/defect_map.h"
#include "core/jpeg/exif_info.h"
#include "core/jpeg/picture_loading.h"
#include "core/thumbs/first_look.h"
#include "core/view/picture_changes.h"
#include "core/view/view_pyramid.h"
#include "gui/platform/app_events.h"
#include "gui/platform/file_dialogs.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"
#include "gui/platform/settings.h"
#include "gui/platform/vector_state.h"
#include "gui/templates/dialog_templates.h"
#include "gui/widgets/defect_controls.h"
#include "gui/widgets/filter_controls.h"
#include "gui/workbench/clean_dlg_parts.h"
#include "gui/workbench/save_step.h"


#include <chrono>
#include <cstring>
#include <future>

using namespace quenvale::workbench_parts;

bool CCleanDlg::PictureLoaded() const
{
    return !m_cleaner.m_pOriginal->IsEmpty() && !m_cleaner.m_pWorking->IsEmpty();
}

bool CCleanDlg::OnInitDialog()
{
    setWindowTitle(m_strName.isEmpty()
                       ? QStringLiteral("Quenvale")
                       : QStringLiteral("%1 - Quenvale").arg(m_strName));
    m_viewOriginal.m_pBitmap = m_cleaner.m_pOriginal;
    m_viewCleaned.m_pBitmap = m_cleaner.m_pWorking;
    for (CPhotoView* view : {&m_viewOriginal, &m_viewCleaned}) {
        view->m_pOriginal = m_cleaner.m_pOriginal;
        view->m_pCleaned = m_cleaner.m_pWorking;
    }

    m_nOperation = quenvale::kDefaultOperation;
    m_nSensibility = quenvale::kDefaultSensibility;
    m_nQuality = quenvale::kDefaultQuality;
    RestoreChoices();
    m_comboOperation->setCurrentIndex(m_nOperation);
    OnSelchangeOperation(m_nOperation);
    quenvale::OfferDefectOperation(m_comboOperation, {m_strPath});

    m_bDragOriginal = false;
    m_bDragCleaned = false;
    m_bChanged = false;

    quenvale::InitFilterSlider(m_sliderSensibility, m_textSensibility,
                               quenvale::kSensibilityMax, m_nSensibility);
    quenvale::InitFilterSlider(m_sliderQuality, m_textQuality, quenvale::kQualityMax,
                               m_nQuality);

    StartLoading();
    EnableActions();
    UpdateInspection();
    return true;
}

void CCleanDlg::RestoreChoices()
{
    const auto settings = quenvale::OpenSettings();
    const int operation = settings->value("workbench/operation", m_nOperation).toInt();
    if (quenvale::IsOperationIndex(operation))
        m_nOperation = operation;
    const int sensibility = settings->value("workbench/sensibility", m_nSensibility).toInt();
    if (sensibility >= 0 && sensibility <= quenvale::kSensibilityMax)
        m_nSensibility = sensibility;
    const int quality = settings->value("workbench/quality", m_nQuality).toInt();
    if (quality >= 0 && quality <= quenvale::kQualityMax)
        m_nQuality = quality;
}

void CCleanDlg::SaveChoices()
{
    const auto settings = quenvale::OpenSettings();
    settings->setValue("workbench/geometry", saveGeometry());
    settings->setValue("workbench/operation", m_nOperation);
    settings->setValue("workbench/sensibility", m_nSensibility);
    settings->setValue("workbench/quality", m_nQuality);
}

bool CCleanDlg::ReadPicture()
{
    if (m_bRead)
        return !m_bLoadFailed;
    m_bRead = true;
    auto bytes = std::make_shared<quenvale::PictureFileBytes>();
    quenvale::DecodeStatus status = quenvale::ReadPictureFile(quenvale::LocalPath(m_strPath),
                                                              *bytes, m_readInfo);
    if (status == quenvale::DecodeStatus::Ok)
        status = quenvale::ReadPictureHeader(bytes->data.get(), bytes->size, m_readHeader);
    if (status != quenvale::DecodeStatus::Ok) {
        // The frame is judged as the file is read, so info holds a refused size.
        OnLoadFailed(
            quenvale::LoadFailureText(quenvale::LocalPath(m_strPath), status, m_readInfo));
        return false;
    }
    m_readBytes = std::move(bytes);
    return true;
}

void CCleanDlg::StartLoading()
{
    if (!ReadPicture() || !m_readBytes)
        return;
    const std::shared_ptr<quenvale::PictureFileBytes> bytes = std::move(m_readBytes);
    const quenvale::DecodedInfo info = m_readInfo;
    const quenvale::PictureHeader header = m_readHeader;
    m_bLoading = true;

    // The panes show at once, fitted, the cheapest thing the file holds that
    // fills them (a progressive file's DC scan, a camera's preview, a reduced
    // decode) while the full picture is still being decoded. Nothing acts on
    // it: the operations, the save and 100% wait for the full picture. It is
    // made on a worker, started first: creating and first painting the window
    // is the window's thread's own work (on a 15-megapixel photo longer than
    // the look), and the panes' first paint waits a moment for it rather than
    // showing an empty pane.
    const quenvale::FirstLookFacts facts =
        quenvale::ReadFirstLookFacts(bytes->data.get(), bytes->size, bytes->imageSize, header);
    m_nOrientation = facts.orientation;
    const QSize upright = CPhotoView::UprightSize(header.width, header.height, m_nOrientation);
    for (CPhotoView* view : {&m_viewOriginal, &m_viewCleaned}) {
        view->m_nPictureWidth = upright.width();
        view->m_nPictureHeight = upright.height();
        view->m_nOrientation = m_nOrientation;
    }
    const QSize pane = m_viewCleaned.PaneSize();
    std::vector<quenvale::FirstLookChoice> choices =
        quenvale::ChooseFirstLook(facts, pane.width(), pane.height());
    if (!choices.empty()) {
        auto made = std::make_shared<std::promise<FirstLook>>();
        m_firstLook = made->get_future();
        StartWorker([this, bytes, facts, choices = std::move(choices), made] {
            FirstLook look;
            const int index =
                quenvale::MakeFirstLook(bytes->data.get(), bytes->size, facts, choices, look.grid);
            if (index >= 0) {
                look.source = int(choices[std::size_t(index)].source);
                look.level = choices[std::size_t(index)].level;
            }
            made->set_value(std::move(look));
            QMetaObject::invokeMethod(
                this,
                [this] {
                    TakeFirstLook(std::chrono::milliseconds(0));
                    m_viewOriginal.viewport()->update();
                    m_viewCleaned.viewport()->update();
                },
                Qt::QueuedConnection);
        });
        // A person does not see a window come a tenth of a second later; an
        // empty pane followed by the picture they would. The wait is the
        // first paint's alone, and bounded: a look slower than that (a huge
        // baseline file's reduced decode) is shown when it comes.
        for (CPhotoView* view : {&m_viewOriginal, &m_viewCleaned})
            view->m_beforePaint = [this] {
                if (m_bFirstPaintWaited)
                    return;
                m_bFirstPaintWaited = true;
                TakeFirstLook(std::chrono::milliseconds(100));
            };
    }

    // The full decode runs beside the first look.
    StartWorker([this, bytes, info, path = quenvale::LocalPath(m_strPath)] {
        auto original = std::make_shared<CBitmap>();
        quenvale::DecodedInfo decoded = info;
        const quenvale::DecodeStatus decodedStatus =
            quenvale::DecodePictureMemory(bytes->data.get(), bytes->size, *original, &decoded);
        if (decodedStatus != quenvale::DecodeStatus::Ok) {
            const std::string text = quenvale::LoadFailureText(path, decodedStatus, decoded);
            QMetaObject::invokeMethod(this, [this, text] { OnLoadFailed(text); },
                                      Qt::QueuedConnection);
            return;
        }
        auto working = std::make_shared<CBitmap>();
        working->Create(original->Width(), original->Height());
        // The window's thread is idle meanwhile: two halves copied at once.
        const std::size_t bytesTotal = original->ByteCount();
        quenvale::RunOnWorkers(2, [&](int slot) {
            const std::size_t from = slot == 0 ? 0 : bytesTotal / 2;
            const std::size_t to = slot == 0 ? bytesTotal / 2 : bytesTotal;
            std::memcpy(working->Bits() + from, original->Bits() + from, to - from);
        });
        // OnLoaded hands the grid over to the pair (which keeps it alive until
        // the workers are joined), so it is addressed through what it is now.
        const std::uint8_t* bits = original->Bits();
        const int width = original->Width(), height = original->Height();
        QMetaObject::invokeMethod(
            this,
            [this, original, working, bytes, decoded] {
                OnLoaded(original, working, bytes, decoded);
            },
            Qt::QueuedConnection);
        auto levels = std::make_shared<const quenvale::ViewPyramid>(
            bits, width, height, 3, quenvale::Reduction::Average);
        QMetaObject::invokeMethod(
            this, [this, levels] { OnLevelsReady(levels); }, Qt::QueuedConnection);
    });

    m_view.fit = true;
    ApplyView();
}

void CCleanDlg::TakeFirstLook(std::chrono::milliseconds wait)
{
    if (!m_firstLook.valid() || m_firstLook.wait_for(wait) != std::future_status::ready)
        return;
    FirstLook look = m_firstLook.get();
    // The full picture's levels, once there, are shown instead.
    if (look.source < 0 || m_originalLevels || m_bLoadFailed)
        return;
    m_nFirstLookSource = look.source;
    m_originalLevels = std::make_shared<const quenvale::ViewPyramid>(
        quenvale::ViewPyramid::FromLevel(look.level, std::move(look.grid)));
    m_cleanedLevels = m_originalLevels;
    m_viewOriginal.m_pLevels = m_originalLevels.get();
    m_viewCleaned.m_pLevels = m_cleanedLevels.get();
}

void CCleanDlg::OnLoaded(std::shared_ptr<CBitmap> original, std::shared_ptr<CBitmap> working,
                         std::shared_ptr<quenvale::PictureFileBytes> bytes,
                         const quenvale::DecodedInfo& info)
{
    // The first look reads the file's bytes, which go to the picture's source
    // below: it is done long before a full decode, but it must be done.
    if (m_firstLook.valid())
        m_firstLook.wait();
    TakeFirstLook(std::chrono::milliseconds(0));
    original->MoveTo(*m_cleaner.m_pOriginal);
    working->MoveTo(*m_cleaner.m_pWorking);
    m_cleaner.m_nWidth = m_cleaner.m_pOriginal->Width();
    m_cleaner.m_nHeight = m_cleaner.m_pOriginal->Height();
    // The file's bytes and metadata go with the picture, so every save keeps
    // them.
    m_cleaner.SetSource(std::make_shared<const quenvale::PictureSource>(
        quenvale::LocalPath(m_strPath), std::move(*bytes), info));
    // Cleaned all the same; the person must know part of it is missing.
    const std::string incomplete =
        quenvale::IncompleteText(m_strName.toStdString(), info.missingFromRow, info.height);
    if (!incomplete.empty())
        m_textStatus->setText(QString::fromStdString(incomplete));
    m_bLoading = false;
    EnableActions();
    m_viewOriginal.viewport()->update();
    m_viewCleaned.viewport()->update();
    LoadDefectMap();
}

void CCleanDlg::OnLevelsReady(std::shared_ptr<const quenvale::ViewPyramid> levels)
{
    const bool cleanedFollows = m_cleanedLevels == m_originalLevels;
    m_originalLevels = std::move(levels);
    m_viewOriginal.m_pLevels = m_originalLevels.get();
    if (cleanedFollows) {
        m_cleanedLevels = m_originalLevels;
        m_viewCleaned.m_pLevels = m_cleanedLevels.get();
    }
    m_viewOriginal.viewport()->update();
    m_viewCleaned.viewport()->update();
}

void CCleanDlg::OnLoadFailed(const std::string& message)
{
    m_bLoading = false;
    m_bLoadFailed = true;
    // The name is the file's bytes, shown as a person reads them.
    const QString shown = quenvale::DisplayName(message);
    quenvale::ShowMessageBox(shown);
    // Without a picture there is nothing to clean, recover or save.
    m_originalLevels.reset();
    m_cleanedLevels.reset();
    for (CPhotoView* view : {&m_viewOriginal, &m_viewCleaned}) {
        view->m_pLevels = nullptr;
        view->m_nPictureWidth = 0;
        view->m_nPictureHeight = 0;
        view->viewport()->update();
    }
    m_textStatus->setText(shown);
    EnableActions();
    // Opened for this picture alone, the window has nothing left to offer.
    if (m_bCloseWhenUnreadable && isVisible())
        QMetaObject::invokeMethod(this, [this] { done(QDialog::Rejected); },
                                  Qt::QueuedConnection);
}

void CCleanDlg::EnableActions()
{
    const bool ready = PictureLoaded() && !m_bLoading;
    m_buttonStartClean->setEnabled(ready);
    m_buttonRecover->setEnabled(ready && !m_bCleaning);
    m_buttonSave->setEnabled(ready && !m_bCleaning);
    m_comboOperation->setEnabled(!m_bCleaning);
    EnableSliders();
    // Enter must not close the window on unsaved work: OK is the default
    // button only while there is nothing to lose. It still answers a click
    // and Alt+O.
    const bool safeToClose = !m_bChanged && !m_bCleaning;
    m_buttonOk->setAutoDefault(safeToClose);
    m_buttonOk->setDefault(safeToClose);
    // Nor may Enter cancel a run: "Cancel" answers a click, Space and Escape.
    m_buttonStartClean->setAutoDefault(!m_bCleaning);
}

void CCleanDlg::EnableSliders()
{
    // A slider the chosen operation does not read is greyed, with its value.
    const bool sensibility = !m_bCleaning && quenvale::UsesSensibility(m_nOperation);
    const bool quality = !m_bCleaning && quenvale::UsesQuality(m_nOperation);
    m_sliderSensibility->setEnabled(sensibility);
    m_textSensibility->setEnabled(sensibility);
    m_sliderQuality->setEnabled(quality);
    m_textQuality->setEnabled(quality);
}
