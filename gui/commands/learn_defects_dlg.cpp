#include "gui/commands/learn_defects_dlg.h"

#include "gui/platform/local_path.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace d = quenvale::defects;

namespace {

QLabel* Value(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

}  // namespace

CLearnDefectsDlg::CLearnDefectsDlg(const d::LearnReport& report, QWidget* parent)
    : QDialog(parent), m_report(report)
{
    setWindowTitle(QStringLiteral("Learn Camera Defects"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    form->addRow(QStringLiteral("Camera:"),
                 Value(text(d::CameraName(report.camera)), "camera", this));
    form->addRow(QStringLiteral("Photos used:"),
                 Value(QString::number(report.photosUsed), "photosUsed", this));
    form->addRow(QStringLiteral("Defects found:"),
                 Value(QString::number(report.defects), "defects", this));
    form->addRow(QStringLiteral("New since the last time:"),
                 Value(report.hadMap ? QString::number(report.added)
                                     : QStringLiteral("%1 (the first map of this camera)")
                                           .arg(report.added),
                       "added", this));
    form->addRow(QStringLiteral("Map file:"),
                 Value(quenvale::FromLocalPath(report.mapPath.string()), "mapPath", this));
    // Photos of one scene taught nothing beyond what one of them would: say so,
    // or a person wonders why a series of twenty found no defect.
    if (const std::string same = d::SameSceneText(report); !same.empty())
        layout->addWidget(Value(text(same), "sameScene", this));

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
        list->setMaximumHeight(120);
        layout->addWidget(list);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    QPushButton* open =
        buttons->addButton(QStringLiteral("Open Folder"), QDialogButtonBox::ActionRole);
    open->setObjectName(QStringLiteral("openFolder"));
    connect(open, &QPushButton::clicked, this, &CLearnDefectsDlg::OnOpenFolder);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    setMinimumWidth(520);
}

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
    const QString folder = quenvale::FromLocalPath(m_report.mapPath.parent_path().string());
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
