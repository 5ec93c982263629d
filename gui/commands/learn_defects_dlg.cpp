/*
 * Builds the result dialog for one learning run from its report: counts in a form, enlarged crops
 * beside them, and below them the photos left out. The whole layout is made once in the
 * constructor, and parts with nothing to show are not created. Object names tie it together, since
 * Field and CropsShown find the widgets by the names given when they were built.
 */
#include "gui/commands/learn_defects_dlg.h"

#include "gui/platform/local_path.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace d = quenvale::defects;

namespace {

// The name is the key that Field looks up, so renaming it breaks those callers. The text can be
// selected, which lets a person copy the map's path, and it wraps when long.
QLabel* Value(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// The crops are enlarged this much, pixel for pixel, so a blob of a few
// pixels and its halo can be seen.
constexpr int kCropZoom = 8;
constexpr int kCropColumns = 4;

QWidget* CropTile(const d::DefectCrop& crop, int index, QWidget* parent)
{
    auto* tile = new QWidget(parent);
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* picture = new QLabel(tile);
    // CropsShown counts these names upwards from crop0, so the indexes must have no gaps.
    picture->setObjectName(QStringLiteral("crop%1").arg(index));
    // The row length is given because QImage otherwise expects rows padded to four bytes: a side
    // of 33 has rows of 99 bytes, not 100. The image does not copy the crop's bytes, it only
    // points at them.
    const QImage image(crop.bgr.data(), crop.side, crop.side, crop.side * 3,
                       QImage::Format_BGR888);
    // Scaled at once, while the crop's bytes are still there.
    picture->setPixmap(QPixmap::fromImage(image.scaled(crop.side * kCropZoom,
                                                       crop.side * kCropZoom,
                                                       Qt::IgnoreAspectRatio,
                                                       Qt::FastTransformation)));
    picture->setToolTip(quenvale::DisplayName(crop.photo.filename().string()));
    layout->addWidget(picture);
    auto* caption = new QLabel(QStringLiteral("%1, %2 %3")
                                   .arg(crop.defect.x)
                                   .arg(crop.defect.y)
                                   .arg(QString::fromLatin1(d::KindName(crop.defect.kind))),
                               tile);
    caption->setObjectName(QStringLiteral("cropCaption%1").arg(index));
    caption->setAlignment(Qt::AlignHCenter);
    layout->addWidget(caption);
    return tile;
}

}  // namespace

// Keeps a copy of the report, because OnOpenFolder needs the map's path later, when the caller's
// report need not exist any more.
CLearnDefectsDlg::CLearnDefectsDlg(const d::LearnReport& report, QWidget* parent)
    : QDialog(parent), m_report(report)
{
    setWindowTitle(QStringLiteral("Learn Camera Defects"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    layout->addLayout(top);
    auto* form = new QFormLayout;
    top->addLayout(form, 1);
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    form->addRow(QStringLiteral("Camera:"),
                 Value(text(d::CameraName(report.camera)), "camera", this));
    form->addRow(QStringLiteral("Photos used:"),
                 Value(QString::number(report.photosUsed), "photosUsed", this));
    form->addRow(QStringLiteral("Defects found:"),
                 Value(QString::number(report.defects), "defects", this));
    // Without an earlier map every defect is new, so the count is explained: 12 reads as "12 (the
    // first map of this camera)".
    form->addRow(QStringLiteral("New since the last time:"),
                 Value(report.hadMap ? QString::number(report.added)
                                     : QStringLiteral("%1 (the first map of this camera)")
                                           .arg(report.added),
                       "added", this));
    form->addRow(QStringLiteral("Map file:"),
                 Value(quenvale::FromLocalPath(report.mapPath.string()), "mapPath", this));
    // Beside the counts, what the first defects look like in a photo: a person
    // sees at once whether dust, stars or real defects were learned.
    if (!report.crops.empty()) {
        auto* crops = new QVBoxLayout;
        // The 800% is fixed text that matches a kCropZoom of 8; change them together.
        crops->addWidget(new QLabel(QStringLiteral("First defects found (800%):"), this));
        auto* grid = new QGridLayout;
        grid->setSpacing(6);
        // Fills the grid row by row: with four columns, crop 5 goes to row 1, column 1.
        for (std::size_t i = 0; i < report.crops.size(); ++i)
            grid->addWidget(CropTile(report.crops[i], int(i), this), int(i) / kCropColumns,
                            int(i) % kCropColumns);
        crops->addLayout(grid);
        crops->addStretch(1);
        top->addLayout(crops);
    }
    // Photos of one scene taught nothing beyond what one of them would: say so,
    // or a person wonders why a series of twenty found no defect.
    if (const std::string same = d::SameSceneText(report); !same.empty())
        layout->addWidget(Value(text(same), "sameScene", this));

    // When no photo was left out the list is not created, and Field("leftOut") returns an empty
    // string.
    if (!report.leftOut.empty()) {
        layout->addWidget(new QLabel(
            QStringLiteral("Left out (%1):").arg(report.leftOut.size()), this));
        auto* list = new QPlainTextEdit(this);
        list->setObjectName(QStringLiteral("leftOut"));
        list->setReadOnly(true);
        for (const d::LeftOutPhoto& photo : report.leftOut)
            list->appendPlainText(
                quenvale::FromLocalPath(photo.path.filename().string()) + QStringLiteral(": ") +
                text(photo.reason));
        // The height is capped, so many left-out photos scroll inside the list instead of
        // stretching the dialog.
        list->setMaximumHeight(120);
        layout->addWidget(list);
    }

    // Open Folder has the action role, which does not emit accepted, so the dialog stays open
    // after it; only OK closes it through this box.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    QPushButton* open =
        buttons->addButton(QStringLiteral("Open Folder"), QDialogButtonBox::ActionRole);
    open->setObjectName(QStringLiteral("openFolder"));
    connect(open, &QPushButton::clicked, this, &CLearnDefectsDlg::OnOpenFolder);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    setMinimumWidth(520);
}

// Stops at the first missing number. findChild compares whole names, so the captions, named
// cropCaption0 and on, are not counted.
int CLearnDefectsDlg::CropsShown() const
{
    int shown = 0;
    while (findChild<QLabel*>(QStringLiteral("crop%1").arg(shown)))
        ++shown;
    return shown;
}

// Tries a label first, then a list. An unknown name gives an empty string, the same as a field
// without text.
QString CLearnDefectsDlg::Field(const char* objectName) const
{
    if (const auto* label = findChild<QLabel*>(QString::fromLatin1(objectName)))
        return label->text();
    if (const auto* list = findChild<QPlainTextEdit*>(QString::fromLatin1(objectName)))
        return list->toPlainText();
    return {};
}

void CLearnDefectsDlg::OnOpenFolder()
{
    // The parent path is the folder that holds the map file, and that folder is opened, not the
    // file itself.
    const QString folder = quenvale::FromLocalPath(m_report.mapPath.parent_path().string());
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
