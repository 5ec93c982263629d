#include "gui/workbench/clean_dlg.h"

#include "core/clean/catalogue.h"
#include "core/clean/defect_map.h"
#include "core/jpeg/exif_info.h"
#include "core/jpeg/picture_loading.h"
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
#include "gui/workbench/save_step.h"

#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QTimer>

#include <cmath>
#include <cstring>

namespace {

namespace ids = quenvale::clean_dialog;

const char* const kRecoverQuestion = "All changes will be erased,really want to continue?";
const char* const kQuitQuestion = "Really want to quit without save changed picture?";
const char* const kCancelRunQuestion = "Cancel the running operation?";
const char* const kStartCleanText = "Start &Clean";
const char* const kCancelText = "Cancel";
const char* const kChangedFormat = "Changed %1 pixels.";

// Where the reduced decode shown first sits in the pyramid: an eighth of the size.
constexpr int kFirstPaintLevel = 3;

// The smallest window, in dialog units: small enough for a 1280 x 720 screen
// scaled 2x (640 x 360 logical) with its title bar and panel. Below the
// template's size the panes give up their room, the sliders and the right
// column narrow, and the inspection controls move to a row of their own.
constexpr int kMinimumWidth = 340;
constexpr int kMinimumHeight = 166;
// How much narrower than the template the window may get before the
// inspection controls leave the buttons' row: the gap between the columns.
constexpr int kNarrowBy = 20;
// The inspection controls' row below "Keep the original encoding".
constexpr int kInspectionRowShift = 31;
constexpr int kInspectionRowExtra = 18;
constexpr int kLeftMargin = 7;

// The copies Ctrl+Z can go back to: a few, and together no more than a few
// pictures' worth of memory (a very large picture keeps one or two, or none).
constexpr std::size_t kUndoSteps = 8;
constexpr std::size_t kUndoFloorBytes = std::size_t(256) << 20;
constexpr std::size_t kUndoCeilingBytes = std::size_t(1) << 30;

std::size_t UndoBudget(std::size_t pictureBytes)
{
    return std::min(kUndoCeilingBytes, std::max(4 * pictureBytes, kUndoFloorBytes));
}

// A pane's window rectangle on the screen, border included.
QRect ScreenRect(const QWidget& pane)
{
    return QRect(pane.mapToGlobal(QPoint(0, 0)), pane.size());
}

quenvale::ByteGrid GridOf(const CBitmap& bitmap)
{
    quenvale::ByteGrid grid;
    grid.width = bitmap.Width();
    grid.height = bitmap.Height();
    grid.channels = 3;
    grid.bytes.assign(bitmap.Bits(), bitmap.Bits() + bitmap.ByteCount());
    return grid;
}

QString PercentText(double scale)
{
    const double percent = scale * 100.0;
    return percent >= 10.0 || percent == std::round(percent)
               ? QStringLiteral("%1%").arg(std::lround(percent))
               : QStringLiteral("%1%").arg(percent, 0, 'f', 1);
}

}  // namespace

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

