// What saving with the original encoding costs and gives, photo by photo:
// the file's size against its source's, the blocks encoded again against the
// blocks the cleaning changed, the mean error of the re-encoded MCUs against
// the cleaned grid beside jpegpixi's given the same pixel list, and the time
// (user + system) of a whole quenvale-clean --keep-encoding run against the
// default run on the same file, beside jpegtran -copy all's (the floor of
// writing a file's coefficients), the runs taking turns, and the peak memory
// of the keep-encoding run against the default run's plus the file's
// coefficients once; and the save alone
// with the untouched MCUs' bits copied against libjpeg coding every MCU.
// Not a test: run it by hand, e.g.
//     build/bench/keep_encoding_bench [photo.jpg[:sensibility]]...
// Without arguments it takes every photo of the shared set at the default
// sensibility and Flow.jpg also at sensibility 40.
#include "core/clean/catalogue.h"
#include "core/clean/pixel_cleaner.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_markers.h"
#include "core/jpeg/keep_encoding.h"
#include "core/jpeg/picture_loading.h"
#include "core/jpeg/picture_saving.h"
#include "core/jpeg/picture_source.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Case {
    std::string path;
    int sensibility = quenvale::kDefaultSensibility;
};

std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool Decode(const std::string& path, CBitmap& grid)
{
    return quenvale::DecodePictureFile(path, grid) == quenvale::DecodeStatus::Ok;
}

// Seconds of a child process: its user and system time, which the other work
// on the machine disturbs less than the wall clock. peakKb: its peak resident
// memory.
double RunSeconds(const std::vector<std::string>& args, long& peakKb)
{
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    peakKb = usage.ru_maxrss;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts the timed commands from a process forked before this one holds any
// picture: a child's peak memory counts that of the process it was forked
// from, even across exec.
class Spawner {
public:
    Spawner()
    {
        if (::pipe(m_ask) != 0 || ::pipe(m_answer) != 0)
            std::abort();
        m_pid = ::fork();
        if (m_pid == 0) {
            Serve();
            ::_exit(0);
        }
    }
    ~Spawner()
    {
        ::close(m_ask[1]);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    double Run(const std::vector<std::string>& args, long& peakKb)
    {
        std::fflush(stdout);
        std::string message;
        for (const std::string& a : args)
            message += a + '\0';
        const std::uint32_t size = std::uint32_t(message.size());
        WriteAll(m_ask[1], &size, sizeof size);
        WriteAll(m_ask[1], message.data(), size);
        double seconds = 0;
        ReadAll(m_answer[0], &seconds, sizeof seconds);
        ReadAll(m_answer[0], &peakKb, sizeof peakKb);
        return seconds;
    }

private:
    static bool ReadAll(int fd, void* data, std::size_t size)
    {
        auto* at = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t n = ::read(fd, at, size);
            if (n <= 0)
                return false;
            at += n;
            size -= std::size_t(n);
        }
        return true;
    }
    static void WriteAll(int fd, const void* data, std::size_t size)
    {
        const auto* at = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd, at, size);
            if (n <= 0)
                std::abort();
            at += n;
            size -= std::size_t(n);
        }
    }
    void Serve()
    {
        ::close(m_ask[1]);
        ::close(m_answer[0]);
        std::uint32_t size = 0;
        while (ReadAll(m_ask[0], &size, sizeof size)) {
            std::string message(size, '\0');
            if (!ReadAll(m_ask[0], message.data(), size))
                break;
            std::vector<std::string> args;
            for (std::size_t from = 0; from < message.size();) {
                const std::size_t end = message.find('\0', from);
                args.push_back(message.substr(from, end - from));
                from = end + 1;
            }
            long peakKb = 0;
            const double seconds = RunSeconds(args, peakKb);
            WriteAll(m_answer[1], &seconds, sizeof seconds);
            WriteAll(m_answer[1], &peakKb, sizeof peakKb);
        }
    }

    int m_ask[2] = {-1, -1}, m_answer[2] = {-1, -1};
    pid_t m_pid = -1;
};

// The best time of each command over runs, the commands taking turns so that
// a change in the machine's load falls on all of them alike.
// peakKb: each command's largest peak memory over the runs.
std::vector<double> TimeInTurns(Spawner& spawner,
                                const std::vector<std::vector<std::string>>& commands, int runs,
                                std::vector<long>& peakKb)
{
    std::vector<double> best(commands.size(), 1e30);
    peakKb.assign(commands.size(), 0);
    for (int r = 0; r < runs; ++r)
        for (std::size_t i = 0; i < commands.size(); ++i) {
            long peak = 0;
            best[i] = std::min(best[i], spawner.Run(commands[i], peak));
            peakKb[i] = std::max(peakKb[i], peak);
        }
    return best;
}

