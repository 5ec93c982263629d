// What `quenvale` opens for its command line: the browser in the working
// folder or in a given folder, or the workbench on a given picture.
#include "gui/app/open_arguments.h"
#include "gui/platform/local_path.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using quenvale::OpenTarget;
using quenvale::TargetOf;

class OpenArgumentsTest : public QObject {
    Q_OBJECT
private slots:
    void eachArgumentOpensItsWindow_data();
    void eachArgumentOpensItsWindow();
    void namesThatAreNotUtf8Open();
};

void OpenArgumentsTest::eachArgumentOpensItsWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");  // relative to the test's folder
    QTest::addColumn<QString>("error");
    // The kinds travel as int, which QCOMPARE can print when a row fails.
    const int none = int(OpenTarget::Kind::None);
    const int folder = int(OpenTarget::Kind::Folder);
    const int picture = int(OpenTarget::Kind::Picture);
    const int error = int(OpenTarget::Kind::Error);
    QTest::newRow("nothing") << QStringList{} << none << QString() << QString();
    QTest::newRow("a folder") << QStringList{"Trip"} << folder << "Trip" << QString();
    QTest::newRow("a picture") << QStringList{"Trip/IMG 0001.jpg"} << picture
                               << "Trip/IMG 0001.jpg" << QString();
    // The argument climbs out of Trip and back in. The test cleans the resulting path before
    // comparing, so it passes whether or not TargetOf removes the ".." itself.
    QTest::newRow("a picture given with its folder")
        << QStringList{"Trip/../Trip/IMG 0001.jpg"} << picture << "Trip/IMG 0001.jpg"
        << QString();
    QTest::newRow("missing") << QStringList{"gone.jpg"} << error << QString()
                             << "Cannot open gone.jpg: The file was not found.";
    QTest::newRow("two") << QStringList{"Trip", "Trip/IMG 0001.jpg"} << error << QString()
                         << "Give one picture or one folder to open.";
}

void OpenArgumentsTest::eachArgumentOpensItsWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("Trip"));
    QFile picture(dir.filePath("Trip/IMG 0001.jpg"));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.close();
    // The rows hold relative arguments, so the test folder has to be the working folder while
    // TargetOf runs. It is switched back before the first comparison because a failing QCOMPARE
    // returns at once and would leave later tests in a deleted folder.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const OpenTarget target = TargetOf(arguments);
    QDir::setCurrent(before);

    QCOMPARE(int(target.kind), kind);
    QCOMPARE(target.error, error);
    // Rows that expect no path leave it empty and are judged by kind and error alone. The expected
    // side uses the canonical folder because the temporary folder may be reached through a
    // symbolic link, while the working folder is reported resolved.
    if (!path.isEmpty())
        QCOMPARE(QDir::cleanPath(target.path),
                 QDir(dir.path()).canonicalPath() + QLatin1Char('/') + path);
}

// A Latin-1 name from an old camera card: the bytes given are the bytes opened.
void OpenArgumentsTest::namesThatAreNotUtf8Open()
{
    // Declared before the scope guard, so it is destroyed after it: the names are already gone
    // when QTemporaryDir removes its folder. The guard unlinks the picture first, as rmdir takes
    // only an empty folder.
    QTemporaryDir dir;
    const std::string folder = quenvale::LocalPath(dir.path()) + "/Caf\xe9";
    const std::string picture = folder + "/\xe9t\xe9.jpg";
    // QTemporaryDir cannot remove names that are not UTF-8: they go by their bytes.
    const auto removeByBytes = qScopeGuard([&] {
        ::unlink(picture.c_str());
        ::rmdir(folder.c_str());
    });
    QVERIFY(::mkdir(folder.c_str(), 0700) == 0);
    std::FILE* file = std::fopen(picture.c_str(), "wb");
    QVERIFY(file);
    std::fclose(file);

    // The bytes go to a QString, through TargetOf and back to bytes. Comparing bytes rather than
    // QStrings shows that 0xe9, which is not valid UTF-8 here, survived the trip unreplaced.
    const OpenTarget forFolder = TargetOf({quenvale::FromLocalPath(folder)});
    QCOMPARE(int(forFolder.kind), int(OpenTarget::Kind::Folder));
    QCOMPARE(quenvale::LocalPath(forFolder.path), folder);
    const OpenTarget forPicture = TargetOf({quenvale::FromLocalPath(picture)});
    QCOMPARE(int(forPicture.kind), int(OpenTarget::Kind::Picture));
    QCOMPARE(quenvale::LocalPath(forPicture.path), picture);
}

QTEST_MAIN(OpenArgumentsTest)
#include "open_arguments_test.moc"
