// The workbench on a screen scaled 2x: 100% puts one picture pixel on one
// pixel of the screen, and the window's smallest size still fits a small
// screen at that scale.
#include "gui/testing/open_workbench.h"
#include "gui/workbench/clean_dlg.h"

#include "gui/platform/message_box.h"
#include "gui/platform/settings.h"
#include "gui/templates/dialog_templates.h"
#include "gui/testing/test_pictures.h"

#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace quenvale;
namespace ids = quenvale::clean_dialog;

class HiDpiTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void hundredPercentIsOnePicturePixelPerDevicePixel();
    void theSmallestWindowFitsA1280By720ScreenAt2x();

private:
    QTemporaryDir m_dir;
    QString m_noisy;
    quenvale_test::MessageBoxes m_boxes;
};

void HiDpiTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("config"));
    m_boxes.Install();
    quenvale_test::QuietMouseGrabWarnings();
    m_noisy = m_dir.filePath("noisy.jpg");
    QVERIFY(quenvale_test::WriteNoisyJpeg(m_noisy, 1400, 1000));
}

void HiDpiTest::hundredPercentIsOnePicturePixelPerDevicePixel()
{
    auto dialog = quenvale_test::OpenLoadedWorkbench(m_noisy);
    QVERIFY(dialog);
    QVERIFY(dialog->PictureLoaded());
    CPhotoView& pane = dialog->m_viewCleaned;
    QCOMPARE(pane.devicePixelRatioF(), 2.0);
    dialog->resize(dialog->minimumSize() + QSize(200, 150));
    dialog->SetZoom(1.0);
    dialog->ScrollTo(37, 21);
    QCOMPARE(dialog->View().scale, 1.0);
    QCOMPARE(dialog->ViewStatusText(), QString("100%"));
    // The pane measures itself in device pixels.
    QCOMPARE(pane.PaneSize(), pane.viewport()->size() * 2);

    const QImage shown =
        pane.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB888);
    QCOMPARE(shown.size(), pane.viewport()->size() * 2);
    const CBitmap& picture = *dialog->m_cleaner.m_pWorking;
    const int offsetX = pane.View().offsetX;
    const int offsetY = pane.View().offsetY;
    QCOMPARE(offsetX, 37);
    QCOMPARE(offsetY, 21);
    int compared = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const int px = offsetX + x, py = offsetY + y;
            if (px >= picture.Width() || py >= picture.Height())
                continue;
            const std::uint8_t* bgr = picture.Bits() + 3 * (std::size_t(py) * picture.Width() + px);
            const QRgb rgb = shown.pixel(x, y);
            if (qRed(rgb) != bgr[2] || qGreen(rgb) != bgr[1] || qBlue(rgb) != bgr[0])
                QFAIL(qPrintable(QString("device pixel %1,%2 is not picture pixel %3,%4")
                                     .arg(x).arg(y).arg(px).arg(py)));
            ++compared;
        }
    QVERIFY(compared > 10000);

    // Dragging by ten logical pixels moves the picture by ten of them: twenty
    // picture pixels at 100% of a 2x screen.
    QTest::mousePress(&pane, Qt::LeftButton, {}, QPoint(100, 60));
    QTest::mouseMove(&pane, QPoint(90, 60));
    QTest::mouseRelease(&pane, Qt::LeftButton, {}, QPoint(90, 60));
    QCOMPARE(dialog->View().offsetX, 57);
    dialog->m_bChanged = false;
}

void HiDpiTest::theSmallestWindowFitsA1280By720ScreenAt2x()
{
    auto dialog = quenvale_test::OpenLoadedWorkbench(m_noisy);
    QVERIFY(dialog);
    // 1280 x 720 at 2x is 640 x 360 logical; leave room for the title bar,
    // the frame and a panel.
    QVERIFY2(dialog->minimumSize().width() <= 600 && dialog->minimumSize().height() <= 300,
             qPrintable(QString("%1 x %2").arg(dialog->minimumSize().width())
                            .arg(dialog->minimumSize().height())));
    // The screen here is smaller than the template: the window opened smaller.
    QVERIFY(dialog->width() < 800);

    // At the smallest size every control is whole, inside the window, and
    // clear of the others; the panes keep equal sizes and some picture.
    dialog->resize(dialog->minimumSize());
    QCOMPARE(dialog->size(), dialog->minimumSize());
    QList<QWidget*> controls;
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && !qobject_cast<QGroupBox*>(child)
            && (child->objectName().startsWith("control") || child->objectName().startsWith("static")))
            controls << child;
    for (int id : {ids::kOk, ids::kStartClean, ids::kRecover, ids::kSavePicture,
                   ids::kShowChanges, ids::kNextChange, ids::kPreviousChange,
                   ids::kShowDifference, ids::kShowDefects, ids::kKeepEncoding,
                   ids::kOperation,
                   ids::kQualitySlider, ids::kSensibilitySlider, ids::kProgress})
        QVERIFY2(controls.contains(dialog->Control(id)), qPrintable(QString::number(id)));
    const QRect window = dialog->rect();
    for (QWidget* a : controls) {
        QVERIFY2(window.contains(a->geometry()), qPrintable(a->objectName()));
        QVERIFY2(a->width() > 0 && a->height() > 0, qPrintable(a->objectName()));
        for (QWidget* b : controls)
            if (a != b)
                QVERIFY2(!a->geometry().intersects(b->geometry()),
                         qPrintable(a->objectName() + " on " + b->objectName()));
    }
    // Buttons keep their widths, so their texts keep their room.
    for (int id : {ids::kOk, ids::kStartClean, ids::kRecover, ids::kSavePicture,
                   ids::kNextChange, ids::kPreviousChange}) {
        auto* button = qobject_cast<QPushButton*>(dialog->Control(id));
        const int text = button->fontMetrics().horizontalAdvance(button->text().remove('&'));
        QVERIFY2(button->width() >= text + 4, qPrintable(button->text()));
    }
    QCOMPARE(dialog->m_viewOriginal.size(), dialog->m_viewCleaned.size());
    QVERIFY(dialog->m_viewCleaned.PaneSize().height() >= 100);
    QVERIFY(dialog->m_viewCleaned.PaneSize().width() >= 300);
}

int main(int argc, char** argv)
{
    // Before the application exists: the offscreen screen takes the factor.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    HiDpiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "hidpi_test.moc"
