// Megapixels per second of the catalogue's operations (fast and literal), of decoding
// and encoding the benchmark photo, and of the baselines they are judged by:
// a memcpy of the grid, and djpeg and cjpeg on the same data. A summary of the
// ratios follows the usual table.
#include "core/clean/catalogue.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_writer.h"
#include "core/jpeg/picture_loading.h"
#include "core/testing/reference_operations.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kPhoto = QUENVALE_PHOTOS "/Flow.jpg";
constexpr int kStrictness = 19;       // sensibility slider at 80
constexpr int kEdgeStrictness = 10;   // quality slider at 10

// PreparePhoto fills this once and the benchmarks then read it. ok turns true last, so a
// preparation that stopped halfway leaves it false, though folder may already be set and need
// removing.
struct Photo {
    CBitmap grid;
    std::filesystem::path folder;  // temporary, for the encoders' files
    std::string ppm;               // the grid as a PPM file, for cjpeg
    bool ok = false;
};

Photo& ThePhoto()
{
    // Built on the first call and kept until the program ends, so references to it or its members
    // may be held by the registered benchmarks.
    static Photo photo;
    return photo;
}

double Megapixels()
{
    // The cast comes before the multiplication, so the product is formed in double and cannot
    // overflow int. A grid of 4000 by 3000 gives 12.0.
    const CBitmap& g = ThePhoto().grid;
    return double(g.Width()) * g.Height() / 1e6;
}

void SetRate(benchmark::State& state)
{
    // The library multiplies this value by the iterations and divides by the measured time: 12
    // megapixels, 10 iterations and 0.5 s give 240 MP/s. That time is processor time, or the
    // manual time where a benchmark asks for it.
    state.counters["MP/s"] =
        benchmark::Counter(Megapixels(), benchmark::Counter::kIsIterationInvariantRate);
}

bool Ready(benchmark::State& state)
{
    if (ThePhoto().ok)
        return true;
    // The caller must return at once on false, before its timing loop, since there is no grid to
    // work on.
    state.SkipWithError(("cannot load " + kPhoto).c_str());
    return false;
}

using OperationFn = int (*)(std::uint8_t*, int, int, const ProgressCallback&);

// These three templates take the reference function as a compile-time argument, so each instance
// is a plain function that fits OperationFn, whatever the wrapped function's own parameters are.
// This one suits operations that take a single strictness.
template <auto Fn>
int Counting(std::uint8_t* b, int w, int h, const ProgressCallback& p)
{
    return Fn(b, w, h, kStrictness, p);
}
template <auto Fn>
int Purple(std::uint8_t* b, int w, int h, const ProgressCallback& p)
{
    return Fn(b, w, h, kStrictness, kEdgeStrictness, p);
}
template <auto Fn>
int Median(std::uint8_t* b, int w, int h, const ProgressCallback& p)
{
    // The filter's call yields no count here, so 0 is returned to fit the common signature and
    // shows up as the literal run's "found" figure.
    Fn(b, w, h, p);
    return 0;
}

namespace r = quenvale::reference;

// The literal twins, keyed by the catalogue's short names, with the name each
// is reported under and how many times faster the catalogue's kernel must be.
struct LiteralTwin {
    // Must equal the catalogue's short name character for character; a twin without a match is
    // left out of the benchmarks and the summary.
    const char* shortName;
    const char* name;
    OperationFn literal;
    double target;
};
const LiteralTwin kLiteralTwins[] = {
    {"bad", "CleanBadPixels", Counting<r::CleanBadPixels>, 8},
    {"hot", "CleanHotPixels", Counting<r::CleanHotPixels>, 6},
    {"dark", "CleanDarkPixels", Counting<r::CleanDarkPixels>, 8},
    {"purple", "CleanPurpleFringing", Purple<r::CleanPurpleFringing>, 8},
    {"median3x3", "MedianFilter3x3", Median<r::MedianFilter3x3>, 40},
    {"median1x5", "MedianFilter1x5", Median<r::MedianFilter1x5>, 15},
    {"median1x3", "MedianFilter1x3", Median<r::MedianFilter1x3>, 8},
};

