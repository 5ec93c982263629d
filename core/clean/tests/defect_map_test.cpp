#include "core/clean/defect_map.h"

#include "core/testing/outcome_assertions.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

namespace quenvale::defects {
namespace {

const char* const kHeader = "# make: Quenvale\n# model: Test Body\n# serial: QV-1\n"
                            "# size: 64 x 48\n# photos: 20\n";

TEST(DefectMapFile, WrittenAndReadBack)
{
    DefectMap map;
    map.camera = {"Quenvale", "Test Body", ""};
    map.width = 640;
    map.height = 480;
    map.photos = 20;
    map.defects = {{17, 3, "2026-03-01", DefectKind::Stuck}, {5, 3, "2025-12-24", DefectKind::Hot},
                   {639, 479, "2026-01-02", DefectKind::Dark}};
    Normalise(map.defects);
    const std::string text = FormatDefectMap(map);
    EXPECT_NE(text.find("# serial: \n"), std::string::npos);
    EXPECT_NE(text.find("keyed by make and model"), std::string::npos);
    EXPECT_NE(text.find("\n5 3 2025-12-24 hot\n17 3 2026-03-01 stuck\n639 479 2026-01-02 dark\n"),
              std::string::npos);

    testing::TempFolder folder;
    const std::string path = folder.File("map.txt");
    ASSERT_TRUE(quenvale::testing::Done(WriteDefectMap(path, map)));
    DefectMap read;
    ASSERT_TRUE(quenvale::testing::Done(ReadDefectMap(path, read)));
    EXPECT_EQ(read.camera, map.camera);
    EXPECT_EQ(read.width, 640);
    EXPECT_EQ(read.height, 480);
    EXPECT_EQ(read.photos, 20);
    ASSERT_EQ(read.defects.size(), 3u);
    EXPECT_EQ(read.defects[2].x, 639);
    EXPECT_EQ(read.defects[2].kind, DefectKind::Dark);
    EXPECT_EQ(read.defects[0].firstSeen, "2025-12-24");

    // A person's own comments, blank lines, blanks and CRLF line ends are fine;
    // a position listed twice is one defect.
    ASSERT_TRUE(quenvale::testing::Done(ParseDefectMap(std::string(kHeader) + "# mine\r\n\n  3   4 2026-01-01 hot \r\n"
                                                      "3 4 2026-02-02 dark\n",
                               "m", read)));
    ASSERT_EQ(read.defects.size(), 1u);
    EXPECT_EQ(read.defects[0].firstSeen, "2026-01-01");
    EXPECT_EQ(read.camera.serial, "QV-1");

    const Outcome missing = ReadDefectMap(folder.File("missing.txt"), read);
    EXPECT_EQ(missing.Kind(), OutcomeKind::NotFound);
    EXPECT_NE(missing.Text().find("missing.txt"), std::string::npos);
}

TEST(DefectMapFile, RefusedWithTheLineThatCannotBeRead)
{
    struct Case {
        const char* body;  // after the five header lines, starting on line 6
        const char* refusal;
    };
    const Case cases[] = {
        {"1 2 2026-01-01 hot\n1 2 2026-01-01\n",
         "m: line 7: a defect is written as X Y DATE KIND"},
        {"x 2 2026-01-01 hot\n", "m: line 6: the position is not inside the 64 x 48 picture"},
        {"64 2 2026-01-01 hot\n", "m: line 6: the position is not inside"},
        {"1 48 2026-01-01 hot\n", "m: line 6: the position is not inside"},
        {"-1 2 2026-01-01 hot\n", "m: line 6: the position is not inside"},
        {"\n\n1 2 2026-13-01 hot\n", "m: line 8: the date is not written as YYYY-MM-DD"},
        {"1 2 01.01.2026 hot\n", "m: line 6: the date"},
        {"1 2 2026-01-01 warm\n", "m: line 6: the kind is not hot, dark, stuck or partly-stuck"},
        {"1 2 2026-01-01 hot # 0,0,0 x\n", "m: line 6: a defect is written as X Y DATE KIND"},
        {"1 2 2026-01-01 hot\n1 2 2026-01-01 hot extra\n", "m: line 7: the footprint is not"},
        {"1 2 2026-01-01 hot ###/###\n", "m: line 6: the footprint is not"},    // even
        {"1 2 2026-01-01 hot ###/#.#/###\n", "m: line 6: the footprint is not"}, // middle left out
        {"1 2 2026-01-01 hot .#./###/.#\n", "m: line 6: the footprint is not"},  // not square
        {"1 2 2026-01-01 hot #############/#############/#############/#############/"
         "#############/#############/#############/#############/#############/"
         "#############/#############/#############/#############\n",
         "m: line 6: the footprint is not"},  // wider than 11
        {"# photos: many\n", "m: line 6: the number of photos is not a whole number"},
        {"# size: 64 by 48\n", "m: line 6: the picture size is not WIDTH x HEIGHT"},
        {"# size: 0 x 48\n", "m: line 6: the picture size"},
        {"1 2 2026-01-01 hot\n# removed: 64 2 2026-01-01\n",
         "m: line 7: a removed position is written as \"# removed: X Y YYYY-MM-DD\""},
        {"# removed: 1 2\n", "m: line 6: a removed position is written as"},
        {"# removed: 1 2 yesterday\n", "m: line 6: a removed position is written as"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        DefectMap map;
        map.width = 7;
        const Outcome refused = ParseDefectMap(std::string(kHeader) + c.body, "m", map);
        EXPECT_EQ(refused.Kind(), OutcomeKind::Refused);
        EXPECT_EQ(refused.Text().rfind(c.refusal, 0), 0u) << refused.Text();
        EXPECT_EQ(map.width, 7);  // nothing taken from a refused map
    }
    DefectMap map;
    const Outcome early = ParseDefectMap("# make: A\n1 2 2026-01-01 hot\n", "m", map);
    EXPECT_EQ(early.Text().rfind("m: line 2: a defect comes before the picture size", 0), 0u)
        << early.Text();
    EXPECT_EQ(ParseDefectMap("# removed: 1 2 2026-01-01\n# size: 9 x 9\n", "m", map)
                  .Text()
                  .rfind("m: line 1: a removed position comes before the picture size", 0),
              0u);
    EXPECT_EQ(ParseDefectMap("# make: A\n", "m", map).Text(),
              "m: the picture size (\"# size: WIDTH x HEIGHT\") is missing");
}

// Maps written before footprints still load (each defect its own pixel); a
// footprint is written as rows a person can read and edit, and read back.
TEST(DefectMapFile, FootprintsRoundTripAndOldLinesLoad)
{
    DefectMap map;
    ASSERT_TRUE(quenvale::testing::Done(ParseDefectMap(std::string(kHeader) +
                                   "# footprint: rows of # (repaired) and . joined by /, "
                                   "centred on X Y.\n"
                                   "3 4 2026-01-01 hot\n"
                                   "10 10 2026-01-01 partly-stuck .#./###/.#.\n"
                                   "20 20 2026-01-01 stuck #\n",
                               "m", map)));
    ASSERT_EQ(map.defects.size(), 3u);
    // The explaining line maps had before patterns is the map's own, not a
    // person's note to keep.
    EXPECT_TRUE(map.comments.empty());
    EXPECT_TRUE(map.defects[0].footprint.none());
    EXPECT_TRUE(InFootprint(map.defects[0], 0, 0));
    EXPECT_FALSE(InFootprint(map.defects[0], 1, 0));
    EXPECT_EQ(map.defects[1].kind, DefectKind::PartlyStuck);
    EXPECT_TRUE(InFootprint(map.defects[1], 0, -1));
    EXPECT_TRUE(InFootprint(map.defects[1], 1, 0));
    EXPECT_FALSE(InFootprint(map.defects[1], 1, 1));
    EXPECT_FALSE(InFootprint(map.defects[1], 4, 0));
    EXPECT_TRUE(map.defects[2].footprint.none());

    Footprint wide;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -3; dx <= 1; ++dx)
            wide |= FootprintBit(dx, dy);
    map.defects[2].footprint = wide;
    const std::string text = FormatDefectMap(map);
    EXPECT_NE(text.find("\n3 4 2026-01-01 hot\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n10 10 2026-01-01 partly-stuck .#./###/.#.\n"), std::string::npos);
    EXPECT_NE(text.find("\n20 20 2026-01-01 stuck "
                        "......./#####../#####../#####../#####../#####../.......\n"),
              std::string::npos)
        << text;
    DefectMap read;
    ASSERT_TRUE(quenvale::testing::Done(ParseDefectMap(text, "m", read)));
    ASSERT_EQ(read.defects.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(read.defects[i].footprint, map.defects[i].footprint) << i;
}

// A learned pattern is written after its footprint, row by row like it, and
// read back exactly; a line without one still loads (and is repaired without
// one); a pattern that does not fit its footprint is refused.
TEST(DefectMapFile, PatternsRoundTripAndMustFitTheirFootprint)
{
    Footprint blob;  // rows of 1, 3, 5, 3 and 1 pixels, one row empty above
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -(2 - std::abs(dy)); dx <= 2 - std::abs(dy); ++dx)
            blob |= FootprintBit(dx, dy);
    blob |= FootprintBit(0, 3);
    DefectMap map;
    map.width = 64;
    map.height = 48;
    Defect d{20, 20, "2026-01-01", DefectKind::Hot, blob};
    std::mt19937 random(5);
    for (std::size_t i = 0; i < 3 * blob.count(); ++i)
        d.pattern.push_back(std::int16_t(int(random() % 511) - 255));
    d.pattern[0] = 0;
    d.pattern[1] = -255;
    map.defects = {d, {3, 4, "2026-01-01", DefectKind::Dark, blob}};
    Normalise(map.defects);
    const std::string text = FormatDefectMap(map);
    DefectMap read;
    ASSERT_TRUE(quenvale::testing::Done(ParseDefectMap(text, "m", read))) << text;
    ASSERT_EQ(read.defects.size(), 2u);
    EXPECT_TRUE(read.defects[0].pattern.empty());
    EXPECT_EQ(read.defects[1].footprint, blob);
    EXPECT_EQ(read.defects[1].pattern, d.pattern);
    EXPECT_EQ(FormatDefectMap(read), text);

    ASSERT_TRUE(quenvale::testing::Done(ParseDefectMap(
        std::string(kHeader) +
            "5 5 2026-01-01 hot .#./###/.#. 0,1,2/3,4,5;-6,70,8;9,10,11/0,0,-1\n",
        "m", read)));
    ASSERT_EQ(read.defects.size(), 1u);
    EXPECT_EQ(read.defects[0].pattern,
              (std::vector<std::int16_t>{0, 1, 2, 3, 4, 5, -6, 70, 8, 9, 10, 11, 0, 0, -1}));
    EXPECT_EQ(DefectLine(read.defects[0]),
              "5 5 2026-01-01 hot .#./###/.#. 0,1,2/3,4,5;-6,70,8;9,10,11/0,0,-1");

    for (const char* pattern :
         {"0,1,2/3,4,5;-6,70,8/0,0,-1",               // a pixel short
          "0,1,2/3,4,5;-6,70,8;9,10,11;1,1,1/0,0,-1",  // a pixel too many
          "0,1,2/3,4,5;-6,70,8;9,10,11",              // a row short
          "0,1,2/3,4,5;-6,70,8;9,10,11/0,0,-1/",      // a row too many
          "0,1/3,4,5;-6,70,8;9,10,11/0,0,-1",         // a level short
          "0,1,2/3,4,5;-6,256,8;9,10,11/0,0,-1",      // beyond the range
          "0,1,2/3,4,5;-6,+7,8;9,10,11/0,0,-1", "0,1,2/3,4,5;;9,10,11/0,0,-1", ""}) {
        SCOPED_TRACE(pattern);
        const Outcome refused =
            ParseDefectMap(std::string(kHeader) + "\n5 5 2026-01-01 hot .#./###/.#. " +
                               pattern + (*pattern ? "" : "x") + "\n",
                           "m", read);
        EXPECT_EQ(refused.Text().rfind("m: line 7: the pattern does not give B,G,R levels", 0),
                  0u)
            << refused.Text();
    }
    // Taken out by hand, the whole line, pattern and all, stays in the comment
    // that records it; added back by hand, the entry has no pattern (it is
    // interpolated whole) until learning gives it one for the same footprint.
    ASSERT_TRUE(RemoveDefectByHand(read, 5, 5, "2026-06-01", "2026-06-01 09:00 UTC"));
    EXPECT_NE(FormatDefectMap(read).find(
                  "\n# 2026-06-01 09:00 UTC: removed by hand: 5 5 2026-01-01 hot .#./###/.#. "
                  "0,1,2/3,4,5;-6,70,8;9,10,11/0,0,-1\n"),
              std::string::npos);
    Footprint cross;
    for (const auto& [dx, dy] : {std::pair{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}})
        cross |= FootprintBit(dx, dy);
    AddDefectByHand(read, {5, 5, "2026-06-02", DefectKind::Hot, cross}, "2026-06-02 10:00 UTC");
    const std::vector<std::int16_t> learned(15, 7);
    const std::vector<std::int16_t> otherShape(3 * 9, 7);
    Footprint square;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            square |= FootprintBit(dx, dy);
    MergeDefects(read, {{5, 5, "2026-07-01", DefectKind::Hot, square, otherShape}});
    EXPECT_TRUE(read.defects[0].pattern.empty());
    EXPECT_EQ(read.defects[0].footprint, cross);
    MergeDefects(read, {{5, 5, "2026-07-01", DefectKind::Hot, cross, learned}});
    EXPECT_EQ(read.defects[0].pattern, learned);
    // Learned again, a pattern it has stays.
    MergeDefects(read, {{5, 5, "2026-07-01", DefectKind::Hot, cross,
                         std::vector<std::int16_t>(15, 9)}});
    EXPECT_EQ(read.defects[0].pattern, learned);

    // A pattern needs a footprint to belong to.
    EXPECT_EQ(ParseDefectMap(std::string(kHeader) + "5 5 2026-01-01 hot # 0,1,2\n", "m", read)
                  .Text()
                  .rfind("m: line 6: the pattern", 0),
              0u);
}

TEST(DefectMapFile, MergingKeepsFirstSeenDates)
{
    DefectMap map;
    map.defects = {{10, 10, "2026-01-05", DefectKind::Hot},
                   {3, 20, "2026-01-05", DefectKind::Dark}};
    const std::vector<Defect> learned = {
        {10, 10, "2026-02-01", DefectKind::Stuck},  // known: keeps its date and kind
        {3, 20, "2025-12-31", DefectKind::Dark},    // known, seen earlier in older photos
        {7, 2, "2026-02-01", DefectKind::Hot},      // new
    };
    EXPECT_EQ(MergeDefects(map, learned), 1);
    ASSERT_EQ(map.defects.size(), 3u);
    EXPECT_EQ(map.defects[0].x, 7);
    EXPECT_EQ(map.defects[0].firstSeen, "2026-02-01");
    EXPECT_EQ(map.defects[1].firstSeen, "2026-01-05");
    EXPECT_EQ(map.defects[1].kind, DefectKind::Hot);
    EXPECT_EQ(map.defects[2].firstSeen, "2025-12-31");
    EXPECT_EQ(MergeDefects(map, learned), 0);
}

// Removed positions and comments survive a rewrite: a person's notes and the
// record of edits by hand stay, and the map's own explaining lines are not
// doubled. A removed position keeps learning away until it is added again.
TEST(DefectMapFile, HandEditsAndCommentsSurviveRewritesAndLearning)
{
    DefectMap map;
    ASSERT_TRUE(quenvale::testing::Done(ParseDefectMap(
        std::string(kHeader) + "# my note: cleaned the sensor in May\n"
                               "3 4 2026-01-01 hot\n"
                               "10 10 2026-01-01 stuck .#./###/.#.\n"
                               "30 20 2026-01-02 dark\n",
        "m", map)));
    EXPECT_FALSE(RemoveDefectByHand(map, 11, 10, "2026-06-01", "2026-06-01 09:00 UTC"));
    ASSERT_TRUE(RemoveDefectByHand(map, 10, 10, "2026-06-01", "2026-06-01 09:00 UTC"));
    ASSERT_EQ(map.defects.size(), 2u);

    const std::string text = FormatDefectMap(map);
    EXPECT_NE(text.find("\n# my note: cleaned the sensor in May\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n# 2026-06-01 09:00 UTC: removed by hand: 10 10 2026-01-01 stuck "
                        ".#./###/.#.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n# removed: 10 10 2026-06-01\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n3 4 2026-01-01 hot\n30 20 2026-01-02 dark\n"), std::string::npos);

    // Read and written again, the text is the same: nothing lost, nothing doubled.
    DefectMap read;
    ASSERT_TRUE(quenvale::testing::Done(ParseDefectMap(text, "m", read)));
    EXPECT_EQ(FormatDefectMap(read), text);
    ASSERT_EQ(read.removed.size(), 1u);
    EXPECT_EQ(read.removed[0].date, "2026-06-01");

    // Learning brings back neither the position nor its neighbours, but
    // finds what lies farther away.
    const std::vector<Defect> learned = {{10, 10, "2026-07-01", DefectKind::Hot},
                                         {11, 9, "2026-07-01", DefectKind::Hot},
                                         {12, 10, "2026-07-01", DefectKind::Hot}};
    EXPECT_EQ(MergeDefects(read, learned), 1);
    ASSERT_EQ(read.defects.size(), 3u);
    EXPECT_EQ(read.defects[1].x, 12);

    // Added by hand, the removal goes and learning may date it again.
    AddDefectByHand(read, {10, 10, "2026-07-02", DefectKind::Hot}, "2026-07-02 10:00 UTC");
    EXPECT_TRUE(read.removed.empty());
    EXPECT_FALSE(IsRemoved(read, 11, 9));
    EXPECT_EQ(read.defects.size(), 4u);
    const std::string added = FormatDefectMap(read);
    EXPECT_NE(added.find("\n# 2026-07-02 10:00 UTC: added by hand: 10 10 2026-07-02 hot\n"),
              std::string::npos);
    EXPECT_EQ(added.find("# removed:"), std::string::npos);
    EXPECT_EQ(MergeDefects(read, {{11, 9, "2026-07-03", DefectKind::Hot}}), 1);
}

// Texts made of the map's own words in any order, and stray bytes: each is read
// or refused, and what is read lies inside its picture.
TEST(DefectMapFile, AnyTextIsReadOrRefused)
{
    const char* const words[] = {"# size: 8 x 6\n", "# size: 65535 x 1\n", "# make: A\n",
                                 "# photos: 3\n",   "1",  "7",  "-2", "65535", "x",
                                 "2026-02-30",       "hot", "dark", "stuck", " ", "\t",
                                 "\n",               "\r\n", "#", "\0", "\xff", "99999999999",
                                 "# removed:"};
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = int(random() % 40);
        for (int i = 0; i < count; ++i) {
            const std::size_t pick = random() % std::size(words);
            text += pick == 18 ? std::string(1, '\0') : std::string(words[pick]);
        }
        DefectMap map;
        if (const Outcome read = ParseDefectMap(text, "m", map); !read) {
            EXPECT_EQ(read.Text().rfind("m: ", 0), 0u) << read.Text();
            continue;
        }
        for (const Defect& d : map.defects) {
            EXPECT_TRUE(d.x >= 0 && d.x < map.width && d.y >= 0 && d.y < map.height);
        }
        for (const RemovedPosition& r : map.removed) {
            EXPECT_TRUE(r.x >= 0 && r.x < map.width && r.y >= 0 && r.y < map.height);
        }
    }
}

}  // namespace
}  // namespace quenvale::defects
