/*
 * Turns the command line into a CleanOptions and builds the help text that describes it. One pass
 * over the arguments stores the values and sets the file names aside; only then are combinations
 * checked, because an option may stand before or after the one it depends on. Those checks settle
 * on learning, a series or a single picture, in that order, and each of the three sets the inputs
 * and returns by itself. On a failure the message is in error and the options may be partly
 * filled, so they are of use only after Ok.
 */
#include "tools/clean/clean_options.h"

#include "core/base/local_date.h"
#include "core/base/whole_number.h"
#include "core/clean/catalogue.h"

#include <algorithm>
#include <string_view>

namespace quenvale {

// The list of operations is made from kOperations, but the limits and defaults of -s and -q and
// the saving quality are written out in the text. Whoever changes kSensibilityMax, kQualityMax or
// a default has to change the words here too.
std::string CleanUsage()
{
    std::string text =
        "Usage: quenvale-clean [-o OPERATION]... [-s SENSIBILITY] [-q QUALITY]\n"
        "                      [--keep-encoding] [--defect-map MAP] INPUT OUTPUT\n"
        "       quenvale-clean [-o OPERATION] [-s SENSIBILITY] [-q QUALITY]\n"
        "                      [--keep-encoding] [--defect-map MAP] -d DIRECTORY\n"
        "                      [-t TEMPLATE] [--continue-numbering] INPUT...\n"
        "       quenvale-clean --learn-defects MAP|- INPUT...\n"
        "\n"
        "Cleans the JPEG picture INPUT and writes the result to OUTPUT (JPEG, quality 99).\n"
        "The picture's metadata (EXIF, XMP, ICC profile, IPTC, comments) is written back\n"
        "unchanged. INPUT is never changed. After each operation the result is printed as\n"
        "the workbench shows it, for example: IMG_0003.jpg W:1600 H:1200 Found hot 4 pixels.\n"
        "A picture cut short is cleaned as far as it could be read, and standard error says\n"
        "which rows are missing.\n"
        "\n"
        "With -d, cleans a series as the series dialog does: each INPUT, in the order\n"
        "given, is cleaned with the one operation and written into DIRECTORY as\n"
        "TEMPLATE + its number from 00000 + \".jpg\" (Trip00000.jpg, Trip00001.jpg, ...).\n"
        "No INPUT is changed and no existing file is replaced: such a picture fails and\n"
        "the series goes on. One line per picture is printed, for example:\n"
        "(2 of 5) IMG_0002.jpg -> Trip00001.jpg: Found hot 4 pixels.\n"
        "Ctrl+C stops the series once the pictures being cleaned are written.\n"
        "\n"
        "  -o OPERATION    an operation by number or name (several run in the order given,\n"
        "                  a series takes one; default hot):\n";
    // Pads the names to a column of 12, so a name of three letters is followed by 9 spaces. A
    // shortName must not be longer than 12 characters: the subtraction is unsigned and would wrap
    // round to a huge count. One of exactly 12 would touch the text after it.
    for (int i = 0; i < kOperationCount; ++i)
        text += "                    " + std::to_string(i) + "  " + kOperations[i].shortName +
                std::string(12 - std::string_view(kOperations[i].shortName).size(), ' ') +
                kOperations[i].itemText + "\n";
    text +=
        "  -s SENSIBILITY  Filter Sensibility, 0..99 (default 80); higher finds more pixels\n"
        "  -q QUALITY      Filter Quality, 0..20 (default 10); higher treats weaker edges\n"
        "                  (purple fringing only)\n"
        "  --keep-encoding keep INPUT's own encoding (size, sampling, quantization tables,\n"
        "                  progressive or baseline): only the blocks holding cleaned\n"
        "                  pixels are encoded again, every other block stays as it was;\n"
        "                  a picture in which nothing was cleaned is written as INPUT's\n"
        "                  bytes. A CMYK or 12-bit INPUT that was cleaned is saved\n"
        "                  at quality 99 instead, and a line on standard error says\n"
        "                  so\n"
        "  -d DIRECTORY    clean a series into DIRECTORY (an existing folder)\n"
        "  -t TEMPLATE     the series' name template (default today's date, 2002_03_05);\n"
        "                  only letters, digits and underscores are kept, \"Fixed\" if\n"
        "                  none is left\n"
        "  --continue-numbering\n"
        "                  number the series on from the highest number DIRECTORY holds\n"
        "                  for TEMPLATE (Trip00007.jpg there: Trip00008.jpg, ...)\n"
        "  --defect-map MAP  the defect map -o defects cleans with (default: the map of\n"
        "                  each picture's camera, learned before); a picture of another\n"
        "                  camera or size is refused\n"
        "  --learn-defects MAP  learns the stuck, hot and dead pixels of a camera from\n"
        "                  its photos INPUT... (photos of other cameras are left out) and\n"
        "                  writes them to MAP, or adds them to what MAP holds; prints the\n"
        "                  camera and the counts. The camera's own map, which -o defects\n"
        "                  uses by default, is kept in $XDG_DATA_HOME/quenvale/defects/\n"
        "                  (~/.local/share/quenvale/defects/); MAP - writes or updates\n"
        "                  that map, which quenvale-import then cleans with\n"
        "  -h, --help      show this help\n"
        "\n"
        "Exit status: 0 on success, 1 when a picture could not be read or written (or the\n"
        "series was stopped), 2 for bad arguments.\n";
    return text;
}

// Writes only the fields whose options were given and appends to operations, so options must
// arrive freshly made, with its defaults in place. Arguments are judged from left to right and the
// first error or help request ends the work: "--help -x" shows the help, "-x --help" is an error.
ParseResult ParseCleanOptions(int argc, char** argv, CleanOptions& options, std::string& error)
{
    std::vector<std::string> positional;
    // Tells a -t on the command line apart from whatever nameTemplate holds at the start. Both the
    // date default and the refusal of -t without -d hang on it.
    bool templateGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help")
            return ParseResult::Help;
        if (arg == "--keep-encoding") {
            options.keepEncoding = true;
            continue;
        }
        if (arg == "--continue-numbering") {
            options.continueNumbering = true;
            continue;
        }
        // Everything after "--" is a file name, which is the way to name a picture such as
        // -odd.jpg. The inner loop uses up the same i, and the break then leaves the outer one.
        if (arg == "--") {
            for (++i; i < argc; ++i)
                positional.emplace_back(argv[i]);
            break;
        }
        if (arg == "--defect-map" || arg == "--learn-defects") {
            // An empty MAP has to be refused, because an empty defectMap or learnMap later means
            // that the option was not given. A value that starts with a dash is let through:
            // "--learn-defects -" depends on it.
            if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
                error = "option '" + std::string(arg) + "' needs a MAP file";
                return ParseResult::Error;
            }
            (arg == "--defect-map" ? options.defectMap : options.learnMap) = argv[++i];
            continue;
        }
        // A lone "-" is too short to be an option and ends up among the file names.
        if (arg.size() >= 2 && arg[0] == '-') {
            const char flag = arg[1];
            // Only a dash and one letter will do, with the value as the next argument: "-s 80" is
            // understood, "-s80" is not. A misspelt long option also ends here, since it starts
            // with a dash and matched nothing above.
            if (arg.size() != 2 ||
                (flag != 'o' && flag != 's' && flag != 'q' && flag != 'd' && flag != 't')) {
                error = "unknown option '" + std::string(arg) + "'";
                return ParseResult::Error;
            }
            if (i + 1 >= argc) {
                error = "option '" + std::string(arg) + "' needs a value";
                return ParseResult::Error;
            }
            // The next argument is the value whatever it looks like. In "-s -q 5" the value of -s
            // is "-q", which then fails as a number.
            const std::string_view value = argv[++i];
            if (flag == 'd' || flag == 't') {
                if (value.empty()) {
                    error = std::string(flag == 'd' ? "DIRECTORY" : "TEMPLATE") +
                            " must not be empty";
                    return ParseResult::Error;
                }
                (flag == 'd' ? options.directory : options.nameTemplate) = value;
                // There is no separate switch for a series: -d alone turns it on. If -d or -t is
                // repeated, the last value stands.
                if (flag == 'd')
                    options.series = true;
                else
                    templateGiven = true;
            } else if (flag == 'o') {
                const int operation = OperationFromName(value);
                if (operation < 0) {
                    error = "unknown operation '" + std::string(value) + "'";
                    return ParseResult::Error;
                }
                // The order given is kept and so are repeats: "-o hot -o hot" cleans a single
                // picture twice, while a series refuses it further down.
                options.operations.push_back(operation);
            } else if (flag == 's' && !ParseWholeNumber(value, 0, kSensibilityMax, options.sensibility)) {
                // Reached only if the number was refused. A good one has been stored by the
                // condition itself, and the loop goes on to the next argument. The limit tested is
                // kSensibilityMax; the 99 in the message is plain text and must be kept equal to
                // it.
                error = "sensibility must be a whole number from 0 to 99, not '" +
                        std::string(value) + "'";
                return ParseResult::Error;
            } else if (flag == 'q' && !ParseWholeNumber(value, 0, kQualityMax, options.quality)) {
                error = "quality must be a whole number from 0 to 20, not '" + std::string(value) +
                        "'";
                return ParseResult::Error;
            }
            continue;
        }
        positional.emplace_back(arg);
    }
    // Has to come before the checks for the other two modes: they would count the files or add a
    // default operation, and learning has neither an OUTPUT nor an operation.
    if (!options.learnMap.empty()) {
        if (options.series || templateGiven || !options.operations.empty() ||
            !options.defectMap.empty() || options.keepEncoding || options.continueNumbering) {
            error = "--learn-defects learns a map and cleans nothing: give only MAP and INPUT...";
            return ParseResult::Error;
        }
        if (positional.empty()) {
            error = "no INPUT given to learn from";
            return ParseResult::Error;
        }
        options.inputs = std::move(positional);
        return ParseResult::Ok;
    }
    // Looked up by name, so the check below still holds if the operations are numbered
    // differently.
    const int defects = OperationFromName("defects");
    // The default operation has not been filled in yet, so --defect-map without any -o is refused
    // as well, and not quietly combined with the default.
    if (!options.defectMap.empty() &&
        std::find(options.operations.begin(), options.operations.end(), defects) ==
            options.operations.end()) {
        error = "--defect-map is the map of -o defects: give -o defects too";
        return ParseResult::Error;
    }
    if (options.series) {
        if (positional.empty()) {
            error = "no INPUT given for the series";
            return ParseResult::Error;
        }
        if (options.operations.size() > 1) {
            error = "a series is cleaned with one operation: give -o once";
            return ParseResult::Error;
        }
        // CleanSeries takes the first operation without looking, so the list must not leave here
        // empty.
        if (options.operations.empty())
            options.operations.push_back(kDefaultOperation);
        // The date is taken once, while the arguments are read, so a series that runs past
        // midnight keeps one template for all its pictures.
        if (!templateGiven)
            options.nameTemplate = DateWithUnderscores();
        options.inputs = std::move(positional);
        return ParseResult::Ok;
    }
    // Only a single picture can still be meant here. An option that names series files is refused,
    // as it would have no effect on OUTPUT. If both were given, the message speaks of -t.
    if (templateGiven || options.continueNumbering) {
        error = std::string(templateGiven ? "-t" : "--continue-numbering")
                + " names a series: give -d DIRECTORY too";
        return ParseResult::Error;
    }
    // Exactly two names are needed, and their order alone decides which is read and which is
    // written. With three, as when -d was forgotten before a list of pictures, nothing is guessed
    // and the call is refused.
    if (positional.size() != 2) {
        error = positional.size() < 2 ? "INPUT and OUTPUT are needed" : "too many files given";
        return ParseResult::Error;
    }
    // Filled in only now, after the checks that need to know whether the user gave an operation.
    // CleanOne therefore has at least one to run.
    if (options.operations.empty())
        options.operations.push_back(kDefaultOperation);
    options.inputs = {positional[0]};
    options.output = positional[1];
    return ParseResult::Ok;
}

}  // namespace quenvale
