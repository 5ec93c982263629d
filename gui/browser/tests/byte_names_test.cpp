// Names that are not valid UTF-8 (a Latin-1 "é" from an old camera card), in
// a folder whose own name is not UTF-8 either: listed, shown with U+FFFD, and
// their own bytes handed to every command, the workbench, a series, the page
// export and renaming.
#include "core/testing/exif_fixture.h"
#include "core/thumbs/thumbnail_cache.h"
#include "gui/browser/thumb_panel.h"
#include "gui/commands/rename_command.h"
#include "gui/commands/rename_dlg.h"
#include "gui/commands/series_dlg.h"
#include "gui/commands/thumbnail_page.h"
#include "gui/platform/local_path.h"
#include "gui/testing/gui_helpers.h"
#include "gui/workbench/clean_dlg.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

class ByteNamesTest : public QObject {
    Q_OBJECT

private slots:
    void latin1NamesOpenCleanExportAndRename();
};

void ByteNamesTest::latin1NamesOpenCleanExportAndRename()
{
    QTemporaryDir root;
    const std::string folder = quenvale::LocalPath(root.path()) + "/vacances \xE9t\xE9";
    fs::create_directory(folder);
    const std::string latin = "caf\xE9.jpg";
    quenvale::testing::ExifFields portrait;
    portrait.orientation = 6;
    WriteFile(folder + "/" + latin,
              quenvale::testing::WithExif(quenvale::testing::GradientJpeg(320, 240), portrait));
    WriteFile(folder + "/ok.jpg", quenvale::testing::GradientJpeg(200, 100));

    const std::string cacheRoot = quenvale::LocalPath(root.path()) + "/cache/thumbnails";
    CThumbPanel panel(PanelSettings{80, cacheRoot, 2});
    const QString folderText = quenvale::FromLocalPath(folder);
    QCOMPARE(panel.ListFolder(folderText), 2);
    panel.Refill();
    QTRY_VERIFY(panel.IsLoaded());
    QCOMPARE(panel.BrokenCount(), 0);
    CPictureItem& item = *panel.m_items[0];
    QCOMPARE(item.m_strName, QStringLiteral("caf\uFFFD.jpg"));  // shown, not lost
    QCOMPARE(quenvale::LocalPath(item.m_strPath), folder + "/" + latin);
    QVERIFY(item.m_bThumbnailReady);
    QCOMPARE(item.m_thumbnail.size(), QSize(52, 70));  // upright: orientation 6
    QCOMPARE(QSize(item.m_nWidth, item.m_nHeight), QSize(320, 240));  // as stored
    // The cache names it by the URI of its bytes.
    const std::string uri = quenvale::FileUri(folder + "/" + latin);
    QVERIFY(uri.find("vacances%20%E9t%E9/caf%E9.jpg") != std::string::npos);
    QVERIFY(fs::exists(quenvale::ThumbnailCache(cacheRoot).NormalPath(uri)));
    for (auto& each : panel.m_items)
        each->m_bSelected = true;

    // The page links the bytes, percent-encoded; its caption shows U+FFFD.
    QVERIFY(quenvale::WriteThumbnailPage(folderText, {QStringLiteral("page.htm"),
                                                      QStringLiteral("Trip"), 5},
                                         panel));
    const std::string page = ReadText(folder + "/page.htm");
    QVERIFY(page.find("href='caf%E9.jpg'") != std::string::npos);
    QVERIFY(page.find("caf\xEF\xBF\xBD.jpg") != std::string::npos);
    QVERIFY(fs::exists(folder + "/img/Trip00000.jpg"));

    // The workbench opens the file by its bytes.
    {
        CCleanDlg workbench;
        workbench.m_strPath = item.m_strPath;
        workbench.m_strName = item.m_strName;
        workbench.show();
        QTRY_COMPARE(workbench.m_cleaner.m_nWidth, 320);
        workbench.reject();
    }

    // A series reads it by its bytes and writes into the folder of bytes.
    {
        series_test::MessageCapture boxes;
        CSeriesDlg series;
        series.m_names = QStringList{item.m_strName};
        series.m_paths = QStringList{item.m_strPath};
        series.m_strDirectory = folderText;
        series.show();
        series.m_editTemplate->setText(QStringLiteral("clean"));
        QSignalSpy finished(&series, &CSeriesDlg::seriesFinished);
        series.OnStartSeries();
        QVERIFY(finished.wait(60000));
        QVERIFY(boxes.texts.isEmpty());
        QVERIFY(Names(folder).count("clean00000.jpg"));
        QVERIFY(series.WroteInto(folderText));  // the browser then lists the folder again
    }

    // Renaming finds the file by its bytes.
    series_test::MessageCapture boxes;
    panel.m_items[1]->m_bSelected = false;
    series_test::WhenModal<CRenameDlg>([](CRenameDlg* dialog) {
        dialog->m_editTemplate->setText(QStringLiteral("r"));
        dialog->accept();
    });
    QVERIFY(quenvale::RenameSeriesPictures(nullptr, folderText, panel));
    QVERIFY(boxes.texts.isEmpty());
    const std::set<std::string> names = Names(folder);
    QVERIFY(names.count("r00000.jpg"));
    QVERIFY(!names.count(latin));
    fs::remove_all(folder);  // a name QTemporaryDir cannot spell
}

QTEST_MAIN(ByteNamesTest)
#include "byte_names_test.moc"