CCleanDlg::CCleanDlg(QWidget* parent) : QDialog(parent)
{
    m_controls = quenvale::BuildDialog(
        quenvale::CleanDialogTemplate(), this,
        [this](const quenvale::DialogControl& control, QWidget*) -> QWidget* {
            switch (control.id) {
            case ids::kOriginalView: return &m_viewOriginal;
            case ids::kCleanedView: return &m_viewCleaned;
            case ids::kProgress: return &m_progress;
            case ids::kKeepEncoding:
                m_checkKeepEncoding =
                    quenvale::MakeKeepEncodingBox(quenvale::kWorkbenchKeepEncodingKey, this);
                return m_checkKeepEncoding;
            default: return nullptr;
            }
        });
    m_textQuality = m_controls.Get<QLabel>(ids::kQualityText);
    m_sliderQuality = m_controls.Get<QSlider>(ids::kQualitySlider);
    m_sliderSensibility = m_controls.Get<QSlider>(ids::kSensibilitySlider);
    m_textSensibility = m_controls.Get<QLabel>(ids::kSensibilityText);
    m_textStatus = m_controls.Get<QLabel>(ids::kStatus);
    m_comboOperation = m_controls.Get<QComboBox>(ids::kOperation);
    m_buttonOk = m_controls.Get<QPushButton>(ids::kOk);
    m_buttonStartClean = m_controls.Get<QPushButton>(ids::kStartClean);
    m_buttonRecover = m_controls.Get<QPushButton>(ids::kRecover);
    m_buttonSave = m_controls.Get<QPushButton>(ids::kSavePicture);
    BuildInspectionControls();

    // The template is the layout at the smallest size; the window grows from it.
    m_templateSize = size();
    for (QWidget* widget : m_controls.All())
        m_templateGeometry.emplace_back(widget, widget->geometry());
    for (QWidget* widget : {static_cast<QWidget*>(m_checkShowChanges),
                            static_cast<QWidget*>(m_buttonPrevious),
                            static_cast<QWidget*>(m_buttonNext),
                            static_cast<QWidget*>(m_checkShowDifference)})
        m_templateGeometry.emplace_back(widget, widget->geometry());
    const quenvale::DialogBaseUnits units = m_controls.Units();
    setMinimumSize(quenvale::DialogXToPixels(kMinimumWidth, units),
                   quenvale::DialogYToPixels(kMinimumHeight, units));
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    quenvale::FillOperationCombo(m_comboOperation);

    connect(m_buttonOk, &QPushButton::clicked, this, &CCleanDlg::accept);
    connect(m_buttonStartClean, &QPushButton::clicked, this, &CCleanDlg::OnStartClean);
    connect(m_buttonRecover, &QPushButton::clicked, this, &CCleanDlg::OnRecover);
    connect(m_buttonSave, &QPushButton::clicked, this, &CCleanDlg::OnSavePicture);
    connect(m_comboOperation, &QComboBox::currentIndexChanged, this,
            &CCleanDlg::OnSelchangeOperation);
    connect(m_sliderSensibility, &QSlider::valueChanged, this, &CCleanDlg::OnSensibilityMoved);
    connect(m_sliderQuality, &QSlider::valueChanged, this, &CCleanDlg::OnQualityMoved);
    connect(m_buttonNext, &QPushButton::clicked, this, &CCleanDlg::OnNextChange);
    connect(m_buttonPrevious, &QPushButton::clicked, this, &CCleanDlg::OnPreviousChange);
    connect(m_checkShowChanges, &QCheckBox::toggled, this, [this](bool on) {
        for (CPhotoView* view : {&m_viewOriginal, &m_viewCleaned}) {
            view->m_bShowChanges = on;
            view->viewport()->update();
        }
    });
    connect(m_checkShowDifference, &QCheckBox::toggled, this, [this](bool on) {
        m_viewCleaned.m_bShowDifference = on;
        m_viewCleaned.viewport()->update();
    });

    for (CPhotoView* view : {&m_viewOriginal, &m_viewCleaned}) {
        connect(view, &CPhotoView::scrolledTo, this, [this](int x, int y) {
            m_view.offsetX = x;
            m_view.offsetY = y;
            m_view.fit = false;
            ApplyView();
        });
        connect(view, &CPhotoView::wheelTurned, this, &CCleanDlg::OnWheel);
        connect(view, &CPhotoView::paneResized, this, [this] { ApplyView(); });
    }

    // The keys work wherever the focus is: the operation list would otherwise
    // take letters and digits for itself. "+" comes with Shift on most
    // keyboards; the keypad sends keys of its own.
    const std::pair<QKeySequence, void (CCleanDlg::*)()> keys[] = {
        {QKeySequence(Qt::Key_Plus), &CCleanDlg::OnZoomIn},
        {QKeySequence(Qt::SHIFT | Qt::Key_Plus), &CCleanDlg::OnZoomIn},
        {QKeySequence(Qt::KeypadModifier | Qt::Key_Plus), &CCleanDlg::OnZoomIn},
        {QKeySequence(Qt::Key_Equal), &CCleanDlg::OnZoomIn},
        {QKeySequence(Qt::Key_Minus), &CCleanDlg::OnZoomOut},
        {QKeySequence(Qt::KeypadModifier | Qt::Key_Minus), &CCleanDlg::OnZoomOut},
        {QKeySequence(Qt::Key_0), &CCleanDlg::OnZoomFit},
        {QKeySequence(Qt::KeypadModifier | Qt::Key_0), &CCleanDlg::OnZoomFit},
        {QKeySequence(Qt::Key_1), &CCleanDlg::OnZoom100},
        {QKeySequence(Qt::KeypadModifier | Qt::Key_1), &CCleanDlg::OnZoom100},
        {QKeySequence(Qt::Key_N), &CCleanDlg::OnNextChange},
        {QKeySequence(Qt::Key_P), &CCleanDlg::OnPreviousChange},
    };
    for (const auto& [sequence, slot] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        connect(shortcut, &QShortcut::activated, this, slot);
    }
    SetUpKeys();
}

