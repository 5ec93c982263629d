// On a screen scaled 2x the panel's thumbnails are made from the shared
// cache's "large" size and drawn one thumbnail pixel per device pixel.
#include "core/thumbs/thumbnail_cache.h"
#include "gui/browser/thumb_panel.h"
#include "gui/platform/local_path.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

class HiDpiTest : public QObject {
    Q_OBJECT

private slots:
    void thumbnailsComeFromTheLargeCacheAtTwiceTheirSize();
    void cellsAreComposedAtTheScreensResolution();
};

void HiDpiTest::thumbnailsComeFromTheLargeCacheAtTwiceTheirSize()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("photos");
    QVERIFY(QDir().mkpath(folder));
    QImage picture(1600, 1200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(folder + "/wide.jpg", "JPEG", 90));
    const std::string cacheRoot = quenvale::LocalPath(dir.filePath("thumbnails"));

    CThumbPanel panel(PanelSettings{80, cacheRoot, 1});
    panel.resize(402, 402);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(panel.devicePixelRatioF(), 2.0);
    QCOMPARE(panel.ListFolder(folder), 1);
    panel.Refill();
    QTRY_VERIFY(panel.IsLoaded());
    const CPictureItem& item = *panel.m_items[0];
    QVERIFY(item.m_bThumbnailReady);
    // 70 x 52 logical pixels, made of 140 x 105 device pixels.
    QCOMPARE(item.m_thumbnail.size(), QSize(140, 105));
    QCOMPARE(item.m_thumbnail.devicePixelRatio(), 2.0);
    QCOMPARE(item.m_nThumbWidth, 70);
    QCOMPARE(item.m_nThumbHeight, 52);

    const std::string uri =
        quenvale::FileUri(std::filesystem::absolute(quenvale::LocalPath(folder + "/wide.jpg"))
                              .string());
    const quenvale::ThumbnailCache large(cacheRoot, quenvale::kLargeThumbnailSize);
    QVERIFY(std::filesystem::exists(large.LargePath(uri)));
    QVERIFY(!std::filesystem::exists(large.NormalPath(uri)));
    QImage stored(QString::fromStdString(large.LargePath(uri)));
    QCOMPARE(stored.size(), QSize(256, 192));

    // Read back from the cache the next time, at the same size.
    panel.Refill();
    QTRY_VERIFY(panel.IsLoaded());
    QCOMPARE(panel.m_items[0]->m_thumbnail.size(), QSize(140, 105));
}

void HiDpiTest::cellsAreComposedAtTheScreensResolution()
{
    CThumbPanel panel(PanelSettings{80, std::string(), 1});
    auto item = std::make_unique<CPictureItem>();
    item->m_strName = QStringLiteral("stripes.jpg");
    // Columns of one device pixel each: a panel drawn at 1x and scaled up
    // would merge them into pairs.
    item->m_thumbnail = QImage(140, 104, QImage::Format_RGB32);
    for (int x = 0; x < 140; ++x)
        for (int y = 0; y < 104; ++y)
            item->m_thumbnail.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    item->m_thumbnail.setDevicePixelRatio(2.0);
    item->m_nThumbWidth = 70;
    item->m_nThumbHeight = 52;
    item->m_bThumbnailReady = true;
    item->m_bLoaded = true;
    panel.m_items.push_back(std::move(item));
    panel.resize(402, 402);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    const QImage shot = panel.grab().toImage();
    QCOMPARE(shot.devicePixelRatio(), 2.0);
    // The cell's square starts at (5, 5) in the client area; the thumbnail is
    // centred in it at (5, 14) logical pixels.
    const QPoint origin = (panel.contentsRect().topLeft() + QPoint(5 + 5, 5 + 14 + 10)) * 2;
    int changes = 0;
    for (int x = 0; x < 40; ++x)
        changes += shot.pixelColor(origin + QPoint(x, 0)) != shot.pixelColor(origin + QPoint(x + 1, 0));
    QCOMPARE(changes, 40);
}

int main(int argc, char** argv)
{
    // Before the application exists: the offscreen screen then reports 2x.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    HiDpiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "hidpi_test.moc"
