// quenvale-damage: makes damaged JPEG files from seed pictures, deterministically
// from their numbers, and puts each through loading, the thumbnail, the seven
// operations and saving; optionally through quenvale-clean as well. Prints
// what happened and fails on the first broken promise.
#include "tools/damage/damage_check.h"
#include "tools/damage/damage_kinds.h"
#include "tools/damage/seed_pictures.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quenvale::damage;

// An empty string leaves its step out: main tests photos, cli and keep with empty() and needs no
// separate switches.
struct Options {
    std::uint64_t first = 0;
    std::uint64_t count = 2000;
    std::string photos;      // the shared photos' folder; none: made seeds only
    std::string cli;         // quenvale-clean to run on each file; none: not run
    std::string keep;        // where a file that broke a promise is kept
    std::uint64_t memoryLimitMiB = 1024;
};

const char* const kUsage =
    "Usage: quenvale-damage [--first N] [--count N] [--photos DIR] [--cli PROGRAM]\n"
    "                       [--keep DIR] [--memory-limit MIB]\n"
    "Makes damaged files N, N+1, ... from the seed pictures and checks that each\n"
    "loads with its size or is refused with the loader's message, and that a loaded\n"
    "one survives the seven operations and saving. Fails on the first file that\n"
    "does not, and when the peak memory reaches the limit (1024 MiB).\n";

// Every option takes a value. The ++i inside a branch steps over that value, so the loop's own ++i
// lands on the next name. A name in last place has no value, matches no branch and is refused like
// an unknown one. When an option is repeated, the last value stands.
bool Parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--first" && hasValue)
            o.first = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--count" && hasValue)
            o.count = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--photos" && hasValue)
            o.photos = argv[++i];
        else if (a == "--cli" && hasValue)
            o.cli = argv[++i];
        else if (a == "--keep" && hasValue)
            o.keep = argv[++i];
        else if (a == "--memory-limit" && hasValue)
            o.memoryLimitMiB = std::strtoull(argv[++i], nullptr, 10);
        else
            return false;
    }
    return true;
}

// The kernel keeps this figure as a high-water mark that does not fall when memory is freed, so
// one reading after the loop covers the whole run. 524288 KiB comes back as 512.
double PeakMiB(int who)
{
    rusage usage {};
    ::getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

}  // namespace

// Exit status 2 means the run could not start (bad arguments or no work folder), 1 a broken
// promise or the memory limit reached, 0 neither.
int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<SeedPicture> seeds = MakeSeedPictures();
    // Photos go after the made seeds and change seedCount, which picks the seed for a number. To
    // make a file again from its number, run with the same set of photos found.
    if (!options.photos.empty()) {
        std::vector<std::string> missing;
        for (SeedPicture& photo : LoadSeedPhotos(options.photos, missing))
            seeds.push_back(std::move(photo));
        for (const std::string& name : missing)
            std::fprintf(stderr, "quenvale-damage: %s not found in %s; left out\n", name.c_str(),
                         options.photos.c_str());
    }

    std::error_code error;
    // The process id keeps runs side by side from writing over each other's damaged.jpg, even when
    // they start at the same number.
    const fs::path work = fs::temp_directory_path() /
                          ("quenvale-damage-" + std::to_string(options.first) + "-" +
                           std::to_string(::getpid()));
    fs::create_directories(work, error);
    if (error) {
        std::fprintf(stderr, "quenvale-damage: cannot make %s\n", work.c_str());
        return 2;
    }
    const std::string damagedPath = (work / "damaged.jpg").string();

    std::uint64_t loaded = 0, refused = 0;
    // The second index is 0 for loaded and 1 for refused.
    std::uint64_t perKind[kDamageKindCount][2] = {};
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    const std::uint64_t seedCount = seeds.size();
    for (std::uint64_t number = options.first; number < options.first + options.count; ++number) {
        // The kind goes round fastest, then the seed, so every kind meets every seed.
        const std::uint64_t round = number / kDamageKindCount;
        // With the nine made seeds alone, number 1000 gives round 83, so seed 83 % 9 = 2 and walk
        // 83 / 9 = 9, while 1000 % 12 = 4 is the kind. It takes 12 * 9 = 108 numbers for each kind
        // to meet each seed once, and then walk goes up by one.
        const SeedPicture& seed = seeds[round % seedCount];
        const DamagedFile damaged = DamageFile(seed.bytes, number, round / seedCount);
        {
            // The braces close the stream here, so the bytes are on disk before the checks open
            // the path.
            std::ofstream out(damagedPath, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(damaged.bytes.data()),
                      std::streamsize(damaged.bytes.size()));
        }
        const CheckResult result = CheckDamagedFile(damagedPath, work.string());
        std::string problem = result.problem;
        // The command line runs only on a file that passed the check in this process, and is told
        // whether that check loaded it, so the two can be compared.
        if (problem.empty() && !options.cli.empty())
            problem = CheckCommandLine(options.cli, damagedPath, work.string(), result.loaded);
        // Counted before the problem is looked at, so the file that ends the run is in the totals
        // too.
        ++(result.loaded ? loaded : refused);
        ++perKind[int(damaged.kind)][result.loaded ? 0 : 1];
        if (!problem.empty()) {
            std::printf("file %llu (%s, %s: %s): %s\n", (unsigned long long)number,
                        seed.name.c_str(), DamageKindName(damaged.kind),
                        damaged.description.c_str(), problem.c_str());
            // The copy has to be made here, because the work folder and the damaged file in it are
            // removed after the loop.
            if (!options.keep.empty()) {
                fs::create_directories(options.keep, error);
                fs::copy_file(damagedPath,
                              fs::path(options.keep) / ("damaged-" + std::to_string(number) + ".jpg"),
                              fs::copy_options::overwrite_existing, error);
            }
            status = 1;
            break;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    fs::remove_all(work, error);

    std::printf("%-24s %8s %8s\n", "damage", "loaded", "refused");
    for (int k = 0; k < kDamageKindCount; ++k)
        std::printf("%-24s %8llu %8llu\n", DamageKindName(DamageKind(k)),
                    (unsigned long long)perKind[k][0], (unsigned long long)perKind[k][1]);
    // The files are loaded, cleaned and saved in this process, as the
    // workbench does it. (A spawned child's peak cannot be read back: before
    // its exec it counts the memory of this process.)
    const double peak = PeakMiB(RUSAGE_SELF);
    std::printf("files %llu (from %llu), seeds %llu, loaded %llu, refused %llu, %.1f s, "
                "peak memory %.0f MiB\n",
                (unsigned long long)(loaded + refused), (unsigned long long)options.first,
                (unsigned long long)seedCount, (unsigned long long)loaded,
                (unsigned long long)refused, seconds, peak);
    // This can fail a run in which each file passed; a peak exactly at the limit counts as
    // reaching it.
    if (peak >= double(options.memoryLimitMiB)) {
        std::printf("peak memory reached the limit of %llu MiB\n",
                    (unsigned long long)options.memoryLimitMiB);
        status = 1;
    }
    std::printf("%s\n", status == 0 ? "no file broke a promise" : "FAILED");
    return status;
}