void CCleanDlg::SetUpKeys()
{
    // The standard keys of a document window. Ctrl+W closes as OK and Escape
    // do, with the same question.
    const std::pair<QKeySequence, void (CCleanDlg::*)()> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_S), &CCleanDlg::OnSavePicture},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), &CCleanDlg::OnUndo},
    };
    for (const auto& [sequence, slot] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        connect(shortcut, &QShortcut::activated, this, slot);
    }
    auto* closeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    connect(closeKey, &QShortcut::activated, this, [this] { close(); });

    // Each button and box says what it does and which key does it; the
    // underlined letter works with Alt.
    struct Labelled {
        QAbstractButton* button;
        const char* text;
        const char* tip;
    };
    const Labelled labelled[] = {
        {m_buttonOk, "&OK",
         "Close the workbench; asks first while the cleaned copy is not saved (Alt+O, "
         "Ctrl+W, Esc)"},
        {m_buttonStartClean, kStartCleanText,
         "Run the chosen operation on the cleaned copy (Alt+C); while it runs, this button "
         "cancels it, and Esc asks whether to"},
        {m_buttonRecover, "&Recover",
         "Make the cleaned copy the original again (Alt+R); Ctrl+Z takes back only the last "
         "operation"},
        {m_buttonSave, "&Save picture", "Save the cleaned copy as a JPEG file (Ctrl+S, Alt+S)"},
        {m_buttonPrevious, "&Previous change", "Previous group of changed pixels (P, Alt+P)"},
        {m_buttonNext, "&Next change", "Next group of changed pixels (N, Alt+N)"},
        {m_checkShowChanges, "Show c&hanges", "Mark every pixel the cleaning changed (Alt+H)"},
        {m_checkShowDifference, "&Difference",
         "Show the cleaned pane as the amplified difference to the original (Alt+D)"},
        {m_checkKeepEncoding, "&Keep the original encoding",
         "Save changing only the blocks the cleaning touched, so the rest of the picture "
         "keeps its original JPEG encoding (Alt+K)"},
    };
    for (const Labelled& item : labelled) {
        if (!item.button)
            continue;
        item.button->setText(QString::fromLatin1(item.text));
        item.button->setToolTip(QString::fromLatin1(item.tip));
    }
    m_sliderSensibility->setToolTip(
        QStringLiteral("How readily a pixel counts as defective; read by the bad, hot, dark "
                       "and purple pixel cleaners"));
    m_sliderQuality->setToolTip(
        QStringLiteral("How strong an edge must be for purple fringing; read by the purple "
                       "fringing cleaner only"));
}

CCleanDlg::~CCleanDlg()
{
    EndDrag();
    if (m_cancel)
        m_cancel->store(true);
    JoinWorkers();
}

QWidget* CCleanDlg::Control(int controlId) const
{
    switch (controlId) {
    case ids::kShowChanges: return m_checkShowChanges;
    case ids::kPreviousChange: return m_buttonPrevious;
    case ids::kNextChange: return m_buttonNext;
    case ids::kShowDifference: return m_checkShowDifference;
    case ids::kViewStatus: return m_textView;
    default: return m_controls.Control(controlId);
    }
}

void CCleanDlg::BuildInspectionControls()
{
    const quenvale::DialogBaseUnits units = m_controls.Units();
    for (const quenvale::DialogControl& control : quenvale::CleanInspectionControls()) {
        QWidget* widget = quenvale::BuildControl(control, this, units);
        switch (control.id) {
        case ids::kShowChanges: m_checkShowChanges = qobject_cast<QCheckBox*>(widget); break;
        case ids::kPreviousChange: m_buttonPrevious = qobject_cast<QPushButton*>(widget); break;
        case ids::kNextChange: m_buttonNext = qobject_cast<QPushButton*>(widget); break;
        case ids::kShowDifference:
            m_checkShowDifference = qobject_cast<QCheckBox*>(widget);
            break;
        default: break;
        }
    }
    for (QWidget* widget : {static_cast<QWidget*>(m_checkShowChanges),
                            static_cast<QWidget*>(m_buttonPrevious),
                            static_cast<QWidget*>(m_buttonNext),
                            static_cast<QWidget*>(m_checkShowDifference)})
        widget->setFocusPolicy(Qt::TabFocus);

    // The zoom and the change shown sit at the right end of the status line;
    // the line's own text stops short of them.
    m_textView = new QLabel(m_textStatus);
    m_textView->setObjectName(QStringLiteral("control%1").arg(ids::kViewStatus));
    m_textView->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_textView->setTextFormat(Qt::PlainText);
    m_textView->setAutoFillBackground(true);
}

void CCleanDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayOut();
}

void CCleanDlg::LayOut()
{
    // The two panes (and their group boxes) share the extra room equally;
    // what lies below them keeps its place under its pane, and the status
    // line spans the extra width. A window smaller than the template takes
    // the room from the panes first, then from the sliders and the right
    // column; narrower still, the inspection controls get a row of their own.
    const quenvale::DialogBaseUnits units = m_controls.Units();
    const int extraWidth = width() - m_templateSize.width();
    const bool narrow = extraWidth < -quenvale::DialogXToPixels(kNarrowBy, units);
    const int extraHeight = height() - m_templateSize.height()
                            - (narrow ? quenvale::DialogYToPixels(kInspectionRowExtra, units) : 0);
    const int half = extraWidth / 2;
    const int shrink = std::min(0, half);
    int panesBottom = 0;
    int inspectionLeft = m_templateSize.width();
    for (const auto& [widget, base] : m_templateGeometry) {
        if (widget == &m_viewOriginal)
            panesBottom = base.bottom();
        if (IsInspectionControl(widget))
            inspectionLeft = std::min(inspectionLeft, base.left());
    }
    for (const auto& [widget, base] : m_templateGeometry) {
        QRect rect = base;
        const bool right = base.left() >= m_templateSize.width() / 2;
        if (base.top() < panesBottom) {
            if (right)
                rect.moveLeft(base.left() + half);
            // Both panes get the same half, so they always show the same.
            rect.setWidth(base.width() + half);
            rect.setHeight(base.height() + extraHeight);
        } else {
            rect.moveTop(base.top() + extraHeight);
            if (widget == m_textStatus) {
                rect.setWidth(base.width() + extraWidth);
            } else if (narrow && IsInspectionControl(widget)) {
                rect.moveLeft(base.left() - inspectionLeft
                              + quenvale::DialogXToPixels(kLeftMargin, units));
                rect.moveTop(rect.top()
                             + quenvale::DialogYToPixels(kInspectionRowShift, units));
            } else if (right) {
                rect.moveLeft(base.left() + half);
                if (widget == m_comboOperation || widget == &m_progress)
                    rect.setWidth(base.width() + shrink);
            } else if (widget == m_sliderQuality || widget == m_sliderSensibility) {
                rect.setWidth(base.width() + shrink);
            }
        }
        widget->setGeometry(rect);
    }
    // The view status inside the status line, at its right end.
    const int frame = m_textStatus->frameWidth();
    const QRect inner = m_textStatus->rect().adjusted(frame, frame, -frame, -frame);
    const int wanted = m_textView->fontMetrics().horizontalAdvance(
                           QStringLiteral("Fit 100%  change 00000 of 00000"))
                       + 8;
    const int w = std::min(wanted, inner.width() / 2);
    m_textView->setGeometry(inner.right() - w + 1, inner.top(), w, inner.height());
    m_textStatus->setContentsMargins(0, 0, w, 0);
}

