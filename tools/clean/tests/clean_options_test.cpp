/*
 * Checks how command lines turn into CleanOptions, without starting the program. Each case goes
 * through Parse, which supplies the program name and hands the rest to ParseCleanOptions; the test
 * then looks at the result, the filled options or the error text. The cases cover the
 * single-picture form, the series form with -d, learning and using defect maps, and the
 * combinations that must be refused. Each parse that is checked for its values starts from fresh
 * options, so defaults show where an argument is absent.
 */
#include "tools/clean/clean_options.h"

#include "core/base/local_date.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenvale {
namespace {

// Takes the arguments by value, so adding the program name does not change the caller's list.
ParseResult Parse(std::vector<const char*> args, CleanOptions& options, std::string& error)
{
    args.insert(args.begin(), "quenvale-clean");
    // The arguments are string literals behind a const_cast, so the parser must not write to them.
    // No null pointer closes the array, so it must also stay within argc.
    return ParseCleanOptions(int(args.size()), const_cast<char**>(args.data()), options, error);
}

TEST(CleanOptions, TheSingleFormStaysAsItWas)
{
    CleanOptions options;
    std::string error;
    ASSERT_EQ(Parse({"-o", "bad", "-o", "6", "-s", "99", "in.jpg", "out.jpg"}, options, error),
              ParseResult::Ok);
    EXPECT_FALSE(options.series);
    // Operations may be given by name or by index and keep their order: "bad" is index 0 and "6"
    // is taken as a number.
    EXPECT_EQ(options.operations, (std::vector<int>{0, 6}));
    EXPECT_EQ(options.sensibility, 99);
    // In the single form the last of the two names is the output, not a second input.
    EXPECT_EQ(options.inputs, std::vector<std::string>{"in.jpg"});
    EXPECT_EQ(options.output, "out.jpg");
}

TEST(CleanOptions, DirectoryMakesASeriesOfEveryInput)
{
    CleanOptions options;
    std::string error;
    ASSERT_EQ(Parse({"-d", "/out", "a.jpg", "b.jpg", "c.jpg"}, options, error), ParseResult::Ok);
    EXPECT_TRUE(options.series);
    EXPECT_EQ(options.directory, "/out");
    // With -d there is no output name, so the last name counts as an input as well.
    EXPECT_EQ(options.inputs.size(), 3u);
    // No -o was given, so the list holds the default operation, index 1.
    EXPECT_EQ(options.operations, std::vector<int>{1});
    EXPECT_EQ(options.nameTemplate, DateWithUnderscores());

    CleanOptions named;
    ASSERT_EQ(Parse({"-q", "3", "-o", "purple", "-d", "o", "-t", "Trip", "a.jpg"}, named, error),
              ParseResult::Ok);
    EXPECT_EQ(named.nameTemplate, "Trip");
    EXPECT_EQ(named.operations, std::vector<int>{3});
    EXPECT_EQ(named.quality, 3);
    EXPECT_FALSE(named.continueNumbering);

    CleanOptions continued;
    ASSERT_EQ(Parse({"-d", "o", "--continue-numbering", "a.jpg"}, continued, error),
              ParseResult::Ok);
    EXPECT_TRUE(continued.continueNumbering);
    // The option takes no value; a.jpg after it must stay an input.
    EXPECT_EQ(continued.inputs, std::vector<std::string>{"a.jpg"});
}

TEST(CleanOptions, RefusesWhatASeriesCannotTake)
{
    const std::vector<std::vector<const char*>> bad = {
        {"-d", "o"},                               // no input
        {"-d", "o", "-o", "hot", "-o", "bad", "a.jpg"},  // two operations
        {"-t", "T", "a.jpg", "b.jpg"},             // a template without a directory
        {"--continue-numbering", "a.jpg", "b.jpg"},  // continuing without a directory
        {"-d", "", "a.jpg"},                       // an empty directory
        {"-d", "o", "-t", "", "a.jpg"},            // an empty template
        {"-d"},                                    // no value
    };
    for (const auto& args : bad) {
        CleanOptions options;
        std::string error;
        // The number of arguments is printed on failure to help find the case in the table.
        EXPECT_EQ(Parse(args, options, error), ParseResult::Error) << args.size();
        EXPECT_FALSE(error.empty());
    }
}

TEST(CleanOptions, DefectMapForms)
{
    CleanOptions options;
    std::string error;
    ASSERT_EQ(Parse({"--learn-defects", "cam.txt", "a.jpg", "b.jpg"}, options, error),
              ParseResult::Ok);
    EXPECT_EQ(options.learnMap, "cam.txt");
    // Learning has no output picture either: the map is named by the option and both names are
    // inputs.
    EXPECT_EQ(options.inputs, (std::vector<std::string>{"a.jpg", "b.jpg"}));

    CleanOptions clean;
    ASSERT_EQ(Parse({"-o", "defects", "--defect-map", "m.txt", "a.jpg", "b.jpg"}, clean, error),
              ParseResult::Ok);
    EXPECT_EQ(clean.operations, std::vector<int>{7});
    EXPECT_EQ(clean.defectMap, "m.txt");

    CleanOptions series;
    ASSERT_EQ(Parse({"-o", "7", "-d", "o", "a.jpg"}, series, error), ParseResult::Ok);
    // Cleaning defects without --defect-map is accepted here. Whether the camera has a map of its
    // own shows only when a picture is cleaned.
    EXPECT_TRUE(series.defectMap.empty());

    const std::vector<std::vector<const char*>> bad = {
        {"--learn-defects", "m.txt"},                        // nothing to learn from
        {"--learn-defects"},                                 // no map
        {"--learn-defects", "", "a.jpg"},                    // an empty map name
        {"--learn-defects", "m.txt", "-o", "hot", "a.jpg"},  // learning cleans nothing
        {"--learn-defects", "m.txt", "-d", "o", "a.jpg"},
        {"--defect-map", "m.txt", "a.jpg", "b.jpg"},         // a map without -o defects
        {"-o", "defects", "--defect-map"},
    };
    for (const auto& args : bad) {
        CleanOptions refused;
        EXPECT_EQ(Parse(args, refused, error), ParseResult::Error) << args.size();
        EXPECT_FALSE(error.empty());
    }
    EXPECT_NE(CleanUsage().find("7  defects     Clean Camera Defects\n"), std::string::npos);
}

TEST(CleanOptions, KeepEncodingIsTakenByBothForms)
{
    for (const bool series : {false, true}) {
        CleanOptions options;
        std::string error;
        // Two names suit both forms: b.jpg is the output in the single form and a second input in
        // the series.
        std::vector<const char*> args = {"--keep-encoding", "a.jpg", "b.jpg"};
        // The pair goes to the front, so /out directly follows -d and the remaining arguments stay
        // the same.
        if (series)
            args.insert(args.begin(), {"-d", "/out"});
        ASSERT_EQ(Parse(args, options, error), ParseResult::Ok) << error;
        EXPECT_TRUE(options.keepEncoding);
        EXPECT_EQ(options.series, series);
    }
    CleanOptions plain;
    std::string error;
    ASSERT_EQ(Parse({"a.jpg", "b.jpg"}, plain, error), ParseResult::Ok);
    EXPECT_FALSE(plain.keepEncoding);
    EXPECT_NE(CleanUsage().find("--keep-encoding"), std::string::npos);
}

}  // namespace
}  // namespace quenvale