// Mean absolute difference per channel over the pixels of the marked MCUs.
double MeanError(const CBitmap& a, const CBitmap& b, const std::vector<std::uint8_t>& inMcu,
                 int mcuW, int mcuH)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return NAN;
    const int across = (a.Width() + mcuW - 1) / mcuW;
    double sum = 0;
    std::uint64_t count = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            if (!inMcu[std::size_t(y / mcuH) * across + x / mcuW])
                continue;
            const std::size_t at = (std::size_t(y) * a.Width() + x) * 3;
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(a.Bits()[at + c]) - int(b.Bits()[at + c]));
            count += 3;
        }
    return count ? sum / double(count) : 0.0;
}

// The save alone, in this process, with the untouched MCUs' bits copied
// against libjpeg coding every MCU: the best time of each over runs taking
// turns, each after a decode that keeps the coefficients as a run does.
// Also how many MCUs the copy took as they were.
double SaveRatio(const std::vector<std::uint8_t>& bytes, const CBitmap& original,
                 const CBitmap& working, std::uint64_t& copied, std::uint64_t& total)
{
    const quenvale::JpegMarkers markers = quenvale::ReadMetadataMarkers(bytes.data(), bytes.size());
    double best[2] = {1e30, 1e30};
    for (int r = 0; r < 14; ++r) {
        const bool copy = r % 2 == 0;
        CBitmap decoded;
        quenvale::DecodedInfo info;
        quenvale::KeptCoefficientsPtr kept =
            quenvale::DecodeKeepingCoefficients(bytes.data(), bytes.size(), decoded, info);
        std::vector<std::uint8_t> out;
        const auto start = std::chrono::steady_clock::now();
        const quenvale::KeepEncodingResult result = quenvale::EncodeKeepingEncoding(
            bytes.data(), bytes.size(), original, working, markers, out, kept.get(), copy);
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best[copy] = std::min(best[copy], t);
        if (copy) {
            copied = result.stats.bitsCopied ? result.stats.mcusCopied : 0;
            total = result.stats.mcusTotal;
        }
    }
    return best[1] / best[0];
}

}  // namespace