bool CCleanDlg::IsInspectionControl(const QWidget* widget) const
{
    return widget == m_checkShowChanges || widget == m_buttonPrevious || widget == m_buttonNext
           || widget == m_checkShowDifference;
}

void CCleanDlg::setVisible(bool visible)
{
    // The opener fills in the name and path between construction and exec(),
    // so the picture is loaded on the first show.
    if (visible && !m_bInitialised) {
        m_bInitialised = true;
        const auto settings = quenvale::OpenSettings();
        const QByteArray geometry = settings->value("workbench/geometry").toByteArray();
        if (!geometry.isEmpty())
            restoreGeometry(geometry);
        // The template's size may not fit a small or scaled screen; the
        // title bar and a panel want room too.
        if (const QScreen* screen = this->screen()) {
            const QSize room = screen->availableGeometry().size() - QSize(16, 64);
            resize(size().boundedTo(room).expandedTo(minimumSize()));
        }
        OnInitDialog();
    }
    if (!visible)
        EndDrag();
    QDialog::setVisible(visible);
}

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
    m_nOrientation = quenvale::ReadExifInfo(bytes->data.get(), bytes->size).orientation;
    const QSize upright = CPhotoView::UprightSize(header.width, header.height, m_nOrientation);
    for (CPhotoView* view : {&m_viewOriginal, &m_viewCleaned}) {
        view->m_nPictureWidth = upright.width();
        view->m_nPictureHeight = upright.height();
        view->m_nOrientation = m_nOrientation;
    }
    m_bLoading = true;

    // The full decode starts first and runs beside the reduced one.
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
        std::memcpy(working->Bits(), original->Bits(), original->ByteCount());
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

    // An eighth of the size decodes in a fraction of the time: the panes show
    // it, fitted, while the full picture is still being decoded.
    CBitmap reduced;
    quenvale::DecodeOptions options;
    options.scaleDenominator = 1 << kFirstPaintLevel;
    options.firstLook = true;
    if (quenvale::DecodePictureMemory(bytes->data.get(), bytes->size, reduced, nullptr, options)
            == quenvale::DecodeStatus::Ok
        && !m_originalLevels) {
        m_originalLevels = std::make_shared<const quenvale::ViewPyramid>(
            quenvale::ViewPyramid::FromLevel(kFirstPaintLevel, GridOf(reduced)));
        m_cleanedLevels = m_originalLevels;
        m_viewOriginal.m_pLevels = m_originalLevels.get();
        m_viewCleaned.m_pLevels = m_cleanedLevels.get();
    }
    m_view.fit = true;
    ApplyView();
}

