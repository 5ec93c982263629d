/*
 * Pins the thumbnail page down to the byte: the head, the table rows, the links and captions, the
 * names of the copies, the paths and the writing of the file. Most page tests build the expected
 * text from kHead, kEmpty and literal cells and compare it with what PageText returns. Tables of
 * cases drive the row layouts, the file names and the copy names. The last tests write into
 * temporary folders and check the content and the errno values returned.
 */
#include "core/batch/html_page.h"

#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace quenvale {
namespace {

// Everything before the first row. It spells out the values of kTitle and kDate, so the three must
// be changed together.
const char* const kHead =
    "<html>\n<head>\n"
    "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>\n"
    "<meta name='GENERATOR' content='Quenvale 1.2'>\n<title>Quenvale Thumbnail Page</title>\n"
    "</head>\n<body>\n<p>Quenvale Thumbnail Page<br>\nCreated by Quenvale<br>2002_03_05</p>\n"
    "<table border='1' width='80%'>\n";

const char* const kTitle = "Quenvale Thumbnail Page";
const char* const kDate = "2002_03_05";
// An empty cell says 20% whatever the number of columns, unlike a picture cell, whose width
// follows the column count.
const char* const kEmpty = "    <td width='20%'>&nbsp;</td>\n";

// The copy name is made from kTitle, so number 2 gives Quenv00002.jpg. The default size is wider
// than high.
PageCell Picture(const std::string& name, std::size_t number, int width = 70, int height = 52)
{
    return {name, CopyName(kTitle, number), width, height};
}

// Puts in no blanks around size, because the page has none between these attributes. The href and
// the caption must come in already encoded.
std::string Cell(const std::string& width, const std::string& href, const std::string& copy,
                 const std::string& size, const std::string& caption)
{
    return "    <td width='" + width + "%' valign='middle' align='center'><a href='" + href +
           "'><img src='img/" + copy + "'" + size + "alt='img/" + copy + "'><br>" + caption +
           "</a></td>\n";
}

// One picture in one column gives 1 / 1 + 1 = 2 rows, so a row with a single empty cell follows
// the full one.
TEST(HtmlPage, OnePictureInOneColumnIsTheWholePage)
{
    const std::string page = PageText(kTitle, 1, kDate, {Picture("holiday_01.jpg", 0)});
    EXPECT_EQ(page, std::string(kHead) +
                        "  <tr>\n"
                        "    <td width='100%' valign='middle' align='center'>"
                        "<a href='holiday_01.jpg'><img src='img/Quenv00000.jpg'width='70'"
                        "height='52'alt='img/Quenv00000.jpg'><br>holiday_01.jpg</a></td>\n"
                        "  </tr>\n"
                        "  <tr>\n" + kEmpty + "  </tr>\n");
}

TEST(HtmlPage, ExampleCellOfFiveColumns)
{
    std::vector<PageCell> pictures;
    // Only the third picture has the name looked for, so its cell must carry number 2 and the
    // width 100 / 5 = 20. The name has 14 characters and is therefore not cut.
    for (int k = 0; k < 3; ++k)
        pictures.push_back(Picture(k == 2 ? "holiday_01.jpg" : "x.jpg", k));
    const std::string page = PageText(kTitle, 5, kDate, pictures);
    EXPECT_NE(page.find("\n    <td width='20%' valign='middle' align='center'>"
                        "<a href='holiday_01.jpg'><img src='img/Quenv00002.jpg'width='70'"
                        "height='52'alt='img/Quenv00002.jpg'><br>holiday_01.jpg</a></td>\n"),
              std::string::npos)
        << page;
}

// K pictures in C columns: K / C + 1 rows of exactly C cells, the missing ones empty.
struct RowsCase {
    int pictures;
    int columns;
    std::vector<std::string> rows;  // P = picture cell, E = empty cell
};

// GoogleTest finds this through the argument's namespace and prints the text in place of the raw
// bytes of the struct, so it has to stay in the namespace of RowsCase.
void PrintTo(const RowsCase& c, std::ostream* out)
{
    *out << c.pictures << " pictures in " << c.columns << " columns";
}

class PageRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(PageRows, RowsHoldExactlyColumnsCells)
{
    const RowsCase& c = GetParam();
    std::vector<PageCell> pictures;
    // Higher than wide here, the reverse of Picture's defaults, so a swapped width and height
    // would show.
    for (int k = 0; k < c.pictures; ++k)
        pictures.push_back(Picture("p" + std::to_string(k) + ".jpg", std::size_t(k), 52, 70));
    // Whole-number division: three columns give 33 and seven give 14.
    const std::string width = std::to_string(100 / c.columns);
    std::string expected = kHead;
    // Counts picture cells only; an empty cell does not use up a number.
    int k = 0;
    for (const std::string& row : c.rows) {
        expected += "  <tr>\n";
        for (const char kind : row) {
            if (kind == 'E') {
                expected += kEmpty;
                continue;
            }
            const std::string name = "p" + std::to_string(k) + ".jpg";
            char copy[32];
            // Written out here and not taken from CopyName, so that the numbering is checked
            // independently of it.
            std::snprintf(copy, sizeof copy, "Quenv%.5d.jpg", k);
            expected += Cell(width, name, copy, "width='52'height='70'", name);
            ++k;
        }
        expected += "  </tr>\n";
    }
    EXPECT_EQ(PageText(kTitle, c.columns, kDate, pictures), expected);
}

// Seven in five columns give 7 / 5 + 1 = 2 rows, the second with three empty cells. Ten in five
// fill two rows exactly and still get a third, wholly empty one, and no pictures at all leave one
// empty row.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PageRows,
    ::testing::Values(RowsCase{0, 5, {"EEEEE"}}, RowsCase{0, 1, {"E"}},
                      RowsCase{7, 5, {"PPPPP", "PPEEE"}},
                      RowsCase{10, 5, {"PPPPP", "PPPPP", "EEEEE"}},
                      RowsCase{4, 3, {"PPP", "PEE"}}, RowsCase{3, 10, {"PPPEEEEEEE"}},
                      RowsCase{2, 1, {"P", "P", "E"}}, RowsCase{9, 7, {"PPPPPPP", "PPEEEEE"}}));

