/*
 * Runs the thumbnail page export on small catalogues built in memory and checks the page, the
 * copies in the img folder and the messages shown. The export tests fill a catalogue through
 * AddItem, call WriteThumbnailPage directly or ExportHtmlPage through its dialog, and read the
 * results back from a temporary folder. A message box handler must be in place before an export
 * and be put back afterwards, which MessageRecorder does by its lifetime. Two further tests go
 * straight to ThumbnailToDib, the step that turns a thumbnail into what the JPEG writer takes.
 */
#include "core/batch/html_page.h"
#include "gui/commands/export_command.h"
#include "gui/commands/export_html_dlg.h"
#include "gui/commands/thumbnail_dib.h"
#include "gui/commands/thumbnail_page.h"

#include "core/base/file_errors.h"
#include "core/base/file_moves.h"
#include "core/base/local_date.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_writer.h"
#include "core/jpeg/picture_loading.h"
#include "gui/catalogue/picture_catalogue.h"
#include "gui/platform/message_box.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <QTimer>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Answers every message box with OK and keeps its text.
class MessageRecorder {
public:
    // The handler keeps a pointer to this object, so a recorder has to stay where it was made for
    // as long as it is installed.
    MessageRecorder()
    {
        m_previous = quenvale::SetMessageBoxHandler(
            [this](const QString& text, quenvale::MessageButtons) {
                texts.append(text);
                return quenvale::MessageAnswer::Ok;
            });
    }
    // Runs on an early return from a failed check too, so the next test does not inherit a handler
    // whose recorder is gone.
    ~MessageRecorder() { quenvale::SetMessageBoxHandler(m_previous); }
    QStringList texts;

private:
    quenvale::MessageBoxHandler m_previous;
};

QImage Thumbnail(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Adds a picture that exists only in the catalogue: no file is made at its path, as the export
// works from the thumbnail. A null thumbnail stands for a picture that failed to load and leaves
// the ready flag unset. The returned reference stays good while the catalogue holds the item, even
// when more are added.
CPictureItem& AddItem(CPictureCatalogue& catalogue, const QString& folder, const QString& name,
                      bool selected, QImage thumbnail)
{
    auto item = std::make_unique<CPictureItem>();
    item->m_strName = name;
    item->m_strPath = folder + "/" + name;
    item->m_bSelected = selected;
    if (!thumbnail.isNull()) {
        // The size is read before the image is moved into the item.
        item->m_nThumbWidth = thumbnail.width();
        item->m_nThumbHeight = thumbnail.height();
        item->m_thumbnail = std::move(thumbnail);
        item->m_bThumbnailReady = true;
    }
    catalogue.m_items.push_back(std::move(item));
    // Names and paths are kept in step with the items, one entry each at the same index.
    catalogue.m_names.append(name);
    catalogue.m_paths.append(folder + "/" + name);
    return *catalogue.m_items.back();
}

// A missing file reads as empty, so a test that looks for text in the page fails at its own check.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The decoded copy, or an empty bitmap when it is missing or no picture.
bool DecodeCopy(const QString& path, CBitmap& bitmap)
{
    return quenvale::DecodePictureFile(path.toStdString(), bitmap) == quenvale::DecodeStatus::Ok;
}

// Compares one pixel stored blue first, as CBitmap holds it. JPEG does not keep exact values,
// hence the tolerance: a red that comes back as 2, 1, 252 still passes, being at most 3 away.
bool Near(const std::uint8_t* bgr, QColor colour, int tolerance = 8)
{
    return std::abs(bgr[0] - colour.blue()) <= tolerance &&
           std::abs(bgr[1] - colour.green()) <= tolerance &&
           std::abs(bgr[2] - colour.red()) <= tolerance;
}

// Noon on 5 March 2002 in local time, which the page must show as 2002_03_05. Years count from
// 1900 and months from 0, so 102 and 2 are meant; -1 lets mktime work out summer time itself.
const std::time_t kMarch5 = [] {
    std::tm day{};
    day.tm_year = 102;
    day.tm_mon = 2;
    day.tm_mday = 5;
    day.tm_hour = 12;
    day.tm_isdst = -1;
    return std::mktime(&day);
}();

}  // namespace