void CCleanDlg::OnLoaded(std::shared_ptr<CBitmap> original, std::shared_ptr<CBitmap> working,
                         std::shared_ptr<quenvale::PictureFileBytes> bytes,
                         const quenvale::DecodedInfo& info)
{
    original->MoveTo(*m_cleaner.m_pOriginal);
    working->MoveTo(*m_cleaner.m_pWorking);
    m_cleaner.m_nWidth = m_cleaner.m_pOriginal->Width();
    m_cleaner.m_nHeight = m_cleaner.m_pOriginal->Height();
    // The file's bytes and metadata go with the picture, so every save keeps
    // them; the reduced first look, the only other reader, is done with them.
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

void CCleanDlg::StartWorker(std::function<void()> job)
{
    ReapWorkers();
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back({std::thread([job = std::move(job), done] {
                             job();
                             done->store(true);
                         }),
                         done});
}

void CCleanDlg::ReapWorkers()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void CCleanDlg::JoinWorkers()
{
    for (Worker& worker : m_workers)
        if (worker.thread.joinable())
            worker.thread.join();
    m_workers.clear();
}

int CCleanDlg::RunningWorkers() const
{
    int running = 0;
    for (const Worker& worker : m_workers)
        running += !worker.done->load();
    return running;
}

bool CCleanDlg::event(QEvent* event)
{
    return m_progress.TakeProgressEvent(event) || QDialog::event(event);
}

void CCleanDlg::OnStartClean()
{
    if (m_bCleaning) {
        OnCancelClean();
        return;
    }
    if (!PictureLoaded() || m_bLoading)
        return;
    // The defects operation cleans with the camera's map, checked before the run.
    auto map = std::make_shared<quenvale::defects::DefectMap>();
    quenvale::OperationArguments arguments =
        quenvale::ArgumentsFromSliders(m_nOperation, m_nSensibility, m_nQuality);
    if (!quenvale::DefectMapForOperation(m_nOperation, m_strPath, m_cleaner.m_nWidth,
                                         m_cleaner.m_nHeight, *map, arguments))
        return;

    // The operation works on a copy: the cleaned pane keeps showing the copy as
    // it was, and a cancelled run leaves nothing half cleaned.
    auto result = std::make_shared<CleanResult>();
    const int w = m_cleaner.m_nWidth;
    const int h = m_cleaner.m_nHeight;
    result->pair.m_pWorking->Create(w, h);
    std::memcpy(result->pair.m_pWorking->Bits(), m_cleaner.m_pWorking->Bits(),
                m_cleaner.m_pWorking->ByteCount());
    result->pair.m_nWidth = w;
    result->pair.m_nHeight = h;
    result->pair.m_nFound = m_cleaner.m_nFound;

    const int run = ++m_nRun;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_cancel = cancel;
    m_bCleaning = true;
    m_buttonStartClean->setText(QString::fromLatin1(kCancelText));
    // "Start Clean" becomes "Cancel"; it wakes only after a double-click's
    // interval, so a double-click cannot cancel the run it has just started.
    m_buttonStartClean->setEnabled(false);
    QTimer::singleShot(QApplication::doubleClickInterval(), this, [this, run] {
        if (m_bCleaning && m_nRun == run)
            m_buttonStartClean->setEnabled(true);
    });
    EnableActions();
    m_buttonStartClean->setEnabled(false);

    // The worker only posts, and only when the dialog has taken its last
    // report: an operation reports before every row, and a queue of thousands
    // of reports would keep the dialog from answering anything else.
    struct Reports {
        std::atomic<float> latest{0.0f};
        std::atomic<bool> pending{false};
    };
    auto reports = std::make_shared<Reports>();
    result->pair.SetProgressCallback([this, cancel, run, reports](float fraction) {
        reports->latest.store(fraction);
        if (cancel->load() || reports->pending.exchange(true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, run, reports] {
                // Cleared before the read: a report stored meanwhile posts anew.
                reports->pending.store(false);
                const float latest = reports->latest.load();
                if (!m_bCleaning || m_nRun != run)
                    return;
                quenvale::ShowProgressEvent event(latest);
                QCoreApplication::sendEvent(this, &event);
            },
            Qt::QueuedConnection);
    });
    const int operation = m_nOperation;
    const CBitmap* original = m_cleaner.m_pOriginal;
    auto originalLevels = m_originalLevels;
    StartWorker([this, result, cancel, run, operation, arguments, map, original,
                 originalLevels] {
        quenvale::ClearUpperVectorState();
        quenvale::RunOperation(result->pair, operation, arguments);
        if (cancel->load())
            return;
        auto changes = std::make_shared<quenvale::PictureChanges>();
        const CBitmap& cleaned = *result->pair.m_pWorking;
        if (!quenvale::ComparePictures(original->Bits(), cleaned.Bits(), cleaned.Width(),
                                       cleaned.Height(), *changes,
                                       [&cancel] { return cancel->load(); }))
            return;
        result->changes = changes;
        result->levels = changes->changed == 0
                             ? originalLevels
                             : std::make_shared<const quenvale::ViewPyramid>(
                                   cleaned.Bits(), cleaned.Width(), cleaned.Height(), 3,
                                   quenvale::Reduction::Average);
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            this, [this, run, result] { OnCleanDone(run, result); }, Qt::QueuedConnection);
    });
}

void CCleanDlg::OnCancelClean()
{
    if (!m_bCleaning)
        return;
    if (m_cancel)
        m_cancel->store(true);
    ++m_nRun;  // whatever the run still posts is not wanted any more
    m_progress.ShowFraction(0.0f);
    EndCleaning();
}

void CCleanDlg::EndCleaning()
{
    m_bCleaning = false;
    m_buttonStartClean->setText(QString::fromLatin1(kStartCleanText));
    EnableActions();
}

