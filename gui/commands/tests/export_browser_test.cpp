// Opens an exported page of real photos in headless Chromium and checks what a
// reader gets: every thumbnail loads, every link reaches its picture, and no
// file name adds markup. Exits with 77 (a skip) when Chromium is not installed.
//
// With QUENVALE_EXPORT_SCREENSHOT set to a PNG path, also keeps a screenshot of the page.
#include "core/batch/html_page.h"
#include "gui/commands/thumbnail_page.h"

#include "core/jpeg/bitmap.h"
#include "core/jpeg/picture_loading.h"
#include "gui/catalogue/picture_catalogue.h"
#include "gui/platform/message_box.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstdio>

namespace {

// qExec returns the number of failed test functions, and with a single test slot here that count
// cannot reach 77, so a skip is never mistaken for a failure.
constexpr int kSkipExitCode = 77;

// Gives the full path of the browser, or an empty string when none is found, which main turns into
// a skip. A chosen browser that cannot be found also gives an empty string; there is no falling
// back to the one on the PATH.
QString Chromium()
{
    const QString chosen = qEnvironmentVariable("QUENVALE_CHROMIUM");
    if (!chosen.isEmpty())
        return QStandardPaths::findExecutable(chosen);
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// Loads the page in a frame of the same folder and reports, percent-encoded
// into #out, what the frame's document holds once everything has loaded.
const char* const kChecker = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><div id="out">pending</div>
<iframe id="page" src="%1" width="1000" height="800"></iframe>
<script>
document.getElementById('page').addEventListener('load', () => {
  let report;
  try {
    const d = document.getElementById('page').contentDocument;
    report = {
      characterSet: d.characterSet,
      title: d.title,
      tags: Array.from(d.getElementsByTagName('*')).map(e => e.tagName),
      images: Array.from(d.images).map(i => ({src: i.src, complete: i.complete,
          naturalWidth: i.naturalWidth, naturalHeight: i.naturalHeight,
          width: i.getAttribute('width'), height: i.getAttribute('height')})),
      links: Array.from(d.links).map(a => ({href: a.href, text: a.textContent})),
    };
  } catch (e) {
    report = {error: String(e)};
  }
  document.getElementById('out').textContent = encodeURIComponent(JSON.stringify(report));
});
</script></body></html>
)";

// The options common to both runs. The profile folder keeps a run apart from a browser the user
// may have open. File access from files must be allowed because Chromium otherwise treats each
// file URL as an origin of its own: contentDocument would then be null and the checker would
// report an error instead of the page.
QStringList ChromiumArguments(const QString& profile)
{
    return {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--allow-file-access-from-files"};
}

// Runs the browser to its end and hands over what it printed. True means only that it started,
// finished in time and did not crash; the exit code is not looked at, so callers check the result
// itself. Pass null for output when the printed text does not matter.
bool RunChromium(const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    // The arguments go to the process as a list, without a shell, so blanks and quotes in paths
    // need no escaping.
    process.start(Chromium(), arguments);
    if (!process.waitForStarted(30000))
        return false;
    if (!process.waitForFinished(120000)) {
        process.kill();
        // The killed process must be waited for, or the QProcess would be destroyed while its
        // child still runs.
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit;
}

// One photo to place in the album. The order of the table is also the order in which the links are
// expected on the page.
struct Picture {
    const char* photo;  // of the shared set
    const char* name;   // of its copy in the album folder
    // False puts the picture in the catalogue but not in the expected list, so a page that ignored
    // the selection would have one link too many.
    bool selected;
};

// Names that a careless page would break: blanks, quotes, #, &, %, markup,
// letters beyond ASCII, and names longer than a caption.
const Picture kPictures[] = {
    {"ColorfulCups.jpg", "my holiday.jpg", true},
    {"Dune.jpg", "Ann's dune.jpg", true},
    {"FreshFlower.jpg", "#1 flower.jpg", true},
    {"GreenMeadow.jpg", "Tom & Jerry's meadow.jpg", true},
    {"Grey.jpg", "Gr\xC3\xBC\xC3\x9F" "e <b>grey.jpg", true},
    {"Honeywave.jpg", "100% honey.jpeg", true},
    {"Shell.jpg", "shell \"quoted\".jpg", true},
    {"Storm.jpg", "not exported.jpg", false},
    {"StormCmyk.jpg", "\xC3\xA9t\xC3\xA9.jpg", true},
};

// The thumbnail the catalogue would hold: fitted into the 70-pixel box by
// dropping lines, in the format of a 32-bit display.
bool MakeThumbnail(CPictureItem& item)
{
    // A file that does not decode leaves the item untouched, with m_bThumbnailReady unset. The
    // unreadable picture in the test relies on that.
    CBitmap bitmap;
    quenvale::DecodedInfo info;
    quenvale::DecodeOptions options;
    options.scaleDenominator = 8;
    if (quenvale::DecodePictureFile(item.m_strPath.toStdString(), bitmap, &info, options) !=
        quenvale::DecodeStatus::Ok)
        return false;
    // The longer side becomes 70 and the other is cut down to a whole number: 800 x 600 gives
    // ratio 0.75 and 70 x 52 (from 52.5), while 600 x 800 gives 52 x 70. A square takes the second
    // branch and becomes 70 x 70.
    const double ratio = double(info.height) / info.width;
    item.m_nWidth = info.width;
    item.m_nHeight = info.height;
    item.m_nThumbWidth = info.width > info.height ? 70 : int(70 / ratio);
    item.m_nThumbHeight = info.width > info.height ? int(70 * ratio) : 70;
    // This image only borrows the bitmap's pixels, so the bitmap has to outlive it. The row length
    // is passed because the rows are packed at three bytes a pixel, where QImage would otherwise
    // expect rows padded to four bytes. The conversion to 32 bits below gives the item pixels of
    // its own.
    const QImage decoded(bitmap.Bits(), bitmap.Width(), bitmap.Height(), 3 * bitmap.Width(),
                         QImage::Format_BGR888);
    item.m_thumbnail = decoded.scaled(item.m_nThumbWidth, item.m_nThumbHeight,
                                      Qt::IgnoreAspectRatio, Qt::FastTransformation)
                           .convertToFormat(QImage::Format_RGB32);
    item.m_bThumbnailReady = true;
    return true;
}

// Takes the cut from CaptionText itself, so the test checks that the browser shows this caption,
// not where a long name is cut.
QString ExpectedCaption(const QString& name)
{
    bool shortened = false;
    const std::string caption = quenvale::CaptionText(name.toStdString(), &shortened);
    return QString::fromStdString(caption) + (shortened ? "..." : "");
}

}  // namespace

class ExportBrowserTest : public QObject {
    Q_OBJECT

private slots:
    void exportedPageWorksInARealBrowser()
    {
        // Removed with all its contents when the test returns, also when a failed check returns
        // early.
        QTemporaryDir root;
        // The folder has a blank and accented letters too, so the links must work from a path that
        // itself needs encoding.
        const QString folder = root.path() + QString::fromUtf8("/\xC3\xA9t\xC3\xA9 photos");
        QVERIFY(QDir().mkpath(folder));
        CPictureCatalogue catalogue;
        QStringList exported;
        for (const Picture& picture : kPictures) {
            const QString name = QString::fromUtf8(picture.name);
            // The export writes beside the pictures, so it works on copies. QFile::copy does not
            // overwrite, so two equal names in the table would fail here.
            QVERIFY(QFile::copy(QString(QUENVALE_PHOTOS "/") + picture.photo,
                                folder + "/" + name));
            auto item = std::make_unique<CPictureItem>();
            item->m_strName = name;
            item->m_strPath = folder + "/" + name;
            item->m_bSelected = picture.selected;
            QVERIFY2(MakeThumbnail(*item), picture.photo);
            if (picture.selected)
                exported << name;
            catalogue.m_items.push_back(std::move(item));
        }
        // A picture whose file could not be read keeps a cell, without a thumbnail.
        {
            const QString name = "unreadable & <i>.jpg";
            QFile broken(folder + "/" + name);
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write("not a picture");
            // Closing writes out the buffered bytes before MakeThumbnail opens the file.
            broken.close();
            auto item = std::make_unique<CPictureItem>();
            item->m_strName = name;
            item->m_strPath = folder + "/" + name;
            item->m_bSelected = true;
            // The failure is required: a thumbnail here would upset the count of images below,
            // which expects one fewer than the links.
            QVERIFY(!MakeThumbnail(*item));
            exported << name;
            catalogue.m_items.push_back(std::move(item));
        }

        QStringList messages;
        // A real box would wait for a click that never comes. The texts are gathered instead, and
        // any text at all fails the test.
        const auto previous = quenvale::SetMessageBoxHandler(
            [&](const QString& text, quenvale::MessageButtons) {
                messages << text;
                return quenvale::MessageAnswer::Ok;
            });
        const QString title = "Quenvale Thumbnail Page";
        const bool written =
            quenvale::WriteThumbnailPage(folder, {"album.htm", title, 3}, catalogue);
        // Put back before the first check, because a failed QVERIFY leaves the function and the
        // handler refers to the local list of messages.
        quenvale::SetMessageBoxHandler(previous);
        QVERIFY(written);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));

        // The checker lies beside the page so that the relative address in its frame finds
        // album.htm.
        QFile checker(folder + "/checker.html");
        QVERIFY(checker.open(QIODevice::WriteOnly));
        checker.write(QString::fromUtf8(kChecker).arg("album.htm").toUtf8());
        checker.close();

        QTemporaryDir profile;
        QByteArray dom;
        // The DOM is dumped after the scripts have run, so the out element holds the report by
        // then. The virtual time budget gives the page up to five seconds of browser time to load.
        QVERIFY(RunChromium(ChromiumArguments(profile.path()) +
                                QStringList{"--virtual-time-budget=5000", "--dump-dom",
                                            QUrl::fromLocalFile(checker.fileName())
                                                .toString(QUrl::FullyEncoded)},
                            &dom));
        // Matching up to the next angle bracket is enough because encodeURIComponent turns every
        // such bracket in the report into %3C, and the dump leaves the encoded text as it is.
        const QRegularExpressionMatch match =
            QRegularExpression("<div id=\"out\">([^<]*)</div>").match(QString::fromUtf8(dom));
        QVERIFY2(match.hasMatch(), dom.constData());
        const QString encoded = match.captured(1);
        QVERIFY2(encoded != "pending", "the page never finished loading");
        // Undoes the checker's steps in reverse: percent-decoding first, then JSON. The encoded
        // text is plain ASCII, so Latin-1 loses nothing.
        const QJsonObject report =
            QJsonDocument::fromJson(QUrl::fromPercentEncoding(encoded.toLatin1()).toUtf8())
                .object();
        QVERIFY2(!report.contains("error"), qPrintable(report.value("error").toString()));

        QCOMPARE(report.value("characterSet").toString(), QString("UTF-8"));
        QCOMPARE(report.value("title").toString(), title);

        // Only the page's own elements: a file name never becomes markup.
        const QSet<QString> allowed = {"HTML", "HEAD", "META", "TITLE", "BODY", "P",  "BR",
                                       "TABLE", "TBODY", "TR", "TD", "A", "IMG"};
        // Counted from the tags because the links list holds only anchors with an href. As both
        // counts must equal the exported names, an anchor without a target is caught too.
        int anchors = 0;
        for (const QJsonValue tag : report.value("tags").toArray()) {
            // The browser names HTML elements in capitals and adds TBODY to a table by itself. The
            // markup in the grey picture's name would show up here as B, that of the unreadable
            // one as I.
            QVERIFY2(allowed.contains(tag.toString()), qPrintable(tag.toString()));
            anchors += tag.toString() == "A";
        }
        QCOMPARE(anchors, int(exported.size()));

        // Every link reaches its picture and reads as its caption.
        const QJsonArray links = report.value("links").toArray();
        QCOMPARE(links.size(), exported.size());
        for (int k = 0; k < links.size(); ++k) {
            const QJsonObject link = links[k].toObject();
            // The browser has already resolved the address against the page. Had the # of "#1
            // flower.jpg" been left unencoded, the rest would count as a fragment and the path
            // would end at the folder.
            const QString target = QUrl(link.value("href").toString()).toLocalFile();
            QCOMPARE(target, folder + "/" + exported[k]);
            QVERIFY2(QFileInfo(target).isFile(), qPrintable(target));
            QCOMPARE(link.value("text").toString(), ExpectedCaption(exported[k]));
        }

        // Every thumbnail loaded at the size of its copy.
        const QJsonArray images = report.value("images").toArray();
        // The unreadable picture has a link but no image: nine exported names give eight images.
        QCOMPARE(images.size(), exported.size() - 1);
        for (const QJsonValue value : images) {
            const QJsonObject image = value.toObject();
            const QString copy = QUrl(image.value("src").toString()).toLocalFile();
            QVERIFY2(QFileInfo(copy).dir().path() == folder + "/img", qPrintable(copy));
            CBitmap bitmap;
            // The copy is decoded here as well, so the sizes the browser reports are compared with
            // the file and not with the page's own figures.
            QCOMPARE(quenvale::DecodePictureFile(copy.toStdString(), bitmap),
                     quenvale::DecodeStatus::Ok);
            // A broken image can also count as complete, but its natural size is then 0, so only
            // the two checks together show that it loaded.
            QVERIFY(image.value("complete").toBool());
            QCOMPARE(image.value("naturalWidth").toInt(), bitmap.Width());
            QCOMPARE(image.value("naturalHeight").toInt(), bitmap.Height());
            // A missing attribute arrives as null, reads as 0 and so fails.
            QCOMPARE(image.value("width").toString().toInt(), bitmap.Width());
            QCOMPARE(image.value("height").toString().toInt(), bitmap.Height());
        }

        const QString screenshot = qEnvironmentVariable("QUENVALE_EXPORT_SCREENSHOT");
        if (!screenshot.isEmpty()) {
            QTemporaryDir shotProfile;
            QVERIFY(RunChromium(ChromiumArguments(shotProfile.path()) +
                                    QStringList{"--hide-scrollbars", "--window-size=900,560",
                                                "--screenshot=" + QFileInfo(screenshot)
                                                                      .absoluteFilePath(),
                                                QUrl::fromLocalFile(folder + "/album.htm")
                                                    .toString(QUrl::FullyEncoded)},
                                nullptr));
            // Chromium's exit says nothing about the picture. QFileInfo gives size 0 for a file
            // that does not exist, so this covers a missing screenshot as well as an empty one.
            QVERIFY(QFileInfo(screenshot).size() > 0);
        }
    }
};

// Written out instead of using QTEST_MAIN because the skip has to be decided before any test runs.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (Chromium().isEmpty()) {
        std::printf("SKIP: chromium is not installed\n");
        return kSkipExitCode;
    }
    ExportBrowserTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "export_browser_test.moc"