TEST(HtmlPage, CellWidthsForEveryColumnCount)
{
    // 100 / c rounded down, so the widths need not add up to 100: six columns of 16 make 96.
    const int expected[] = {100, 50, 33, 25, 20, 16, 14, 12, 11, 10};
    for (int c = 1; c <= 10; ++c)
        EXPECT_EQ(CellWidthPercent(c), expected[c - 1]) << c;
}

// File names link percent-encoded and read HTML-escaped, cut at 15 characters.
struct NameCase {
    const char* name;
    const char* href;
    const char* caption;  // including the end of the cell after the caption
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class PageNames : public ::testing::TestWithParam<NameCase> {};

// With one column and one picture, the name is the only thing that differs between the cases, and
// the whole page can be compared.
TEST_P(PageNames, NameLinksAndCaption)
{
    const NameCase& c = GetParam();
    const std::string page = PageText(kTitle, 1, kDate, {Picture(c.name, 0)});
    const std::string cell = "    <td width='100%' valign='middle' align='center'><a href='" +
                             std::string(c.href) +
                             "'><img src='img/Quenv00000.jpg'width='70'height='52'"
                             "alt='img/Quenv00000.jpg'><br>" + c.caption;
    EXPECT_EQ(page, std::string(kHead) + "  <tr>\n" + cell + "  </tr>\n  <tr>\n" + kEmpty +
                        "  </tr>\n");
}

// The cut starts at exactly 15 characters: a name of 14 stays as it is, while one of 15 already
// gets the dots although nothing is lost. The href always keeps the whole name, since a shortened
// one would not lead to the file. An apostrophe is encoded in both places; in the href it would
// end the attribute, which is in single quotes.
INSTANTIATE_TEST_SUITE_P(
    Names, PageNames,
    ::testing::Values(
        NameCase{"a.jpg", "a.jpg", "a.jpg</a></td>\n"},
        NameCase{"14_characters_", "14_characters_", "14_characters_</a></td>\n"},
        NameCase{"15_characters__", "15_characters__", "15_characters__...</a></td>\n"},
        NameCase{"birthday_party_2.jpg", "birthday_party_2.jpg", "birthday_party_...</a></td>\n"},
        NameCase{"my holiday.jpg", "my%20holiday.jpg", "my holiday.jpg</a></td>\n"},
        NameCase{"Ann's.jpg", "Ann%27s.jpg", "Ann&#39;s.jpg</a></td>\n"},
        NameCase{"#1.jpg", "%231.jpg", "#1.jpg</a></td>\n"},
        NameCase{"a&b.jpg", "a%26b.jpg", "a&amp;b.jpg</a></td>\n"},
        NameCase{"<b>x\".jpg", "%3Cb%3Ex%22.jpg", "&lt;b&gt;x&quot;.jpg</a></td>\n"},
        NameCase{"100%.jpg", "100%25.jpg", "100%.jpg</a></td>\n"},
        NameCase{"caf\xC3\xA9.jpg", "caf%C3%A9.jpg", "caf\xC3\xA9.jpg</a></td>\n"},
        // Fifteen characters, not fifteen bytes: each é is two bytes and stays whole.
        NameCase{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                 "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.jpg",
                 "%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9"
                 "%C3%A9%C3%A9%C3%A9%C3%A9.jpg",
                 "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                 "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...</a></td>\n"},
        // The cut comes before escaping, so no character reference is ever cut.
        NameCase{"&&&&&&&&&&&&&&&&", "%26%26%26%26%26%26%26%26%26%26%26%26%26%26%26%26",
                 "&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;"
                 "&amp;...</a></td>\n"}));

TEST(HtmlPage, TitleIsWrittenAsTypedWithItsLineBreaks)
{
    // The title appears twice, in the title element and in the paragraph, with the same bytes in
    // both. No pictures in two columns still give 0 / 2 + 1 = 1 row, here of two empty cells.
    const std::string title = "Trip <2002>\r\nAnn & Bob's";
    const std::string page = PageText(title, 2, "2026_12_16", {});
    EXPECT_EQ(page,
              "<html>\n<head>\n"
              "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>\n"
              "<meta name='GENERATOR' content='Quenvale 1.2'>\n"
              "<title>Trip <2002>\r\nAnn & Bob's</title>\n</head>\n"
              "<body>\n<p>Trip <2002>\r\nAnn & Bob's<br>\nCreated by Quenvale<br>2026_12_16</p>\n"
              "<table border='1' width='80%'>\n"
              "  <tr>\n" + std::string(kEmpty) + kEmpty + "  </tr>\n");
}

TEST(HtmlPage, EmptyTitleGivesEmptyTitleElements)
{
    // The elements and the line break after the title stay even when there is nothing to put in
    // them.
    const std::string page = PageText("", 1, kDate, {});
    EXPECT_NE(page.find("<title></title>\n</head>\n<body>\n<p><br>\nCreated by Quenvale<br>"),
              std::string::npos);
}

TEST(HtmlPage, CopyReferenceOfATitleWithMarkupIsEncoded)
{
    // The first five characters, "Tom's", include an apostrophe. It has to come out
    // percent-encoded in src, which is a link, and as a character reference in alt, which is text.
    const PageCell cell{"a.jpg", CopyName("Tom's trip", 0), 70, 70};
    const std::string page = PageText("Tom's trip", 1, kDate, {cell});
    EXPECT_NE(page.find("<img src='img/Tom%27s00000.jpg'width='70'height='70'"
                        "alt='img/Tom&#39;s00000.jpg'><br>a.jpg</a></td>\n"),
              std::string::npos)
        << page;
}

TEST(HtmlPage, PictureWithoutThumbnailIsLinkedByCaptionAlone)
{
    // An empty copy name stands for a missing thumbnail: the image and its line break are left
    // out, but the link to the picture remains.
    const PageCell cell{"bad file.jpg", "", 0, 0};
    const std::string page = PageText(kTitle, 1, kDate, {cell});
    EXPECT_EQ(page, std::string(kHead) +
                        "  <tr>\n"
                        "    <td width='100%' valign='middle' align='center'>"
                        "<a href='bad%20file.jpg'>bad file.jpg</a></td>\n"
                        "  </tr>\n  <tr>\n" + kEmpty + "  </tr>\n");
}

struct CopyNameCase {
    const char* title;
    std::size_t number;
    const char* copyName;
};

void PrintTo(const CopyNameCase& c, std::ostream* out)
{
    *out << '"' << c.title << "\" " << c.number;
}

class CopyNames : public ::testing::TestWithParam<CopyNameCase> {};

TEST_P(CopyNames, PrefixOfFiveCharactersAndFiveDigits)
{
    EXPECT_EQ(CopyName(GetParam().title, GetParam().number), GetParam().copyName);
}

// Five digits are a minimum, so 123456 keeps all six. The prefix counts characters, not bytes: the
// accented title gives five characters in eight bytes, and a line break counts like any other
// character. That expected name is split into two literals because a hex escape would otherwise
// swallow the zeros after it. Each slash becomes an underscore, so "/etc/" turns into "_etc_".
INSTANTIATE_TEST_SUITE_P(
    Titles, CopyNames,
    ::testing::Values(
        CopyNameCase{"Quenvale Thumbnail Page", 0, "Quenv00000.jpg"},
        CopyNameCase{"Quenvale Thumbnail Page", 1, "Quenv00001.jpg"},
        CopyNameCase{"Quenvale Thumbnail Page", 123456, "Quenv123456.jpg"},
        CopyNameCase{"Trip", 7, "Trip00007.jpg"},
        CopyNameCase{"", 0, "00000.jpg"},
        CopyNameCase{"", 12, "00012.jpg"},
        CopyNameCase{"ab\r\ncd", 3, "ab\r\nc00003.jpg"},
        CopyNameCase{"\xC3\xA9t\xC3\xA9 \xC3\xA0 Paris", 0,
                     "\xC3\xA9t\xC3\xA9 \xC3\xA0" "00000.jpg"},
        // A separator would put the copy into another folder, even outside "img".
        CopyNameCase{"../ab", 0, ".._ab00000.jpg"},
        CopyNameCase{"/etc/passwd", 0, "_etc_00000.jpg"},
        CopyNameCase{"a/b", 2, "a_b00002.jpg"}));

TEST(HtmlPage, PathsUseSlashes)
{
    EXPECT_EQ(ImageFolderPath("/home/ann/Photos"), "/home/ann/Photos/img");
    EXPECT_EQ(CopyPath("/home/ann/Photos", "Quenv00000.jpg"),
              "/home/ann/Photos/img/Quenv00000.jpg");
    EXPECT_EQ(PagePath("/home/ann/Photos", "Untitled.htm"), "/home/ann/Photos/Untitled.htm");
    // The root already ends in a slash, and no second one may be added.
    EXPECT_EQ(PagePath("/", "Untitled.htm"), "/Untitled.htm");
    EXPECT_EQ(CopyPath("/", "a.jpg"), "/img/a.jpg");
    // Every copy path stays directly inside the image folder.
    for (const char* title : {"../..", "a/../", "/////", "..", "."}) {
        // A slash left in the name would make the parent longer than "/p/img". The title ".." is
        // harmless as a prefix, because the digits and the extension follow it: "..00000.jpg".
        const std::filesystem::path copy = CopyPath("/p", CopyName(title, 0));
        EXPECT_EQ(copy.parent_path(), "/p/img") << title;
        EXPECT_NE(copy.filename(), "..");
    }
}

// Reads in binary, so "\r\n" is compared as it was stored. A file that cannot be opened reads as
// empty text.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HtmlPage, WriteTextFileReplacesAnExistingPage)
{
    testing::TempFolder folder;
    const std::string path = folder.File("Untitled.htm");
    // The first text is the longer one, so a write that did not shorten the file would leave a
    // tail behind the second.
    ASSERT_EQ(WriteTextFile(path, "a much longer earlier page"), 0);
    ASSERT_EQ(WriteTextFile(path, "new\r\n"), 0);
    EXPECT_EQ(ReadFile(path), "new\r\n");
    // The page must be the only entry, so no helper file may remain beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(HtmlPage, WriteTextFileReportsTheCause)
{
    testing::TempFolder folder;
    // The parent folder is missing here; in the next call the path is itself a folder. Each has
    // its own errno value.
    EXPECT_EQ(WriteTextFile(folder.File("missing/Untitled.htm"), "x"), ENOENT);
    EXPECT_EQ(WriteTextFile(folder.Path().string(), "x"), EISDIR);
    if (::geteuid() != 0) {  // root writes anywhere
        ::chmod(folder.Path().c_str(), 0555);
        // Mode 0555 lets the folder be listed and entered but no file be made in it. The mode is
        // set back afterwards so that the folder can be changed again.
        EXPECT_EQ(WriteTextFile(folder.File("Untitled.htm"), "x"), EACCES);
        ::chmod(folder.Path().c_str(), 0755);
    }
}

}  // namespace
}  // namespace quenvale