void CCleanDlg::OnCleanDone(int run, std::shared_ptr<CleanResult> result)
{
    if (!m_bCleaning || run != m_nRun)
        return;
    PutCopyAside();
    result->pair.m_pWorking->MoveTo(*m_cleaner.m_pWorking);
    m_cleaner.m_nFound = result->pair.m_nFound;
    m_nCopyId = ++m_nLastCopyId;
    m_bChanged = true;
    m_cleanedLevels = result->levels ? result->levels : m_originalLevels;
    m_viewCleaned.m_pLevels = m_cleanedLevels.get();
    ShowChanges(result->changes);

    std::string line = quenvale::CleanStatusLine(m_strName.toStdString(), m_cleaner.m_nWidth,
                                                 m_cleaner.m_nHeight, m_nOperation,
                                                 m_cleaner.m_nFound);
    QString text = QString::fromStdString(line);
    if (!text.endsWith(QLatin1Char(' ')))
        text += QLatin1Char(' ');
    text += QString::fromLatin1(kChangedFormat).arg(m_changes ? m_changes->changed : 0);
    m_textStatus->setText(text);
    EndCleaning();
    m_viewCleaned.PaintNow();
}

void CCleanDlg::ShowChanges(std::shared_ptr<const quenvale::PictureChanges> changes)
{
    m_changes = std::move(changes);
    m_nChangeIndex = -1;
    for (CPhotoView* view : {&m_viewOriginal, &m_viewCleaned}) {
        view->m_pChanges = m_changes.get();
        view->viewport()->update();
    }
    UpdateInspection();
}

void CCleanDlg::OnSelchangeOperation(int index)
{
    if (!quenvale::IsOperationIndex(index))
        return;
    m_nOperation = index;
    EnableSliders();
}

void CCleanDlg::OnSensibilityMoved(int position)
{
    m_nSensibility = position;
    quenvale::ShowSliderValue(m_textSensibility, position);
}

void CCleanDlg::OnQualityMoved(int position)
{
    m_nQuality = position;
    quenvale::ShowSliderValue(m_textQuality, position);
}

void CCleanDlg::OnRecover()
{
    if (!PictureLoaded() || m_bLoading || m_bCleaning)
        return;
    if (quenvale::ShowMessageBox(QString::fromLatin1(kRecoverQuestion),
                                 quenvale::MessageButtons::YesNoDefaultNo)
        != quenvale::MessageAnswer::Yes)
        return;
    // Ctrl+Z still brings the copy back.
    PutCopyAside();
    m_cleaner.Recover();
    m_cleanedLevels = m_originalLevels;
    m_viewCleaned.m_pLevels = m_cleanedLevels.get();
    ShowChanges(nullptr);
    // The line described the copy that is gone.
    m_textStatus->clear();
    m_viewCleaned.PaintNow();
    m_nCopyId = 0;
    m_bChanged = false;
    EnableActions();
}

void CCleanDlg::PutCopyAside()
{
    UndoStep step;
    step.copy = std::make_shared<CBitmap>();
    m_cleaner.m_pWorking->MoveTo(*step.copy);
    step.changes = m_changes;
    step.levels = m_cleanedLevels;
    step.found = m_cleaner.m_nFound;
    step.status = m_textStatus->text();
    step.copyId = m_nCopyId;
    m_undo.push_back(std::move(step));

    const std::size_t budget = UndoBudget(m_cleaner.m_pOriginal->ByteCount());
    std::size_t bytes = 0;
    for (const UndoStep& kept : m_undo)
        bytes += kept.Bytes(m_originalLevels.get());
    while (!m_undo.empty() && (m_undo.size() > kUndoSteps || bytes > budget)) {
        bytes -= m_undo.front().Bytes(m_originalLevels.get());
        m_undo.erase(m_undo.begin());
    }
}

int CCleanDlg::UndoSteps() const { return int(m_undo.size()); }

void CCleanDlg::OnUndo()
{
    if (m_undo.empty() || m_bCleaning || m_bLoading || !PictureLoaded())
        return;
    UndoStep step = std::move(m_undo.back());
    m_undo.pop_back();
    step.copy->MoveTo(*m_cleaner.m_pWorking);
    m_cleaner.m_nFound = step.found;
    m_cleanedLevels = step.levels ? step.levels : m_originalLevels;
    m_viewCleaned.m_pLevels = m_cleanedLevels.get();
    ShowChanges(step.changes);
    m_textStatus->setText(step.status);
    m_nCopyId = step.copyId;
    // The original and a copy saved since are on disk; anything else is not.
    m_bChanged = m_nCopyId != 0 && m_nCopyId != m_nSavedCopyId;
    m_viewCleaned.PaintNow();
    EnableActions();
}

void CCleanDlg::OnSavePicture()
{
    if (!PictureLoaded() || m_bLoading || m_bCleaning)
        return;
    QString status;
    if (quenvale::SaveCleanedPicture(this, m_cleaner, m_strPath,
                                     m_checkKeepEncoding && m_checkKeepEncoding->isChecked(),
                                     status)) {
        m_bChanged = false;
        m_nSavedCopyId = m_nCopyId;
        EnableActions();
    }
    if (!status.isEmpty())
        m_textStatus->setText(status);
}

