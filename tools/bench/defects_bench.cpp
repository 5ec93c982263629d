// Speed of the defect maps against decoding the same photos, in one run:
//  - learning a map from 20 photos of 24 megapixels (files on disk, EXIF read,
//    decoded and searched, the map written) against decoding the 20 files;
//  - cleaning a photo with a map of 1,000 defects against decoding it.
// Usage: quenvale-defects-bench [WIDTH HEIGHT [FRAMES [PHOTO...]]]   (default 6000 4000 20)
// FRAMES 0 measures the repair alone (one photo made, nothing learned); real
// PHOTOs set the decoding rate of a photo as a camera writes it.
#include "core/clean/defect_cleaning.h"
#include "core/clean/defect_photos.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/exif_info.h"
#include "core/jpeg/picture_loading.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/synthetic_series.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The best of a few runs: the machine is shared, the best run is the one least
// disturbed. The processor time of that run (all threads) goes to *cpu.
template <typename F>
double Best(int runs, F f, double* cpu = nullptr)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds();
        f();
        const double wall = Seconds(start);
        if (wall < best) {
            best = wall;
            if (cpu)
                *cpu = CpuSeconds() - cpuStart;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace quenvale;
    const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
    const int frames = argc > 3 ? std::atoi(argv[3]) : 20;
    const bool learning = frames > 0;

    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("quenvale-defects-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "data");
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);

    std::printf("making %d photos of %d x %d ...\n", std::max(frames, 1), width, height);
    testing::SyntheticCamera camera(width, height, 1000, 424242);
    std::vector<std::filesystem::path> paths;
    std::uintmax_t bytes = 0;
    for (int f = 0; f < std::max(frames, 1); ++f) {
        const auto pixels = camera.WithDefects(camera.Scene(f), f);
        const auto jpeg = testing::WithExif(
            testing::EncodeBgrJpeg(pixels.data(), width, height, 90),
            {"Quenvale", "Bench Body", "B-24", "2026:01:01 12:00:00", 0, {}});
        paths.push_back(folder / ("frame" + std::to_string(f) + ".jpg"));
        std::ofstream(paths.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        bytes += jpeg.size();
    }
    std::printf("%.2f bytes a pixel (a camera's JPEG at quality 90 to 95: 0.3 to 0.7)\n",
                double(bytes) / (double(width) * height * std::max(frames, 1)));

    if (learning) {
        double decodeCpu = 0, learnCpu = 0;
        const double decode = Best(3, [&] {
            for (const auto& path : paths) {
                CBitmap picture;
                DecodePictureFile(path.string(), picture);
            }
        }, &decodeCpu);
        defects::LearnReport report;
        const double learn = Best(3, [&] {
            std::filesystem::remove_all(folder / "data");
            report = defects::LearnDefectMap(paths, {});
        }, &learnCpu);
        std::printf("decoding %d photos: %.3f s (processor time %.3f s)\n", frames, decode,
                    decodeCpu);
        std::printf("learning from them: %.3f s = %.2f x decoding (processor time %.3f s = %.2f x)\n"
                    "  %s\n",
                    learn, learn / decode, learnCpu, learnCpu / decodeCpu,
                    defects::LearnSummaryLine(report).c_str());
    }

    // Cleaning: a map of exactly 1,000 defects, on one decoded photo.
    defects::DefectMap map;
    map.width = width;
    map.height = height;
    for (const auto& d : camera.Defects())
        map.defects.push_back({d.x, d.y, "2026-01-01", d.kind});
    defects::Normalise(map.defects);
    CBitmap picture;
    const double decodeOne = Best(5, [&] { DecodePictureFile(paths[0].string(), picture); });
    int replaced = 0;
    const double clean = Best(50, [&] {
        replaced = defects::CleanCameraDefects(picture.Bits(), width, height, map, {});
    });
    if (learning) {
        defects::DefectLearner learner(width, height);
        const double search = Best(5, [&] { learner.AddFrame(picture.Bits(), "2026-01-01"); });
        std::printf("searching one decoded photo: %.4f s = %.2f x decoding it\n", search,
                    search / decodeOne);
    }
    std::printf("decoding one photo: %.4f s; cleaning %d defects: %.6f s = %.3f %% of decoding\n",
                decodeOne, replaced, clean, 100.0 * clean / decodeOne);
    // The same defects with footprints of 5 x 5 pixels, a demosaiced photosite's
    // blob, repaired from the ring around them.
    defects::Footprint square;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            square |= defects::FootprintBit(dx, dy);
    for (defects::Defect& d : map.defects)
        d.footprint = square;
    const double cleanFootprints = Best(20, [&] {
        replaced = defects::CleanCameraDefects(picture.Bits(), width, height, map, {});
    });
    std::printf("repairing %d footprints of 5 x 5: %.6f s = %.3f %% of decoding, %.1f x the "
                "single pixels\n",
                replaced, cleanFootprints, 100.0 * cleanFootprints / decodeOne,
                cleanFootprints / clean);
    // The same with the patterns learning keeps: each repair also fits the
    // pattern's strength and weighs it against the interpolation.
    std::vector<std::int16_t> pattern;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int r = 90 / (1 + dx * dx + dy * dy);
            pattern.insert(pattern.end(),
                           {std::int16_t(-r / 5), std::int16_t(r / 3), std::int16_t(r)});
        }
    defects::DefectMap withPatterns = map;
    for (defects::Defect& d : withPatterns.defects)
        d.pattern = pattern;
    const double cleanPatterns = Best(20, [&] {
        replaced = defects::CleanCameraDefects(picture.Bits(), width, height, withPatterns, {});
    });
    std::printf("repairing %d footprints of 5 x 5 with patterns: %.6f s = %.3f %% of decoding, "
                "%.2f x without\n",
                replaced, cleanPatterns, 100.0 * cleanPatterns / decodeOne,
                cleanPatterns / cleanFootprints);
    // Footprints as learning draws them: solid blobs of 3 x 3 to 9 x 9 whose
    // shapes differ from defect to defect, so that what is worked out per
    // shape is paid for many times.
    std::mt19937 shapes(7);
    std::vector<defects::Footprint> distinct;
    for (defects::Defect& d : map.defects) {
        const double rx = 1 + shapes() % 4, ry = 1 + shapes() % 4;
        const int cut = int(shapes() % 4);
        defects::Footprint f;
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx)
                if ((dx / rx) * (dx / rx) + (dy / ry) * (dy / ry) <= 1.3 &&
                    !(dx == (cut & 1 ? 1 : -1) * int(rx) && dy == (cut & 2 ? 1 : -1) * int(ry)))
                    f |= defects::FootprintBit(dx, dy);
        d.footprint = f | defects::FootprintBit(0, 0);
        if (std::find(distinct.begin(), distinct.end(), d.footprint) == distinct.end())
            distinct.push_back(d.footprint);
    }
    std::size_t pixels = 0;
    for (const defects::Defect& d : map.defects)
        pixels += d.footprint.count();
    const double cleanShapes = Best(20, [&] {
        replaced = defects::CleanCameraDefects(picture.Bits(), width, height, map, {});
    });
    std::printf("repairing %d footprints of %zu shapes, %.1f pixels each: %.6f s = %.3f %% of "
                "decoding\n",
                replaced, distinct.size(), double(pixels) / double(map.defects.size()),
                cleanShapes, 100.0 * cleanShapes / decodeOne);
    // Synthetic scenes are smoother than any camera's photo: theirs decode
    // faster for their size. Real photos given after FRAMES set the rate a
    // decode of this size would take.
    std::vector<double> rates;
    for (int a = 4; a < argc; ++a) {
        CBitmap real;
        const double seconds = Best(5, [&] { DecodePictureFile(argv[a], real); });
        if (real.Width() > 0 && real.Height() > 0) {
            rates.push_back(seconds / (double(real.Width()) * real.Height()));
            std::printf("  %s: %.2f ms a megapixel\n", argv[a], rates.back() * 1e9);
        }
    }
    if (!rates.empty()) {
        std::sort(rates.begin(), rates.end());
        const double realDecode = rates[rates.size() / 2] * double(width) * height;
        std::printf("a real photo of %d x %d decodes in about %.4f s (the median rate; this "
                    "one %.2f ms a megapixel): footprints of 5 x 5 %.3f %%, with patterns "
                    "%.3f %%, of %zu shapes %.3f %% of that\n",
                    width, height, realDecode, decodeOne * 1e9 / (double(width) * height),
                    100.0 * cleanFootprints / realDecode, 100.0 * cleanPatterns / realDecode,
                    distinct.size(), 100.0 * cleanShapes / realDecode);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