class ExportCommandTest : public QObject {
    Q_OBJECT

private slots:
    // The full path with a fixed date: three of four pictures are selected, and the unselected one
    // takes no number, so "c d.jpg" becomes copy 00001. The copies are named after the first five
    // characters of the title, here Quenv.
    void writesSelectedThumbnailsAndThePage()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        CPictureCatalogue catalogue;
        AddItem(catalogue, folder, "a.jpg", true, Thumbnail(70, 52, Qt::red));
        AddItem(catalogue, folder, "b.jpg", false, Thumbnail(70, 52, Qt::green));
        AddItem(catalogue, folder, "c d.jpg", true, Thumbnail(52, 70, Qt::blue));
        AddItem(catalogue, folder, QString::fromUtf8("\u00e9t\u00e9 & <1>.jpeg"), true,
                Thumbnail(70, 70, Qt::yellow));
        MessageRecorder messages;

        QVERIFY(quenvale::WriteThumbnailPage(
            folder, {"Untitled.htm", "Quenvale Thumbnail Page", 2}, catalogue, kMarch5));

        QVERIFY(messages.texts.isEmpty());
        QCOMPARE(QDir(folder + "/img").entryList(QDir::Files),
                 QStringList({"Quenv00000.jpg", "Quenv00001.jpg", "Quenv00002.jpg"}));
        const QColor colours[] = {Qt::red, Qt::blue, Qt::yellow};
        const QSize sizes[] = {{70, 52}, {52, 70}, {70, 70}};
        for (int k = 0; k < 3; ++k) {
            CBitmap copy;
            // The number is padded with zeros to five digits, so k = 2 gives Quenv00002.jpg.
            const QString path = QString(folder + "/img/Quenv%1.jpg").arg(k, 5, 10, QChar('0'));
            QVERIFY(DecodeCopy(path, copy));
            QCOMPARE(QSize(copy.Width(), copy.Height()), sizes[k]);
            // Looks at the pixel in column 10 of row 10, at three bytes a pixel: for a width of 70
            // that is offset 3 * 710 = 2130. Each thumbnail has one plain colour, so one pixel
            // tells which picture was copied.
            QVERIFY(Near(copy.Bits() + 3 * (copy.Width() * 10 + 10), colours[k]));
        }
        // The page is compared byte for byte with what PageText gives for these cells. This test
        // therefore covers the cells, their order and the date handed over, not the layout, which
        // comes from the same function on both sides.
        const std::vector<quenvale::PageCell> cells = {
            {"a.jpg", "Quenv00000.jpg", 70, 52},
            {"c d.jpg", "Quenv00001.jpg", 52, 70},
            {"\xC3\xA9t\xC3\xA9 & <1>.jpeg", "Quenv00002.jpg", 70, 70}};
        QCOMPARE(ReadAll(folder + "/Untitled.htm"),
                 QByteArray::fromStdString(quenvale::PageText("Quenvale Thumbnail Page", 2,
                                                              "2002_03_05", cells)));
    }

    // An empty selection is no error: the export succeeds without a message and fills one row of
    // the three columns with blanks.
    void noSelectionWritesOneEmptyRowAndTheImageFolder()
    {
        QTemporaryDir dir;
        CPictureCatalogue catalogue;
        AddItem(catalogue, dir.path(), "a.jpg", false, Thumbnail(70, 52, Qt::red));
        MessageRecorder messages;
        QVERIFY(quenvale::WriteThumbnailPage(dir.path(), {"p.htm", "T", 3}, catalogue));
        QVERIFY(QFileInfo(dir.path() + "/img").isDir());
        QVERIFY(QDir(dir.path() + "/img").isEmpty());
        const QByteArray page = ReadAll(dir.path() + "/p.htm");
        // Matching the end of the page also shows that no further row follows.
        QVERIFY(page.endsWith("<table border='1' width='80%'>\n  <tr>\n"
                              "    <td width='20%'>&nbsp;</td>\n"
                              "    <td width='20%'>&nbsp;</td>\n"
                              "    <td width='20%'>&nbsp;</td>\n  </tr>\n"));
        QVERIFY(messages.texts.isEmpty());
    }

    // Numbers follow the selected pictures, not the copies written. The second picture uses up
    // 00001 without a file, so the third is still 00002.
    void pictureWithoutThumbnailKeepsItsNumberButNoCopy()
    {
        QTemporaryDir dir;
        CPictureCatalogue catalogue;
        AddItem(catalogue, dir.path(), "a.jpg", true, Thumbnail(70, 52, Qt::red));
        CPictureItem& unreadable = AddItem(catalogue, dir.path(), "bad.jpg", true, QImage());
        // A width alone must not make the page show an image that has no copy.
        unreadable.m_nThumbWidth = 70;  // whatever a failed load left behind
        AddItem(catalogue, dir.path(), "c.jpg", true, Thumbnail(70, 52, Qt::red));
        MessageRecorder messages;
        QVERIFY(quenvale::WriteThumbnailPage(dir.path(), {"p.htm", "Trip", 5}, catalogue));
        QVERIFY(messages.texts.isEmpty());
        QCOMPARE(QDir(dir.path() + "/img").entryList(QDir::Files),
                 QStringList({"Trip00000.jpg", "Trip00002.jpg"}));
        const QByteArray page = ReadAll(dir.path() + "/p.htm");
        // The cell closes right after the link, so it holds the caption but no image.
        QVERIFY(page.contains("<a href='bad.jpg'>bad.jpg</a></td>\n"));
        QVERIFY(page.contains("<img src='img/Trip00002.jpg'"));
    }

    // A name taken by anything (here a folder) is never written over: the
    // copy takes the next free number and the page links to it.
    void aTakenCopyNamePassesToTheNextFreeNumber()
    {
        QTemporaryDir dir;
        CPictureCatalogue catalogue;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            AddItem(catalogue, dir.path(), name, true, Thumbnail(70, 52, Qt::red));
        // Making this folder also creates img beforehand, so the export has to accept an image
        // folder that is already there. The second picture moves on to 00002, which pushes the
        // third to 00003.
        const QString blocked = dir.path() + "/img/Quenv00001.jpg";
        QVERIFY(QDir().mkpath(blocked));
        MessageRecorder messages;
        QVERIFY(quenvale::WriteThumbnailPage(dir.path(), {"Untitled.htm", "Quenvale", 5},
                                             catalogue));
        QVERIFY(messages.texts.isEmpty());
        QVERIFY(QFileInfo(blocked).isDir());
        CBitmap copy;
        for (const char* name : {"Quenv00000.jpg", "Quenv00002.jpg", "Quenv00003.jpg"})
            QVERIFY(DecodeCopy(dir.path() + "/img/" + name, copy));
        const QByteArray page = ReadAll(dir.path() + "/Untitled.htm");
        QVERIFY(page.contains("<img src='img/Quenv00000.jpg'"));
        QVERIFY(!page.contains("img/Quenv00001.jpg"));
        QVERIFY(page.contains("<img src='img/Quenv00002.jpg'"));
        QVERIFY(page.contains("<img src='img/Quenv00003.jpg'"));
    }

    // A plain file named img stands in the way of the folder. Each picture then reports its own
    // failure, yet the page is still written and the export counts as done.
    void everyCopyFailsWhenTheImageFolderCannotBeMade()
    {
        QTemporaryDir dir;
        QFile blocker(dir.path() + "/img");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        CPictureCatalogue catalogue;
        AddItem(catalogue, dir.path(), "a.jpg", true, Thumbnail(70, 52, Qt::red));
        AddItem(catalogue, dir.path(), "b.jpg", true, Thumbnail(70, 52, Qt::red));
        MessageRecorder messages;
        QVERIFY(quenvale::WriteThumbnailPage(dir.path(), {"Untitled.htm", "Quenvale", 5},
                                             catalogue));
        const QString copies = dir.path() + "/img/Quenv0000";
        QCOMPARE(messages.texts,
                 QStringList({"Cannot open " + copies + "0.jpg",
                              "Cannot open " + copies + "1.jpg"}));
        QVERIFY(QFileInfo(dir.path() + "/Untitled.htm").isFile());
    }

    // Runs once for each row of the table below, with a new folder each time. The copies are
    // written before the page is opened, so they succeed and the page's error is the only message.
    void pageThatCannotBeCreatedShowsItsFileErrorAndEnds()
    {
        QFETCH(QString, fileName);
        QFETCH(int, error);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + "/a folder.htm"));
        CPictureCatalogue catalogue;
        AddItem(catalogue, dir.path(), "a.jpg", true, Thumbnail(70, 52, Qt::red));
        MessageRecorder messages;
        // Here the result is false, unlike a failed copy, which leaves it true.
        QVERIFY(!quenvale::WriteThumbnailPage(dir.path(), {fileName, "Quenvale", 5}, catalogue));
        const std::string pagePath = (dir.path() + "/" + fileName).toStdString();
        QCOMPARE(messages.texts,
                 QStringList{QString::fromStdString(quenvale::FileErrorText(error, pagePath))});
        QVERIFY(messages.texts.first().contains(QString::fromStdString(pagePath)));
        // The copies already written stay.
        QVERIFY(QFileInfo(dir.path() + "/img/Quenv00000.jpg").isFile());
    }
    // Qt calls this first to fill the table, and QFETCH reads the columns by these names. A name
    // of 300 characters is over the 255 bytes that common Linux file systems allow. The empty name
    // leaves a path ending in a slash, for which ENOTDIR is expected and not the EISDIR of a named
    // folder.
    void pageThatCannotBeCreatedShowsItsFileErrorAndEnds_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("error");
        QTest::newRow("missing folder") << "no such folder/page.htm" << ENOENT;
        QTest::newRow("a folder") << "a folder.htm" << EISDIR;
        QTest::newRow("too long") << QString(300, 'n') << ENAMETOOLONG;
        QTest::newRow("empty name") << QString() << ENOTDIR;
    }

    // Two pages whose titles begin alike share the copies' names: the second
    // never replaces the first one's copies, so the first page still shows
    // its own pictures. A page file is replaced only after a yes.
    void aSecondExportKeepsTheFirstOnesCopiesAndAsksBeforeReplacingItsPage()
    {
        QTemporaryDir dir;
        CPictureCatalogue catalogue;
        CPictureItem& item = AddItem(catalogue, dir.path(), "a.jpg", true,
                                     Thumbnail(70, 52, Qt::red));
        MessageRecorder messages;
        QVERIFY(quenvale::WriteThumbnailPage(dir.path(), {"summer.htm", "Summer 2002", 1},
                                             catalogue));
        // The same picture gets another colour and shape between the exports, so a copy written
        // over would show.
        item.m_thumbnail = Thumbnail(52, 70, Qt::blue);
        item.m_nThumbWidth = 52;
        item.m_nThumbHeight = 70;
        QVERIFY(quenvale::WriteThumbnailPage(dir.path(), {"winter.htm", "Summit", 1}, catalogue));
        QVERIFY(messages.texts.isEmpty());
        CBitmap copy;
        // Only five characters of a title reach the copies' names: "Summer 2002" gives Summe and
        // "Summit" gives Summi, so these two exports do not meet. The third, with the first title
        // again, does.
        QVERIFY(DecodeCopy(dir.path() + "/img/Summe00000.jpg", copy));
        QVERIFY(Near(copy.Bits() + 3 * (copy.Width() * 10 + 10), Qt::red));
        QVERIFY(DecodeCopy(dir.path() + "/img/Summi00000.jpg", copy));
        QVERIFY(Near(copy.Bits() + 3 * (copy.Width() * 10 + 10), Qt::blue));

        // The same title again: the copy takes the next number.
        QVERIFY(quenvale::WriteThumbnailPage(dir.path(), {"other.htm", "Summer 2002", 1},
                                             catalogue));
        QVERIFY(ReadAll(dir.path() + "/other.htm").contains("img/Summe00001.jpg"));
        QVERIFY(ReadAll(dir.path() + "/summer.htm").contains("img/Summe00000.jpg"));

        // An existing page: no leaves everything as it was, yes replaces it.
        const QByteArray before = ReadAll(dir.path() + "/summer.htm");
        const QStringList copiesBefore = QDir(dir.path() + "/img").entryList(QDir::Files);
        // The default answer (Enter) is No.
        std::optional<quenvale::MessageAnswer> answer;
        QStringList asked;
        // Takes the recorder's place for the rest of the test, because the question needs an
        // answer other than OK. Plain notices still get OK. While answer is empty, the box's own
        // default is returned, as if the user had pressed Enter.
        const auto previous = quenvale::SetMessageBoxHandler(
            [&](const QString& text, quenvale::MessageButtons buttons) {
                asked.append(text);
                if (buttons == quenvale::MessageButtons::Ok)
                    return quenvale::MessageAnswer::Ok;
                return answer ? *answer : quenvale::DefaultAnswerOfShownBox();
            });
        // The question comes before any copy is made. Asked later, a refusal would leave
        // New00000.jpg behind in the image folder.
        QVERIFY(!quenvale::WriteThumbnailPage(dir.path(), {"summer.htm", "New", 1}, catalogue));
        QCOMPARE(asked, QStringList{"summer.htm already exists. Do you want to replace it?"});
        QCOMPARE(ReadAll(dir.path() + "/summer.htm"), before);
        QCOMPARE(QDir(dir.path() + "/img").entryList(QDir::Files), copiesBefore);
        answer = quenvale::MessageAnswer::Yes;
        QVERIFY(quenvale::WriteThumbnailPage(dir.path(), {"summer.htm", "New", 1}, catalogue));
        // A title shorter than five characters is used whole. Number 00000 is still free because
        // the refused export wrote nothing.
        QVERIFY(ReadAll(dir.path() + "/summer.htm").contains("img/New00000.jpg"));
        // If a check above fails first, this line is not reached, but the recorder's destructor
        // still puts back the handler from before the test.
        quenvale::SetMessageBoxHandler(previous);
    }

    // Opening a pipe for writing waits until somebody reads from it, so the export has to find out
    // what the name stands for before it opens it. A blocked open would hang the test.
    void aPageNameThatIsNotAFileIsLeftAlone()
    {
        QTemporaryDir dir;
        const QString fifo = dir.path() + "/page.htm";
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        CPictureCatalogue catalogue;
        AddItem(catalogue, dir.path(), "a.jpg", true, Thumbnail(70, 52, Qt::red));
        MessageRecorder messages;
        QVERIFY(!quenvale::WriteThumbnailPage(dir.path(), {"page.htm", "T", 1}, catalogue));
        QCOMPARE(messages.texts,
                 QStringList{QString::fromStdString(
                     quenvale::NotARegularFileText(fifo.toStdString()))});
        QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
        // The refusal comes before the image folder is made, unlike the page errors above, which
        // leave their copies behind.
        QVERIFY(!QFileInfo::exists(dir.path() + "/img"));
    }

    // The first five characters of this title are "../a.", and the slash becomes an underscore,
    // which gives .._a.00000.jpg. With the slash kept, the path img/../a.00000.jpg would put the
    // copy beside the pictures.
    void titleWithSeparatorsKeepsCopiesInTheImageFolder()
    {
        QTemporaryDir dir;
        CPictureCatalogue catalogue;
        AddItem(catalogue, dir.path(), "a.jpg", true, Thumbnail(70, 52, Qt::red));
        MessageRecorder messages;
        QVERIFY(quenvale::WriteThumbnailPage(dir.path(), {"p.htm", "../a.jpg trip", 1},
                                             catalogue));
        QVERIFY(messages.texts.isEmpty());
        // The name begins with a dot, so it is listed only when hidden files are asked for.
        QCOMPARE(QDir(dir.path() + "/img").entryList(QDir::Files | QDir::Hidden),
                 QStringList{".._a.00000.jpg"});
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"p.htm"});
    }

    // Thumbnails come in the display's format; each depth reaches the writer as itself.
    void thumbnailOfEveryDepthIsCopiedFaithfully_data()
    {
        // The format travels as a plain int and is cast back to QImage::Format in the test.
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("bitCount");
        QTest::newRow("32 bits") << int(QImage::Format_RGB32) << 32;
        QTest::newRow("32 bits with alpha") << int(QImage::Format_ARGB32_Premultiplied) << 32;
        QTest::newRow("24 bits") << int(QImage::Format_RGB888) << 24;
        QTest::newRow("24 bits, blue first") << int(QImage::Format_BGR888) << 24;
        QTest::newRow("16 bits 5-5-5") << int(QImage::Format_RGB555) << 16;
        QTest::newRow("16 bits 5-6-5") << int(QImage::Format_RGB16) << 16;
        QTest::newRow("8 bits indexed") << int(QImage::Format_Indexed8) << 8;
        QTest::newRow("1 bit") << int(QImage::Format_Mono) << 1;
    }
    void thumbnailOfEveryDepthIsCopiedFaithfully()
    {
        QFETCH(int, format);
        QFETCH(int, bitCount);
        // Odd width, so every depth has padded rows; quadrants tell rows and channels apart.
        QImage source(35, 26, QImage::Format_RGB32);
        // One bit holds only black and white, so that format gets a chequered pattern in place of
        // four colours.
        const bool mono = format == QImage::Format_Mono;
        const QColor tl = mono ? Qt::black : QColor(255, 0, 0);
        const QColor tr = mono ? Qt::white : QColor(0, 0, 255);
        const QColor bl = mono ? Qt::white : QColor(0, 255, 0);
        const QColor br = mono ? Qt::black : QColor(255, 255, 255);
        // The quadrants meet at column 17 and row 13. A row of 35 pixels takes 105 bytes at 24
        // bits and is stored as 108, so a reader that forgot the padding would slant the picture.
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                source.setPixelColor(x, y, y < 13 ? (x < 17 ? tl : tr) : (x < 17 ? bl : br));
        const QImage thumbnail = source.convertToFormat(QImage::Format(format));
        const quenvale::Dib dib = quenvale::ThumbnailToDib(thumbnail);
        QVERIFY(!dib.empty());
        // The thumbnail must keep its own depth on the way to the writer; a silent conversion to
        // 24 bits would leave the other depths untested.
        QCOMPARE(int(quenvale::DibHeader(dib).biBitCount), bitCount);
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/copy.jpg").toStdString();
        std::string error;
        QVERIFY2(CJpegWriter::WriteJpegFile(&dib, 99, path, &error), error.c_str());
        CBitmap copy;
        QVERIFY(DecodeCopy(QString::fromStdString(path), copy));
        QCOMPARE(QSize(copy.Width(), copy.Height()), QSize(35, 26));
        const auto at = [&](int x, int y) { return copy.Bits() + 3 * (y * copy.Width() + x); };
        // The four points lie well inside their quadrants, since JPEG blurs colours near an edge.
        // An upside-down copy would swap red with green on the left, and exchanged channels would
        // swap red with blue.
        QVERIFY(Near(at(5, 4), tl, 12));
        QVERIFY(Near(at(29, 4), tr, 12));
        QVERIFY(Near(at(5, 21), bl, 12));
        QVERIFY(Near(at(29, 21), br, 12));
    }

    void thumbnailWithoutPixelsGivesNoDib()
    {
        QVERIFY(quenvale::ThumbnailToDib(QImage()).empty());
    }

    // Through the command: cancelling writes nothing, and the next export
    // starts again from the defaults.
    void cancelWritesNothingAndTheNextExportStartsFresh()
    {
        QTemporaryDir dir;
        CPictureCatalogue catalogue;
        AddItem(catalogue, dir.path(), "a.jpg", true, Thumbnail(70, 52, Qt::red));
        MessageRecorder messages;

        bool answered = false;
        // ExportHtmlPage does not return until its dialog closes, so the answer is queued
        // beforehand and runs inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CExportHtmlDlg*>(QApplication::activeModalWidget());
            // A failed check in here leaves only the lambda, not the test. The answered flag,
            // checked after the export, shows that the lambda ran to its end.
            QVERIFY(dialog);
            // A step up on this control lowers the number of columns, from the default 5 to 4.
            dialog->m_ctlColumnSpin->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            QCOMPARE(dialog->m_nPageColumns, 4);
            dialog->reject();
            answered = true;
        });
        quenvale::ExportHtmlPage(nullptr, dir.path(), catalogue);
        QVERIFY(answered);
        QVERIFY(QDir(dir.path()).isEmpty());

        answered = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CExportHtmlDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            // The 4 set in the cancelled dialog must not come back.
            QCOMPARE(dialog->m_nPageColumns, 5);
            QCOMPARE(dialog->FileNameEdit()->text(), QString("Untitled.htm"));
            // The line break becomes a carriage return and a line feed in the page, in its title
            // as well as its heading.
            dialog->TitleEdit()->setPlainText("Two\nlines");
            dialog->accept();
            answered = true;
        });
        // The date is taken on both sides of the export, and either one is accepted, so a run that
        // passes midnight does not fail.
        const std::string before = quenvale::DateWithUnderscores();
        quenvale::ExportHtmlPage(nullptr, dir.path(), catalogue);
        const std::string after = quenvale::DateWithUnderscores();
        QVERIFY(answered);
        const QByteArray page = ReadAll(dir.path() + "/Untitled.htm");
        QVERIFY(page.contains("<title>Two\r\nlines</title>"));
        const QByteArray head = "<p>Two\r\nlines<br>\nCreated by Quenvale<br>";
        QVERIFY(page.contains(head + QByteArray::fromStdString(before) + "</p>\n") ||
                page.contains(head + QByteArray::fromStdString(after) + "</p>\n"));
        QVERIFY(page.contains("<td width='20%' valign='middle' align='center'>"));
        // The break counts as two of the five characters taken from the title: T, w, o, carriage
        // return and line feed. They go into the file name unchanged.
        QVERIFY(QFileInfo(dir.path() + "/img/Two\r\n00000.jpg").isFile());
        QVERIFY(messages.texts.isEmpty());
    }
};

// Supplies a main that creates the QApplication, which the dialog test needs for its widgets and
// timers.
QTEST_MAIN(ExportCommandTest)
#include "export_command_test.moc"
