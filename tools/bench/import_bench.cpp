// Speed of quenvale-import, in one run, against what a person would do instead:
//  - without maps: the import of N photos against `cp` of the same files plus
//    reading the copies back once (a copy checked by hand), and the same
//    flushed to the disk, as the import does before it ends;
//  - with a map for their camera: the import, which cleans every photo
//    keeping its encoding, against one `quenvale-clean -o defects
//    --keep-encoding` run per photo, one after the other; and the import on
//    one thread, to show what the second core brings.
// Every run reads its sources from the page cache, unless --cold: then the
// page cache is emptied before each run (root only), so the sources come
// from the disk as from a card, which no cache holds when it is put in.
// Usage: quenvale-import-bench [--copies-only] [--cold] [--against PROGRAM]
//                              [COUNT [WIDTH HEIGHT]]
//        (default 12 6000 4000; --copies-only leaves out the runs with a map;
//        --against also times PROGRAM, the quenvale-import of another build,
//        in the same run)
#include "core/clean/camera_identity.h"
#include "core/clean/defect_map.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/test_files.h"
#include "core/testing/write_fault_tools.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Timing {
    double wall = 0;  // seconds, the best of the runs
    double cpu = 0;   // the children's user and system time in that run
};

double ChildrenCpu()
{
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// The best of a few runs, each after prepare: the machine is shared, and the
// best run is the one least disturbed.
Timing Timed(const std::string& command, const std::string& prepare = "true", int runs = 3)
{
    Timing best;
    for (int i = 0; i < runs; ++i) {
        Run(prepare);
        const double cpu = ChildrenCpu();
        const auto start = Clock::now();
        Run(command);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        if (i == 0 || wall < best.wall)
            best = {wall, ChildrenCpu() - cpu};
    }
    return best;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

int main(int argc, char** argv)
{
    bool copiesOnly = false;
    bool cold = false;
    std::string against;
    while (argc > 1 && std::string(argv[1]).starts_with("--")) {
        const std::string option = argv[1];
        if (option == "--copies-only") {
            copiesOnly = true;
        } else if (option == "--cold") {
            if (::geteuid() != 0) {
                std::fprintf(stderr, "--cold empties the page cache: run it as root\n");
                return 2;
            }
            cold = true;
        } else if (option == "--against" && argc > 2) {
            against = argv[2];
            --argc;
            ++argv;
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
        --argc;
        ++argv;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 12;
    const int width = argc > 3 ? std::atoi(argv[2]) : 6000;
    const int height = argc > 3 ? std::atoi(argv[3]) : 4000;
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const std::string import = Quoted(bin / "quenvale-import");
    const std::string other = against.empty() ? "" : Quoted(fs::absolute(against));
    const std::string clean = Quoted(bin / "quenvale-clean");

    quenvale::testing::TempFolder work;
    const fs::path card = work.Path() / "card/DCIM/100BENCH";
    fs::create_directories(card);
    ::setenv("XDG_DATA_HOME", (work.Path() / "data").c_str(), 1);

    // N photos of one camera: the same picture, each with its own time, so
    // that every file has bytes of its own.
    const std::vector<std::uint8_t> picture =
        quenvale::testing::ReadBytes(quenvale::fault_testing::MadePhoto(width, height));
    std::uint64_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        char date[32];
        std::snprintf(date, sizeof date, "2026:04:01 08:%02d:%02d", i / 60 % 60, i % 60);
        const auto photo = quenvale::testing::WithExif(
            picture, {"Bench", "Body", "B-1", date, 0, {}});
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
        quenvale::testing::WriteBytes((card / name).string(), photo);
        bytes += photo.size();
    }
    Run("cat " + Quoted(card) + "/* >/dev/null");
    std::printf("%d photos of %d x %d (%.1f MB in all%s); wall time best of 3, CPU of that run\n",
                count, width, height, bytes / 1e6,
                cold ? ", read from the disk: the page cache emptied before each run" : "");

    const fs::path out = work.Path() / "out";
    const std::string fresh =
        "rm -rf " + Quoted(out) + (cold ? " && sync && echo 3 > /proc/sys/vm/drop_caches" : "");
    const Timing copy = Timed("cp -r " + Quoted(card) + " " + Quoted(out) + " && cat " +
                              Quoted(out) + "/* >/dev/null", fresh);
    // The import flushes what it wrote before it says it is done; so does this one.
    const Timing copySynced = Timed("cp -r " + Quoted(card) + " " + Quoted(out) + " && cat " +
                                    Quoted(out) + "/* >/dev/null && sync -f " + Quoted(out),
                                    fresh);
    const Timing plain =
        Timed(import + " --no-clean " + Quoted(card) + " " + Quoted(out) + " >/dev/null", fresh);
    const auto line = [](const char* what, const Timing& t, const Timing& base,
                         const char* baseName) {
        std::printf("%-44s %6.2f s %5.2fx   CPU %6.2f s %5.2fx   (of %s)\n", what, t.wall,
                    t.wall / base.wall, t.cpu, base.cpu > 0 ? t.cpu / base.cpu : 0.0, baseName);
    };
    line("cp + reading the copies back", copy, copy, "cp");
    line("cp + reading back + flushing to the disk", copySynced, copy, "cp");
    line("quenvale-import --no-clean", plain, copy, "cp");
    line("quenvale-import --no-clean", plain, copySynced, "cp flushed");
    if (!other.empty()) {
        const Timing plainOther = Timed(
            other + " --no-clean " + Quoted(card) + " " + Quoted(out) + " >/dev/null", fresh);
        line("--against: quenvale-import --no-clean", plainOther, copy, "cp");
        line("--against: quenvale-import --no-clean", plainOther, copySynced, "cp flushed");
    }
    if (copiesOnly)
        return 0;

    // A map of 200 defects for the camera.
    quenvale::defects::DefectMap map;
    map.camera = {"Bench", "Body", "B-1"};
    map.width = width;
    map.height = height;
    map.photos = 20;
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i)
        map.defects.push_back({int(random() % unsigned(width)), int(random() % unsigned(height)),
                               "2026-04-01", quenvale::defects::DefectKind::Hot, {}});
    quenvale::defects::Normalise(map.defects);
    const fs::path mapPath = quenvale::defects::CameraMapPath(map.camera);
    fs::create_directories(mapPath.parent_path());
    if (const quenvale::Outcome written = quenvale::defects::WriteDefectMap(mapPath, map);
        !written) {
        std::fprintf(stderr, "%s\n", written.Text().c_str());
        return 1;
    }
    std::string loop;
    for (const auto& entry : fs::directory_iterator(card))
        loop += clean + " -o defects --keep-encoding " + Quoted(entry.path()) + " " +
                Quoted(out / entry.path().filename()) + " >/dev/null && ";
    loop += "true";
    const std::string freshFolder = fresh + " && mkdir " + Quoted(out);
    const Timing oneByOne = Timed(loop, freshFolder);
    const Timing cleaned =
        Timed(import + " " + Quoted(card) + " " + Quoted(out) + " >/dev/null", fresh);
    // The same on one core: what the import's own threads bring.
    const Timing oneCore = Timed("taskset -c 0 " + import + " " + Quoted(card) + " " +
                                 Quoted(out) + " >/dev/null", fresh);
    const Timing loopOneCore = Timed("taskset -c 0 sh -c " + Quoted(loop), freshFolder);

    line("quenvale-clean --keep-encoding, one by one", oneByOne, oneByOne, "one by one");
    line("quenvale-import, every photo cleaned", cleaned, oneByOne, "one by one");
    line("one by one, on one core", loopOneCore, loopOneCore, "one by one, one core");
    line("quenvale-import cleaning, on one core", oneCore, loopOneCore, "one by one, one core");
    if (!other.empty()) {
        const Timing cleanedOther =
            Timed(other + " " + Quoted(card) + " " + Quoted(out) + " >/dev/null", fresh);
        const Timing oneCoreOther = Timed("taskset -c 0 " + other + " " + Quoted(card) + " " +
                                          Quoted(out) + " >/dev/null", fresh);
        line("--against: quenvale-import, every photo cleaned", cleanedOther, oneByOne,
             "one by one");
        line("--against: cleaning, on one core", oneCoreOther, loopOneCore,
             "one by one, one core");
    }
    return 0;
}
