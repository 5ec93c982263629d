// The workbench dialog: its controls, keys and layout, and how it closes.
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
#include "gui/workbench/clean_dlg_parts.h"
#include "gui/workbench/save_step.h"

#include <QKeyEvent>
#include <QScreen>
#include <QShortcut>


using namespace quenvale::workbench_parts;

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
                            static_cast<QWidget*>(m_checkShowDifference),
                            static_cast<QWidget*>(m_checkShowDefects)})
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
        if (on)
            m_bDefectsTickedLast = false;
        UpdateInspection();
    });
    connect(m_checkShowDefects, &QCheckBox::toggled, this, &CCleanDlg::OnShowDefects);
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
        connect(view, &CPhotoView::contextMenuAt, this,
                [this, view](QPoint paneAt, QPoint globalAt) {
                    ShowDefectMenu(view, paneAt, globalAt);
                });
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
        {m_buttonPrevious, "&Previous change",
         "Previous group of changed pixels, or defect while Show defects was ticked last (P, "
         "Alt+P)"},
        {m_buttonNext, "&Next change",
         "Next group of changed pixels, or defect while Show defects was ticked last (N, "
         "Alt+N)"},
        {m_checkShowChanges, "Show c&hanges", "Mark every pixel the cleaning changed (Alt+H)"},
        {m_checkShowDefects, "Show d&efects", kShowDefectsTip},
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
    m_jobs.CancelAll();
    m_jobs.WaitAll();
}

QWidget* CCleanDlg::Control(int controlId) const
{
    switch (controlId) {
    case ids::kShowChanges: return m_checkShowChanges;
    case ids::kPreviousChange: return m_buttonPrevious;
    case ids::kNextChange: return m_buttonNext;
    case ids::kShowDifference: return m_checkShowDifference;
    case ids::kShowDefects: return m_checkShowDefects;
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
        case ids::kShowDefects: m_checkShowDefects = qobject_cast<QCheckBox*>(widget); break;
        default: break;
        }
    }
    for (QWidget* widget : {static_cast<QWidget*>(m_checkShowChanges),
                            static_cast<QWidget*>(m_buttonPrevious),
                            static_cast<QWidget*>(m_buttonNext),
                            static_cast<QWidget*>(m_checkShowDifference),
                            static_cast<QWidget*>(m_checkShowDefects)})
        widget->setFocusPolicy(Qt::TabFocus);
    // Until the picture is loaded its camera's map is not known.
    m_checkShowDefects->setEnabled(false);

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
    // In a row of their own the inspection controls have room for Show
    // defects at their end; below Show changes it would leave the window.
    if (narrow) {
        const QRect difference = m_checkShowDifference->geometry();
        QRect rect = m_checkShowDefects->geometry();
        const int gap = quenvale::DialogXToPixels(4, units);
        rect.moveTopLeft(QPoint(difference.right() + 1 + gap, difference.top()));
        m_checkShowDefects->setGeometry(rect);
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
           || widget == m_checkShowDifference || widget == m_checkShowDefects;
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
        // The panes take their size now: the first look is chosen to fill them.
        LayOut();
        OnInitDialog();
    }
    if (!visible)
        EndDrag();
    QDialog::setVisible(visible);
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
