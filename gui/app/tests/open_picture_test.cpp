// `quenvale PICTURE`: a picture that cannot be loaded is told about, naming
// the file and why, and no window is left open; the exit status says so.
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_writer.h"
#include "gui/app/open_picture.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"
#include "gui/testing/test_pictures.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Creates or replaces the file at path and returns whether all of its bytes were written. Empty
// content succeeds too: fwrite returns 0, which equals the size, and an empty file is left behind.
bool WriteBytes(const std::string& path, const QByteArray& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), file)
                         == std::size_t(bytes.size());
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // because buffered bytes may reach the disk only then, and that can fail.
    return std::fclose(file) == 0 && written;
}


bool WritePicture(const std::string& path)
{
    CBitmap bitmap;
    bitmap.Create(64, 48);
    // The values wrap at 256, giving a varied pattern instead of one flat colour: byte 36 is 252,
    // and byte 37 is 259 - 256 = 3.
    for (std::size_t i = 0; i < bitmap.ByteCount(); ++i)
        bitmap.Bits()[i] = std::uint8_t(i * 7);
    return CJpegWriter::WriteJpegFile(bitmap, 90, path).Ok();
}

// Goes through the top-level widgets and asks each if it is visible, since a closed or never shown
// window may still exist as an object.
bool AnyWindowVisible()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            return true;
    return false;
}

}  // namespace

class OpenPictureTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void anUnreadablePictureIsToldAndOpensNothing_data();
    void anUnreadablePictureIsToldAndOpensNothing();
    void aPictureThatFailsToDecodeClosesItsWindow();
    void aGoodPictureOpensTheWorkbench();

private:
    QTemporaryDir m_dir;
    // The folder in bytes, ending in a slash, so that a test can append a file name that is not
    // UTF-8.
    std::string m_folder;
};

void OpenPictureTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_folder = quenvale::LocalPath(m_dir.path()) + "/";
}

// Qt Test runs this after each test function and after each data row. The handlers capture locals
// of the test by reference, so they must be dropped before a later message could call them.
// Emptying the folder keeps one row's file from being found by the next.
void OpenPictureTest::cleanup()
{
    quenvale::SetMessageBoxHandler({});
    // Qt cannot name what it cannot decode: the files go by their bytes.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, error))
        std::filesystem::remove_all(entry.path(), error);
}

void OpenPictureTest::anUnreadablePictureIsToldAndOpensNothing_data()
{
    QTest::addColumn<QByteArray>("name");      // the file's bytes
    // Null and empty differ here: QByteArray() is null and makes no file, while QByteArray("") is
    // not null and makes a file of zero bytes.
    QTest::addColumn<QByteArray>("content");   // null: no file at all
    QTest::addColumn<QString>("message");
    // The lone byte 0xe9 cannot be decoded, so the message is expected to show U+FFFD in its
    // place, while the file itself is still found by its real bytes.
    QTest::newRow("no picture, name not UTF-8")
        << QByteArray("caf\xe9.jpg") << QByteArray("\xff\xd8 not really a picture")
        << QString("Cannot open caf\uFFFD.jpg: Can not find image data.");
    QTest::newRow("no picture, UTF-8 name")
        << QByteArray("caf\xc3\xa9.jpg") << QByteArray("GIF89a")
        << QString("Cannot open caf\u00e9.jpg: Can not find image data.");
    QTest::newRow("empty") << QByteArray("empty.jpg") << QByteArray("")
                           << QString("Cannot open empty.jpg: The file is empty.");
    QTest::newRow("gone") << QByteArray("gone.jpg") << QByteArray()
                          << QString("Cannot open gone.jpg: The file was not found.");
}

void OpenPictureTest::anUnreadablePictureIsToldAndOpensNothing()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const std::string path = m_folder + name.toStdString();
    if (!content.isNull())
        QVERIFY(WriteBytes(path, content));
    QStringList told;
    bool windowWhileTold = false;
    quenvale::SetMessageBoxHandler([&](const QString& text, quenvale::MessageButtons) {
        told << text;
        // Once true it stays true, so a window visible during any message is remembered for the
        // check after the run.
        windowWhileTold = windowWhileTold || AnyWindowVisible();
        return quenvale::MessageAnswer::Ok;
    });
    QCOMPARE(quenvale::RunWorkbenchOn(quenvale::FromLocalPath(path)), 1);
    // Comparing the whole list also fails when nothing was told or when the same failure was told
    // twice.
    QCOMPARE(told, QStringList{message});
    QVERIFY(!windowWhileTold);
    QVERIFY(!AnyWindowVisible());
}

// A header that reads well over data that cannot be decoded (its colour
// refers to a quantization table the file never defines): the failure comes
// from the decode, after the window has opened, and the window closes.
void OpenPictureTest::aPictureThatFailsToDecodeClosesItsWindow()
{
    const std::string path = m_folder + "late.jpg";
    QVERIFY(WritePicture(path));
    QByteArray bytes = quenvale_test::FileBytes(path);
    // The second DQT segment defines table 1; renumber it to table 2.
    const qsizetype first = bytes.indexOf("\xff\xdb");
    // The search resumes past the two marker bytes, otherwise it would find the first segment
    // again.
    const qsizetype second = bytes.indexOf("\xff\xdb", first + 2);
    QVERIFY(first > 0 && second > first);
    // A DQT segment starts with two marker bytes and two length bytes, so offset 4 holds the
    // precision in its high four bits and the table number in its low four. Only the low half is
    // changed: 0x01 becomes 0x02.
    QCOMPARE(char(bytes.at(second + 4) & 0x0f), char(1));
    bytes[second + 4] = char((bytes.at(second + 4) & 0xf0) | 2);
    QVERIFY(WriteBytes(path, bytes));

    QStringList told;
    quenvale::SetMessageBoxHandler([&](const QString& text, quenvale::MessageButtons) {
        told << text;
        return quenvale::MessageAnswer::Ok;
    });
    // Should the window stay up, the test closes it rather than hang.
    bool closedByTest = false;
    // RunWorkbenchOn blocks in the dialog's own event loop, so only something driven by that loop,
    // such as this timer, can act while the window is open.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            closedByTest = true;
            modal->close();
        }
    });
    guard.start(10000);
    QCOMPARE(quenvale::RunWorkbenchOn(quenvale::FromLocalPath(path)), 1);
    // The exit status alone would not show this: it reports the failed load no matter who closed
    // the window.
    QVERIFY(!closedByTest);
    QCOMPARE(told, QStringList{"Cannot open late.jpg: Can not find image data."});
    QVERIFY(!AnyWindowVisible());
}

void OpenPictureTest::aGoodPictureOpensTheWorkbench()
{
    const std::string path = m_folder + "good.jpg";
    QVERIFY(WritePicture(path));
    QStringList told;
    quenvale::SetMessageBoxHandler([&](const QString& text, quenvale::MessageButtons) {
        told << text;
        return quenvale::MessageAnswer::Ok;
    });
    bool sawWindow = false;
    // Repeats every 50 ms, because the window may not be visible yet at the first tick. Closing it
    // ends the modal loop and lets RunWorkbenchOn return.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            sawWindow = true;
            modal->close();
        }
    });
    poll.start(50);
    QCOMPARE(quenvale::RunWorkbenchOn(quenvale::FromLocalPath(path)), 0);
    QVERIFY(sawWindow);
    QVERIFY(told.isEmpty());
}

QTEST_MAIN(OpenPictureTest)
#include "open_picture_test.moc"
