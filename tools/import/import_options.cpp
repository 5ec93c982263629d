/*
 * Turns the arguments into ImportOptions and holds the help text. One pass stores the flags as
 * they come and gathers the rest as paths; the template, the number of paths and empty paths are
 * checked after it, and only then are sources and destination filled. On Help or Error the options
 * may therefore be half set and are not for use, and error is written only with Error.
 */
#include "tools/import/import_options.h"

#include <string_view>
#include <vector>

namespace quenvale {

std::string ImportUsage()
{
    return "Usage: quenvale-import [--folders TEMPLATE] [--no-clean] SOURCE... DESTINATION\n"
           "Copies every JPEG photo under each SOURCE (a camera card's DCIM folder, any\n"
           "folder, or single files) into DESTINATION, one folder per day taken.\n"
           "\n"
           "  --folders TEMPLATE  the folders inside DESTINATION, from the day the photo was\n"
           "                      taken: %Y year, %m month, %d day (default %Y/%Y-%m-%d)\n"
           "  --no-clean          copy every photo as it is; by default a photo whose camera\n"
           "                      has a defect map (quenvale-clean --learn-defects -) is\n"
           "                      cleaned with it, keeping its encoding and metadata\n"
           "  -h, --help          show this help\n"
           "\n"
           "A photo imported before (the index in DESTINATION knows its bytes) is skipped;\n"
           "a name taken by another photo becomes NAME-1, NAME-2 ...; SOURCE is never\n"
           "changed and nothing in DESTINATION is replaced. Exit status 0 when no photo\n"
           "failed.\n";
}

ImportParse ParseImportOptions(int argc, char** argv, ImportOptions& options, std::string& error)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The first argument that decides wins: "-h --keep" shows the help, "--keep -h" is an
        // error.
        if (arg == "-h" || arg == "--help")
            return ImportParse::Help;
        if (arg == "--no-clean") {
            options.clean = false;
            continue;
        }
        if (arg == "--folders") {
            if (i + 1 >= argc) {
                error = "option '--folders' needs a TEMPLATE";
                return ImportParse::Error;
            }
            // The next argument is taken whatever it looks like, even with a leading dash; a
            // repeated option replaces the earlier value.
            options.folderTemplate = argv[++i];
            continue;
        }
        // Everything after "--" is a path, so a file named "-x.jpg" can be given.
        if (arg == "--") {
            for (++i; i < argc; ++i)
                positional.emplace_back(argv[i]);
            break;
        }
        // A lone "-" is too short to match and counts as a path.
        if (arg.size() >= 2 && arg[0] == '-') {
            error = "unknown option '" + std::string(arg) + "'";
            return ImportParse::Error;
        }
        positional.emplace_back(arg);
    }
    // Checked after the loop, so only the last template given counts.
    if (const Outcome refusal = CheckFolderTemplate(options.folderTemplate); !refusal) {
        error = refusal.Text();
        return ImportParse::Error;
    }
    if (positional.size() < 2) {
        error = positional.empty() ? "no SOURCE and DESTINATION given" : "no DESTINATION given";
        return ImportParse::Error;
    }
    for (const std::string& path : positional)
        if (path.empty()) {
            error = "SOURCE and DESTINATION must not be empty";
            return ImportParse::Error;
        }
    // The last path is the destination: "a b c" copies a and b into c. It is taken off before the
    // rest is moved into sources.
    options.destination = positional.back();
    positional.pop_back();
    options.sources = std::move(positional);
    return ImportParse::Ok;
}

}  // namespace quenvale