bool CCleanDlg::AskBeforeClosing()
{
    // A running operation ends with the window, and its result would be
    // unsaved work too. It runs on while the question is open.
    if (!m_bChanged && !m_bCleaning)
        return true;
    if (quenvale::ShowMessageBox(QString::fromLatin1(kQuitQuestion),
                                 quenvale::MessageButtons::YesNoDefaultNo)
        != quenvale::MessageAnswer::Yes)
        return false;
    OnCancelClean();
    return true;
}

void CCleanDlg::AskBeforeCancelling()
{
    // The run goes on while the question is open; if it ends meanwhile, its
    // result has been taken and shown, and there is nothing left to cancel.
    if (quenvale::ShowMessageBox(QString::fromLatin1(kCancelRunQuestion),
                                 quenvale::MessageButtons::YesNoDefaultNo)
        == quenvale::MessageAnswer::Yes)
        OnCancelClean();
}

void CCleanDlg::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape && m_bCleaning && event->modifiers() == Qt::NoModifier) {
        // Escape during a run asks about the run, not about the window.
        event->accept();
        AskBeforeCancelling();
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (m_bChanged || m_bCleaning)) {
        // Enter reaches the dialog only when no focused button took it: it
        // would press OK, and with unsaved work it does nothing.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CCleanDlg::accept()
{
    if (AskBeforeClosing())
        QDialog::accept();
}

void CCleanDlg::reject()
{
    // Escape and the close button lose the cleaned copy as surely as OK does.
    if (AskBeforeClosing())
        QDialog::reject();
}

void CCleanDlg::done(int result)
{
    SaveChoices();
    QDialog::done(result);
}

// --- the shared view -------------------------------------------------------

void CCleanDlg::ApplyView()
{
    const QSize pane = m_viewCleaned.PaneSize();
    m_view = quenvale::Reclamped(m_view, m_viewCleaned.m_nPictureWidth,
                                 m_viewCleaned.m_nPictureHeight, pane.width(), pane.height());
    for (CPhotoView* view : {&m_viewCleaned, &m_viewOriginal})
        view->SetView(m_view);
    // Scroll bars that came or went change the pane: fit or clamp once more.
    const QSize after = m_viewCleaned.PaneSize();
    if (after != pane) {
        m_view = quenvale::Reclamped(m_view, m_viewCleaned.m_nPictureWidth,
                                     m_viewCleaned.m_nPictureHeight, after.width(),
                                     after.height());
        for (CPhotoView* view : {&m_viewCleaned, &m_viewOriginal})
            view->SetView(m_view);
    }
    UpdateInspection();
}

void CCleanDlg::ZoomAbout(double scale, QPoint paneAt)
{
    const int w = m_viewCleaned.m_nPictureWidth;
    const int h = m_viewCleaned.m_nPictureHeight;
    if (w <= 0 || h <= 0)
        return;
    const QSize pane = m_viewCleaned.PaneSize();
    const double x = quenvale::PictureAt(m_view.offsetX, paneAt.x(), m_view.scale);
    const double y = quenvale::PictureAt(m_view.offsetY, paneAt.y(), m_view.scale);
    m_view = quenvale::ZoomAround(scale, x, y, paneAt.x(), paneAt.y(), w, h, pane.width(),
                                  pane.height());
    m_bZoomChosen = true;
    ApplyView();
}

void CCleanDlg::SetZoom(double scale)
{
    if (scale <= 0) {
        OnZoomFit();
        return;
    }
    const QSize pane = m_viewCleaned.PaneSize();
    ZoomAbout(scale, QPoint(pane.width() / 2, pane.height() / 2));
}

void CCleanDlg::ScrollTo(int offsetX, int offsetY)
{
    m_view.offsetX = offsetX;
    m_view.offsetY = offsetY;
    m_view.fit = false;
    ApplyView();
}

void CCleanDlg::OnZoomIn() { SetZoom(quenvale::ZoomIn(m_view.scale)); }

void CCleanDlg::OnZoomOut()
{
    const QSize pane = m_viewCleaned.PaneSize();
    const double fit = quenvale::FitScale(m_viewCleaned.m_nPictureWidth,
                                          m_viewCleaned.m_nPictureHeight, pane.width(),
                                          pane.height());
    SetZoom(quenvale::ZoomOut(m_view.scale, fit));
}

void CCleanDlg::OnZoomFit()
{
    m_view.fit = true;
    m_bZoomChosen = false;
    ApplyView();
}

void CCleanDlg::OnZoom100() { SetZoom(1.0); }

void CCleanDlg::OnWheel(QPoint paneAt, int steps)
{
    const QSize pane = m_viewCleaned.PaneSize();
    const double fit = quenvale::FitScale(m_viewCleaned.m_nPictureWidth,
                                          m_viewCleaned.m_nPictureHeight, pane.width(),
                                          pane.height());
    double scale = m_view.scale;
    for (int i = 0; i < std::abs(steps); ++i)
        scale = steps > 0 ? quenvale::ZoomIn(scale) : quenvale::ZoomOut(scale, fit);
    ZoomAbout(scale, paneAt);
}

void CCleanDlg::OnNextChange()
{
    if (!m_changes || m_changes->clusters.empty())
        return;
    const int last = int(m_changes->clusters.size()) - 1;
    GoToChange(std::min(m_nChangeIndex + 1, last));
}

void CCleanDlg::OnPreviousChange()
{
    if (!m_changes || m_changes->clusters.empty())
        return;
    GoToChange(std::max(m_nChangeIndex - 1, 0));
}

void CCleanDlg::GoToChange(int index)
{
    const quenvale::ChangeCluster& cluster = m_changes->clusters[std::size_t(index)];
    // The middle of the group, turned upright as the panes show it.
    const QPointF stored((cluster.left + cluster.right + 1) / 2.0,
                         (cluster.top + cluster.bottom + 1) / 2.0);
    const QPointF upright =
        CPhotoView::UprightTransform(m_cleaner.m_nWidth, m_cleaner.m_nHeight, m_nOrientation)
            .map(stored);
    const double scale = m_bZoomChosen ? m_view.scale : quenvale::kNavigationZoom;
    const QSize pane = m_viewCleaned.PaneSize();
    m_view = quenvale::CentreOn(scale, upright.x(), upright.y(), m_viewCleaned.m_nPictureWidth,
                                m_viewCleaned.m_nPictureHeight, pane.width(), pane.height());
    m_nChangeIndex = index;
    ApplyView();
}

QString CCleanDlg::ViewStatusText() const
{
    QString text = m_view.fit ? QStringLiteral("Fit %1").arg(PercentText(m_view.scale))
                              : PercentText(m_view.scale);
    if (m_changes && m_nChangeIndex >= 0)
        text += QStringLiteral("  change %1 of %2")
                    .arg(m_nChangeIndex + 1)
                    .arg(m_changes->clusters.size());
    return text;
}

void CCleanDlg::UpdateInspection()
{
    m_textView->setText(ViewStatusText());
    const int count = m_changes ? int(m_changes->clusters.size()) : 0;
    m_buttonNext->setEnabled(count > 0 && m_nChangeIndex < count - 1);
    m_buttonPrevious->setEnabled(count > 0 && m_nChangeIndex > 0);
}

// --- panning by dragging ---------------------------------------------------

void CCleanDlg::BeginDrag(const QPoint& screenPoint, bool inOriginal, bool inCleaned)
{
    m_ptDragLast = screenPoint;
    m_bDragOriginal = m_bDragOriginal || inOriginal;
    m_bDragCleaned = m_bDragCleaned || inCleaned;
    // The drag must end wherever the button comes up: over another control,
    // outside the dialog or outside the program.
    if (isVisible())
        grabMouse();
    // Moves without a button reach only a tracking widget; they are how a
    // release lost outside the program shows.
    setMouseTracking(true);
    if (!m_bWatchingRelease) {
        qApp->installEventFilter(this);
        m_bWatchingRelease = true;
    }
}

void CCleanDlg::EndDrag()
{
    m_bDragOriginal = false;
    m_bDragCleaned = false;
    if (QWidget::mouseGrabber() == this)
        releaseMouse();
    setMouseTracking(false);
    if (m_bWatchingRelease) {
        qApp->removeEventFilter(this);
        m_bWatchingRelease = false;
    }
}

bool CCleanDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        EndDrag();
    return QDialog::eventFilter(watched, event);
}

void CCleanDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint point = event->globalPosition().toPoint();
        const bool inOriginal = ScreenRect(m_viewOriginal).contains(point);
        const bool inCleaned = ScreenRect(m_viewCleaned).contains(point);
        if (inOriginal || inCleaned)
            BeginDrag(point, inOriginal, inCleaned);
    }
    QDialog::mousePressEvent(event);
}

void CCleanDlg::PanTo(const QPoint& point)
{
    // The picture follows the mouse, at any zoom, within the picture's edges;
    // both panes show the same, so either one's drag moves the shared view.
    // The mouse moves in logical pixels, the view in device pixels.
    const double ratio = m_viewCleaned.DeviceRatio();
    quenvale::ViewState next = m_view;
    next.offsetX += int(std::lround((m_ptDragLast.x() - point.x()) * ratio));
    next.offsetY += int(std::lround((m_ptDragLast.y() - point.y()) * ratio));
    m_ptDragLast = point;
    const quenvale::ViewState before = m_view;
    m_view = next;
    ApplyView();
    if (m_view.offsetX != before.offsetX || m_view.offsetY != before.offsetY) {
        m_viewCleaned.PaintNow();
        m_viewOriginal.PaintNow();
    }
}

void CCleanDlg::mouseMoveEvent(QMouseEvent* event)
{
    // A release that never reached us (another program took the pointer)
    // must not leave the panes following a free mouse.
    if (IsDragging() && !(event->buttons() & Qt::LeftButton))
        EndDrag();
    const QPoint point = event->globalPosition().toPoint();
    if ((m_bDragCleaned && ScreenRect(m_viewCleaned).contains(point))
        || (m_bDragOriginal && ScreenRect(m_viewOriginal).contains(point)))
        PanTo(point);
    QDialog::mouseMoveEvent(event);
}

void CCleanDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        EndDrag();
    QDialog::mouseReleaseEvent(event);
}