struct Operation {
    const char* name;
    quenvale::OperationKernel fast;  // the catalogue's kernel
    OperationFn literal;
    double target;
};

// Every catalogue operation that has a literal twin; the defects operation has
// a bench program of its own (defects/tools).
const std::vector<Operation>& Operations()
{
    // Built once and constant afterwards. The lambdas registered in main keep references to its
    // elements, so the vector must not be changed or rebuilt. The order of the rows follows the
    // catalogue, not the table of twins.
    static const std::vector<Operation> operations = [] {
        std::vector<Operation> list;
        for (const quenvale::OperationInfo& entry : quenvale::kOperations)
            for (const LiteralTwin& twin : kLiteralTwins)
                if (std::string(twin.shortName) == entry.shortName)
                    list.push_back({twin.name, entry.kernel, twin.literal, twin.target});
        return list;
    }();
    return operations;
}

// The fast results, kept to check the literal runs against them.
std::map<std::string, std::vector<std::uint8_t>>& FastResults()
{
    // Keyed by the operation's reported name. It holds what the fast runs left behind, so it is
    // empty until one has run.
    static std::map<std::string, std::vector<std::uint8_t>> results;
    return results;
}

void BM_Memcpy(benchmark::State& state)
{
    if (!Ready(state))
        return;
    const CBitmap& g = ThePhoto().grid;
    std::vector<std::uint8_t> block(g.ByteCount());
    for (auto _ : state) {
        std::memcpy(block.data(), g.Bits(), block.size());
        // Makes the compiler assume that memory is observed here, so that it cannot drop copies
        // whose result nothing reads.
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

// Times one form of an operation on the shared grid. The fast form stores its result and the
// literal form compares its own with that, so the fast one has to run first for the check to
// happen.
void RunOperation(benchmark::State& state, const Operation& op, bool literal)
{
    if (!Ready(state))
        return;
    const CBitmap& g = ThePhoto().grid;
    std::vector<std::uint8_t> block(g.ByteCount());
    int found = 0;
    int rows = 0;
    // Both forms get the same callback, so each bears the cost of reporting progress.
    const ProgressCallback progress = [&](float) { ++rows; };
    for (auto _ : state) {
        // The operations work in place, so each iteration needs the untouched picture again;
        // without the copy, later iterations would treat an already treated grid. Pausing keeps
        // the copy out of the figure.
        state.PauseTiming();
        std::memcpy(block.data(), g.Bits(), block.size());
        state.ResumeTiming();
        found = literal ? op.literal(block.data(), g.Width(), g.Height(), progress)
                        : op.fast(block.data(), g.Width(), g.Height(),
                                  {kStrictness, kEdgeStrictness, nullptr}, progress);
        benchmark::ClobberMemory();
    }
    SetRate(state);
    state.counters["found"] = found;
    if (!literal) {
        // The block holds the last iteration's output. The library may call this function several
        // times while it settles the iteration count, and each call replaces the entry.
        FastResults()[op.name] = block;
    } else {
        // If no fast result is stored, for instance because a filter chose only the literal run,
        // the comparison is left out and the run still counts.
        auto fast = FastResults().find(op.name);
        if (fast != FastResults().end() && fast->second != block)
            state.SkipWithError("the fast form's result differs from the literal one");
    }
}

void BM_Decode(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state) {
        // A new bitmap for each iteration, so creating and destroying it is part of the decoding
        // time.
        CBitmap grid;
        if (quenvale::DecodePictureFile(kPhoto, grid) != quenvale::DecodeStatus::Ok)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(grid.Bits());
    }
    SetRate(state);
}

void BM_Encode(benchmark::State& state)
{
    if (!Ready(state))
        return;
    // Each iteration writes the same path in the temporary folder, which goes away with the folder
    // at the end of main.
    const std::string out = (ThePhoto().folder / "written.jpg").string();
    for (auto _ : state) {
        // Quality 99 matches the cjpeg command registered in main; change both together or the
        // ratio compares different work.
        const quenvale::Outcome written = CJpegWriter::WriteJpegFile(ThePhoto().grid, 99, out);
        if (!written)
            state.SkipWithError(written.Text().c_str());
    }
    SetRate(state);
}

double ChildrenCpuSeconds()
{
    // Counts only children that have ended and been waited for, as a running total of user and
    // system time. A caller therefore needs the difference of two readings.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A command-line tool is timed by the processor time of the child processes,
// as the operations are timed by that of this process, so that other load on
// the machine shifts neither side.
void RunCommand(benchmark::State& state, const std::string& command)
{
    if (!Ready(state))
        return;
    for (auto _ : state) {
        const double before = ChildrenCpuSeconds();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError(("failed: " + command).c_str());
        // std::system has waited for the shell by now, so the total includes the command: 3.00 s
        // before and 3.20 s after give 0.20 s. The figure is used only because these benchmarks
        // are registered with UseManualTime.
        state.SetIterationTime(ChildrenCpuSeconds() - before);
    }
    SetRate(state);
}

bool PreparePhoto()
{
    Photo& photo = ThePhoto();
    if (quenvale::DecodePictureFile(kPhoto, photo.grid) != quenvale::DecodeStatus::Ok)
        return false;
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/quenvale_bench_XXXXXX";
    if (!mkdtemp(folder))
        return false;
    // Set as soon as the folder exists, so that main removes it even if a later step fails.
    photo.folder = folder;
    photo.ppm = (photo.folder / "flow.ppm").string();
    std::FILE* file = std::fopen(photo.ppm.c_str(), "wb");
    if (!file)
        return false;
    const int w = photo.grid.Width(), h = photo.grid.Height();
    std::fprintf(file, "P6\n%d %d\n255\n", w, h);
    std::vector<std::uint8_t> rgb(3 * std::size_t(w));
    for (int y = 0; y < h; ++y) {
        // Rows lie one after another without padding, three bytes a pixel: at a width of 100, row
        // 2 starts at byte 600. The size_t factor keeps the offset from being computed in int.
        const std::uint8_t* bgr = photo.grid.Bits() + 3 * std::size_t(w) * y;
        for (int x = 0; x < w; ++x) {
            // The grid stores blue first and PPM wants red first, so the outer bytes change
            // places: 10, 20, 30 becomes 30, 20, 10.
            rgb[3 * x] = bgr[3 * x + 2];
            rgb[3 * x + 1] = bgr[3 * x + 1];
            rgb[3 * x + 2] = bgr[3 * x];
        }
        std::fwrite(rgb.data(), 1, rgb.size(), file);
    }
    // Closing writes out what is still buffered, so ok has to wait for its result.
    photo.ok = std::fclose(file) == 0;
    return photo.ok;
}

// The usual console table, then the figures side by side.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto rate = run.counters.find("MP/s");
            // Keyed by the function name alone, such as "Fast/CleanBadPixels", because the full
            // run name also carries suffixes for settings like the minimum time. Failed runs are
            // not stored, and a later run of the same name replaces the earlier one.
            if (!run.error_occurred && rate != run.counters.end())
                m_rates[run.run_name.function_name] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double copy = Rate("Memcpy");
        Print("\nMegapixels per second on %s (%.1f MP), single thread\n", kPhoto.c_str(),
              Megapixels());
        Print("%-22s %10s %10s %9s %7s %7s %11s\n", "operation", "fast", "literal", "ratio",
              "target", "met", "of memcpy");
        for (const Operation& op : Operations()) {
            const double fast = Rate(std::string("Fast/") + op.name);
            const double literal = Rate(std::string("Literal/") + op.name);
            // With 400 MP/s fast and 50 literal the ratio is 8.0, which meets a target of 8.
            // Without a literal rate the ratio is 0 and the "met" column shows "?" instead of a
            // verdict.
            const double ratio = literal > 0 ? fast / literal : 0;
            Print("%-22s %10.1f %10.2f %8.1fx %6.0fx %7s %10.4f\n", op.name, fast, literal,
                  ratio, op.target, literal > 0 ? (ratio >= op.target ? "yes" : "NO") : "?",
                  copy > 0 ? fast / copy : 0);
        }
        Pair("decode", "DecodePictureFile", Rate("Decode"), "djpeg", Rate("Djpeg"), copy);
        Pair("encode q99", "WriteJpegFile", Rate("Encode"), "cjpeg", Rate("Cjpeg"), copy);
        Print("%-22s %10.1f\n", "memcpy of the grid", copy);
        GetOutputStream().flush();
    }

private:
    double Rate(const std::string& name) const
    {
        auto it = m_rates.find(name);
        // A benchmark that was filtered out or failed reads as 0, which the callers test for
        // before dividing.
        return it == m_rates.end() ? 0 : it->second;
    }
    // printf-style text into the reporter's own stream, so that it keeps its place.
    template <typename... Args>
    void Print(const char* format, Args... args)
    {
        // snprintf cuts a longer line to fit and still terminates it, so widen this if the columns
        // grow.
        char line[256];
        std::snprintf(line, sizeof line, format, args...);
        GetOutputStream() << line;
    }
    void Pair(const char* what, const char* ours, double ourRate, const char* tool,
              double toolRate, double copy)
    {
        Print("%-10s %-19s %8.1f   %-6s %8.1f   ratio %.2f   of memcpy %.4f\n", what, ours,
              ourRate, tool, toolRate, toolRate > 0 ? ourRate / toolRate : 0,
              copy > 0 ? ourRate / copy : 0);
    }

    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv, so whatever is left is unknown and ends the
    // program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // A failure does not stop the program: Ready then marks each benchmark as failed, and the
    // summary shows zeros.
    if (!PreparePhoto())
        std::fprintf(stderr, "cannot prepare %s\n", kPhoto.c_str());

    // Processor time throughout (see RunCommand for the tools).
    benchmark::RegisterBenchmark("Memcpy", BM_Memcpy)->Unit(benchmark::kMillisecond);
    // Each fast form right beside its literal form, so that both meet the same
    // load on the machine.
    for (const Operation& op : Operations()) {
        // op refers to an element of the static vector in Operations, so the captured reference
        // stays valid when the benchmarks run later. Registration order is also the running order,
        // which puts the fast result in place before the literal run checks it.
        benchmark::RegisterBenchmark((std::string("Fast/") + op.name).c_str(),
                                     [&op](benchmark::State& s) { RunOperation(s, op, false); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Literal/") + op.name).c_str(),
                                     [&op](benchmark::State& s) { RunOperation(s, op, true); })
            // Seconds a run: a few runs each, one for the slowest.
            ->MinTime(2.0)
            ->Unit(benchmark::kMillisecond);
    }
    const Photo& photo = ThePhoto();
    benchmark::RegisterBenchmark("Decode", BM_Decode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Djpeg", [&](benchmark::State& s) {
        RunCommand(s, "djpeg -outfile /dev/null '" + kPhoto + "'");
    })->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Encode", BM_Encode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Cjpeg", [&](benchmark::State& s) {
        RunCommand(s, "cjpeg -quality 99 -outfile '" + (photo.folder / "cjpeg.jpg").string()
                          + "' '" + photo.ppm + "'");
    })->UseManualTime()->Unit(benchmark::kMillisecond);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The path is empty if decoding or creating the folder failed, and then there is nothing to
    // remove.
    if (!photo.folder.empty()) {
        // Passing an error code selects the overload that reports failures there instead of
        // throwing, so leftover files do not turn a finished run into a crash.
        std::error_code ignored;
        std::filesystem::remove_all(photo.folder, ignored);
    }
    return 0;
}
