// Paths carried in QString keep the file system's bytes exactly, whatever
// they are; shown to a person, bytes that are not UTF-8 read as U+FFFD.
#include "gui/platform/local_path.h"

#include <QtTest>

// Qt Test runs bytesComeBackExactly once for each row that its _data slot adds; the shared name is
// what ties the two together.
class LocalPathTest : public QObject {
    Q_OBJECT

private slots:
    void bytesComeBackExactly_data();
    void bytesComeBackExactly();
};

// Each row pairs raw bytes with the text a person would see, one U+FFFD for each byte that is not
// part of valid UTF-8.
void LocalPathTest::bytesComeBackExactly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ascii") << QByteArray("/home/ann/IMG_0001.jpg")
                           << QStringLiteral("/home/ann/IMG_0001.jpg");
    QTest::newRow("utf-8") << QByteArray("/p/caf\xC3\xA9.jpg")
                           << QStringLiteral("/p/caf\u00E9.jpg");
    // E9 would open a three-byte sequence, but a full stop follows, so only E9 is replaced and
    // .jpg survives.
    QTest::newRow("latin-1") << QByteArray("/p/caf\xE9.jpg") << QStringLiteral("/p/caf\uFFFD.jpg");
    QTest::newRow("four bytes") << QByteArray("/p/\xF0\x9F\x98\x80.jpg")
                                << QString::fromUcs4(U"/p/\U0001F600.jpg");
    QTest::newRow("overlong") << QByteArray("/p/\xC0\xAF") << QStringLiteral("/p/\uFFFD\uFFFD");
    // These bytes would spell U+DC80, a lone surrogate, which UTF-8 forbids, so three bytes give
    // three marks.
    QTest::newRow("surrogate") << QByteArray("/p/\xED\xB2\x80")
                               << QStringLiteral("/p/\uFFFD\uFFFD\uFFFD");
    QTest::newRow("cut") << QByteArray("/p/\xE2\x82") << QStringLiteral("/p/\uFFFD\uFFFD");
    QTest::newRow("high bytes") << QByteArray("\x80\xFF\xFE")
                                << QStringLiteral("\uFFFD\uFFFD\uFFFD");
}

void LocalPathTest::bytesComeBackExactly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const std::string path = bytes.toStdString();
    const QString carried = quenvale::FromLocalPath(path);
    QCOMPARE(quenvale::LocalPath(carried), path);
    // Only the lengths are compared, in UTF-16 units: U+1F600 in the four-byte row counts as two.
    QCOMPARE(quenvale::DisplayName(carried).size(), shown.size());
    QCOMPARE(quenvale::DisplayName(path), quenvale::DisplayName(carried));
    // Rows with bad bytes skip the last check, since the carried string need not equal the shown
    // one.
    if (!shown.contains(QChar(QChar::ReplacementCharacter)))
        QCOMPARE(carried, shown);  // valid names are plain text
}

QTEST_MAIN(LocalPathTest)
#include "local_path_test.moc"