int main(int argc, char** argv)
{
    Spawner spawner;
    std::vector<Case> cases;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        Case c;
        if (const auto colon = arg.rfind(':'); colon != std::string::npos) {
            c.sensibility = std::atoi(arg.c_str() + colon + 1);
            arg.resize(colon);
        }
        c.path = arg;
        cases.push_back(c);
    }
    if (cases.empty()) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(QUENVALE_PHOTOS))
            if (entry.path().extension() == ".jpg")
                names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            cases.push_back({name, quenvale::kDefaultSensibility});
        cases.push_back({std::string(QUENVALE_PHOTOS) + "/Flow.jpg", 40});
    }
    const fs::path work = fs::temp_directory_path() / ("keep-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const bool haveJpegpixi = std::system("command -v jpegpixi > /dev/null 2>&1") == 0;
    const bool haveJpegtran = std::system("command -v jpegtran > /dev/null 2>&1") == 0;

    std::printf("| photo | s | changed px | size keep/src | size q99/src | blocks re-enc / "
                "blocks changed | re-enc / blocks in changed MCUs | err keep | err jpegpixi | "
                "err q99 | time keep/default | jpegtran -copy all/default | "
                "save copied/libjpeg | MCUs copied | peak MB default, keep | "
                "peak keep / (default + coefficients) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Case& c : cases) {
        const std::string name = fs::path(c.path).filename().string();
        CPixelCleaner cleaner;
        if (!cleaner.LoadPhoto(c.path, CPixelCleaner::SLOT_ORIGINAL))
            continue;
        cleaner.Recover();
        const int op = quenvale::kDefaultOperation;
        quenvale::RunOperation(cleaner, op,
                               quenvale::ArgumentsFromSliders(op, c.sensibility,
                                                              quenvale::kDefaultQuality));
        const CBitmap& original = *cleaner.m_pOriginal;
        const CBitmap& working = *cleaner.m_pWorking;
        const int w = working.Width(), h = working.Height();

        const std::string keepPath = (work / ("keep-" + name)).string();
        const std::string q99Path = (work / ("q99-" + name)).string();
        quenvale::SaveResult kept, plain;
        quenvale::SaveOptions options;
        options.keepEncoding = true;
        if (!cleaner.SavePhoto(keepPath, options, kept)
            || !cleaner.SavePhoto(q99Path, quenvale::SaveOptions{}, plain))
            continue;

        // The changed pixels, the 8x8 pixel blocks holding them, and the MCUs
        // (the largest sampling factors of the file's frame header).
        int maxH = 1, maxV = 1;
        const std::vector<std::uint8_t> srcBytes = ReadAll(c.path);
        // Sampling factors from the SOF: the largest of each direction.
        for (std::size_t i = 2; i + 9 < srcBytes.size(); ++i) {
            if (srcBytes[i] == 0xFF && srcBytes[i + 1] >= 0xC0 && srcBytes[i + 1] <= 0xC2) {
                const int n = srcBytes[i + 9];
                for (int k = 0; k < n && i + 12 + 3 * k < srcBytes.size(); ++k) {
                    const int s = srcBytes[i + 11 + 3 * k];
                    maxH = std::max(maxH, s >> 4);
                    maxV = std::max(maxV, s & 15);
                }
                break;
            }
        }
        const int mw = 8 * maxH, mh = 8 * maxV;
        const int across = (w + mw - 1) / mw, down = (h + mh - 1) / mh;
        std::vector<std::uint8_t> inMcu(std::size_t(across) * down, 0);
        std::vector<std::uint8_t> in8((std::size_t(w + 7) / 8) * ((h + 7) / 8), 0);
        std::uint64_t changedPixels = 0;
        std::string pixelList;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t at = (std::size_t(y) * w + x) * 3;
                if (std::memcmp(original.Bits() + at, working.Bits() + at, 3) == 0)
                    continue;
                ++changedPixels;
                inMcu[std::size_t(y / mh) * across + x / mw] = 1;
                in8[std::size_t(y / 8) * ((w + 7) / 8) + x / 8] = 1;
                pixelList += std::to_string(x) + "," + std::to_string(y) + "\n";
            }
        const std::uint64_t blocks8 = std::count(in8.begin(), in8.end(), 1);

        CBitmap keepGrid, q99Grid, pixiGrid;
        Decode(keepPath, keepGrid);
        Decode(q99Path, q99Grid);
        double pixiError = NAN;
        if (haveJpegpixi && changedPixels > 0) {
            const std::string listPath = (work / "pixels.txt").string();
            std::ofstream(listPath) << pixelList;
            const std::string pixiPath = (work / ("pixi-" + name)).string();
            const std::string command = "jpegpixi -f '" + listPath + "' '" + c.path + "' '"
                                        + pixiPath + "' > /dev/null 2>&1";
            if (std::system(command.c_str()) == 0 && Decode(pixiPath, pixiGrid))
                pixiError = MeanError(pixiGrid, working, inMcu, mw, mh);
        }
        const double keepError =
            kept.keptEncoding ? MeanError(keepGrid, working, inMcu, mw, mh) : NAN;
        const double q99Error = MeanError(q99Grid, working, inMcu, mw, mh);

        const std::string s = std::to_string(c.sensibility);
        std::vector<std::vector<std::string>> commands = {
            {QUENVALE_CLEAN, "-s", s, c.path, q99Path},
            {QUENVALE_CLEAN, "-s", s, "--keep-encoding", c.path, keepPath}};
        // The floor of writing a file's coefficients: a lossless copy of it.
        if (haveJpegtran)
            commands.push_back({"jpegtran", "-copy", "all", "-outfile",
                                (work / ("copy-" + name)).string(), c.path});
        std::vector<long> peakKb;
        const std::vector<double> times = TimeInTurns(spawner, commands, 7, peakKb);
        // The memory a keep-encoding run may take: the default run's and the
        // file's coefficients once (two bytes each).
        const double coefficientsKb = double(kept.stats.blocksTotal) * 128.0 / 1024.0;
        const double memoryRatio = double(peakKb[1]) / (double(peakKb[0]) + coefficientsKb);
        const double tDefault = times[0], tKeep = times[1];
        const double tCopy = haveJpegtran ? times[2] : NAN;

        std::uint64_t mcusCopied = 0, mcusTotal = 0;
        const double saveRatio = SaveRatio(srcBytes, original, working, mcusCopied, mcusTotal);

        const double srcSize = double(fs::file_size(c.path));
        std::printf("| %s | %d | %llu | %s | %.3f | %llu / %llu = %.2f | %llu / %llu | %s | %s | "
                    "%.2f | %.2f | %.2f | %.2f | %llu / %llu | %.1f, %.1f | %.2f |\n",
                    name.c_str(), c.sensibility, (unsigned long long)changedPixels,
                    kept.keptEncoding
                        ? (std::to_string(double(fs::file_size(keepPath)) / srcSize)).c_str()
                        : "refused",
                    double(fs::file_size(q99Path)) / srcSize,
                    (unsigned long long)kept.stats.blocksReencoded, (unsigned long long)blocks8,
                    blocks8 ? double(kept.stats.blocksReencoded) / double(blocks8) : 0.0,
                    (unsigned long long)kept.stats.blocksReencoded,
                    (unsigned long long)kept.stats.blocksInChangedMcus,
                    std::isnan(keepError) ? "-" : std::to_string(keepError).substr(0, 5).c_str(),
                    std::isnan(pixiError) ? "-" : std::to_string(pixiError).substr(0, 5).c_str(),
                    q99Error, tKeep / tDefault, tCopy / tDefault, saveRatio,
                    (unsigned long long)mcusCopied, (unsigned long long)mcusTotal,
                    double(peakKb[0]) / 1024.0, double(peakKb[1]) / 1024.0, memoryRatio);
        std::fflush(stdout);
    }
    fs::remove_all(work);
    return 0;
}
