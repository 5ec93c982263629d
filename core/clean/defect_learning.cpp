#include "core/clean/defect_learning.h"

#include "core/base/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quenvale::defects {
namespace {

// A pixel stands out when it passes all eight neighbours of its channel by more
// than kBaseThreshold plus half their spread. JPEG noise of a quality-90 file
// stays far below the base; texture raises the bar with its own contrast.
constexpr int kBaseThreshold = 16;
// It could have shown when there was this much room beyond the bar: a defect
// weaker than that would be lost in the clipping anyway.
constexpr int kRoom = 12;
// A faint defect (a stuck blue pixel under JPEG's halved colour resolution
// moves its pixel by a dozen levels) rarely clears that bar, but it passes a low
// one in most photos at the same place, which chance and texture never do.
constexpr int kFaintThreshold = 6;

// The flags of one byte; StandOutRow's vector form computes exactly this.
inline std::uint8_t StandOutByte(const std::uint8_t* up, const std::uint8_t* mid,
                                 const std::uint8_t* down, int i)
{
    auto avg = [](int x, int y) { return (x + y + 1) >> 1; };
    const int ring[8] = {up[i - 6],  up[i],       up[i + 6],  mid[i - 6],
                         mid[i + 6], down[i - 6], down[i],    down[i + 6]};
    const int high = *std::max_element(ring, ring + 8);
    const int low = *std::min_element(ring, ring + 8);
    // The ring's mean, rounded as the vector units round it.
    const int mean = avg(avg(avg(ring[0], ring[1]), avg(ring[2], ring[3])),
                         avg(avg(ring[4], ring[5]), avg(ring[6], ring[7])));
    const int half = (high - low) >> 1;
    const int bar = kBaseThreshold + half;
    const int faintBar = kFaintThreshold + half;
    const int v = mid[i];
    auto sat = [](int x) { return std::min(x, 255); };
    return std::uint8_t((v > sat(high + bar) ? kStandsOutBright : 0) |
                        (low > sat(v + bar) ? kStandsOutDark : 0) |
                        (v > sat(mean + faintBar) || mean > sat(v + faintBar) ? kStandsOutFaintly
                                                                               : 0) |
                        (high + bar + kRoom < 255 ? kCouldShowBright : 0) |
                        (low >= bar + kRoom ? kCouldShowDark : 0));
}

#if defined(__SSE2__)
// Sixteen bytes at once: unsigned saturating byte arithmetic does every step.
inline __m128i StandOut16(const std::uint8_t* up, const std::uint8_t* mid,
                          const std::uint8_t* down, int i)
{
    auto load = [](const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const __m128i r0 = load(up + i - 6), r1 = load(up + i), r2 = load(up + i + 6);
    const __m128i r3 = load(mid + i - 6), r4 = load(mid + i + 6);
    const __m128i r5 = load(down + i - 6), r6 = load(down + i), r7 = load(down + i + 6);
    const __m128i v = load(mid + i);
    const __m128i high = _mm_max_epu8(_mm_max_epu8(_mm_max_epu8(r0, r1), _mm_max_epu8(r2, r3)),
                                      _mm_max_epu8(_mm_max_epu8(r4, r5), _mm_max_epu8(r6, r7)));
    const __m128i low = _mm_min_epu8(_mm_min_epu8(_mm_min_epu8(r0, r1), _mm_min_epu8(r2, r3)),
                                     _mm_min_epu8(_mm_min_epu8(r4, r5), _mm_min_epu8(r6, r7)));
    const __m128i mean =
        _mm_avg_epu8(_mm_avg_epu8(_mm_avg_epu8(r0, r1), _mm_avg_epu8(r2, r3)),
                     _mm_avg_epu8(_mm_avg_epu8(r4, r5), _mm_avg_epu8(r6, r7)));
    const __m128i half =
        _mm_and_si128(_mm_srli_epi16(_mm_subs_epu8(high, low), 1), _mm_set1_epi8(0x7f));
    const __m128i bar = _mm_adds_epu8(half, _mm_set1_epi8(kBaseThreshold));
    const __m128i faintBar = _mm_adds_epu8(half, _mm_set1_epi8(kFaintThreshold));
    const __m128i zero = _mm_setzero_si128();
    // a > b for unsigned bytes: the saturated difference is not zero.
    auto above = [&](__m128i a, __m128i b) {
        return _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(a, b), zero), _mm_set1_epi8(-1));
    };
    const __m128i bright = above(v, _mm_adds_epu8(high, bar));
    const __m128i dark = above(low, _mm_adds_epu8(v, bar));
    const __m128i faint = _mm_or_si128(above(v, _mm_adds_epu8(mean, faintBar)),
                                       above(mean, _mm_adds_epu8(v, faintBar)));
    const __m128i roomy = _mm_adds_epu8(_mm_adds_epu8(high, bar), _mm_set1_epi8(kRoom));
    const __m128i canBright =
        _mm_andnot_si128(_mm_cmpeq_epi8(roomy, _mm_set1_epi8(-1)), _mm_set1_epi8(-1));
    const __m128i canDark = _mm_cmpeq_epi8(
        _mm_subs_epu8(_mm_adds_epu8(bar, _mm_set1_epi8(kRoom)), low), zero);
    return _mm_or_si128(
        _mm_or_si128(_mm_and_si128(bright, _mm_set1_epi8(kStandsOutBright)),
                     _mm_and_si128(dark, _mm_set1_epi8(kStandsOutDark))),
        _mm_or_si128(_mm_and_si128(faint, _mm_set1_epi8(kStandsOutFaintly)),
                     _mm_or_si128(_mm_and_si128(canBright, _mm_set1_epi8(kCouldShowBright)),
                                  _mm_and_si128(canDark, _mm_set1_epi8(kCouldShowDark)))));
}
#endif
#if defined(__x86_64__)
// The same, 32 bytes at once, on processors that have AVX2.
__attribute__((target("avx2"))) inline __m256i Load32(const std::uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// a > b for unsigned bytes: the saturated difference is not zero.
__attribute__((target("avx2"))) inline __m256i Above32(__m256i a, __m256i b)
{
    const __m256i same = _mm256_cmpeq_epi8(_mm256_subs_epu8(a, b), _mm256_setzero_si256());
    return _mm256_andnot_si256(same, _mm256_set1_epi8(-1));
}

__attribute__((target("avx2"))) inline __m256i Bytes32(int value)
{
    return _mm256_set1_epi8(char(value));
}

__attribute__((target("avx2"))) inline __m256i StandOut32(const std::uint8_t* up,
                                                          const std::uint8_t* mid,
                                                          const std::uint8_t* down, int i)
{
    const __m256i r0 = Load32(up + i - 6), r1 = Load32(up + i), r2 = Load32(up + i + 6);
    const __m256i r3 = Load32(mid + i - 6), r4 = Load32(mid + i + 6);
    const __m256i r5 = Load32(down + i - 6), r6 = Load32(down + i), r7 = Load32(down + i + 6);
    const __m256i v = Load32(mid + i);
    const __m256i high =
        _mm256_max_epu8(_mm256_max_epu8(_mm256_max_epu8(r0, r1), _mm256_max_epu8(r2, r3)),
                        _mm256_max_epu8(_mm256_max_epu8(r4, r5), _mm256_max_epu8(r6, r7)));
    const __m256i low =
        _mm256_min_epu8(_mm256_min_epu8(_mm256_min_epu8(r0, r1), _mm256_min_epu8(r2, r3)),
                        _mm256_min_epu8(_mm256_min_epu8(r4, r5), _mm256_min_epu8(r6, r7)));
    const __m256i mean =
        _mm256_avg_epu8(_mm256_avg_epu8(_mm256_avg_epu8(r0, r1), _mm256_avg_epu8(r2, r3)),
                        _mm256_avg_epu8(_mm256_avg_epu8(r4, r5), _mm256_avg_epu8(r6, r7)));
    const __m256i half =
        _mm256_and_si256(_mm256_srli_epi16(_mm256_subs_epu8(high, low), 1), Bytes32(0x7f));
    const __m256i bar = _mm256_adds_epu8(half, Bytes32(kBaseThreshold));
    const __m256i faintBar = _mm256_adds_epu8(half, Bytes32(kFaintThreshold));
    const __m256i bright = Above32(v, _mm256_adds_epu8(high, bar));
    const __m256i dark = Above32(low, _mm256_adds_epu8(v, bar));
    const __m256i faint = _mm256_or_si256(Above32(v, _mm256_adds_epu8(mean, faintBar)),
                                          Above32(mean, _mm256_adds_epu8(v, faintBar)));
    const __m256i roomy = _mm256_adds_epu8(_mm256_adds_epu8(high, bar), Bytes32(kRoom));
    const __m256i canBright = _mm256_andnot_si256(_mm256_cmpeq_epi8(roomy, Bytes32(255)),
                                                  Bytes32(255));
    const __m256i canDark = _mm256_cmpeq_epi8(
        _mm256_subs_epu8(_mm256_adds_epu8(bar, Bytes32(kRoom)), low), _mm256_setzero_si256());
    const __m256i hits =
        _mm256_or_si256(_mm256_and_si256(bright, Bytes32(kStandsOutBright)),
                        _mm256_or_si256(_mm256_and_si256(dark, Bytes32(kStandsOutDark)),
                                        _mm256_and_si256(faint, Bytes32(kStandsOutFaintly))));
    const __m256i room =
        _mm256_or_si256(_mm256_and_si256(canBright, Bytes32(kCouldShowBright)),
                        _mm256_and_si256(canDark, Bytes32(kCouldShowDark)));
    return _mm256_or_si256(hits, room);
}
#endif

#if defined(__x86_64__)
bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Fills flags from byte 6 on in steps of 32; returns where it stopped.
__attribute__((target("avx2"))) int StandOutRowAvx2(const std::uint8_t* up,
                                                    const std::uint8_t* mid,
                                                    const std::uint8_t* down, int n,
                                                    std::uint8_t* flags)
{
    int i = 6;
    for (; i + 32 <= n - 6; i += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(flags + i), StandOut32(up, mid, down, i));
    return i;
}
#endif

// Counts, for pixels x0 .. x1 - 1 of a row of flags, the photos in which a
// defect could not have shown, either way. A plain loop over the pixels, for
// the vectoriser.
__attribute__((target_clones("avx2", "default"))) void CountHidden(
    const std::uint8_t* f, int x0, int x1, std::uint8_t* hiddenBright, std::uint8_t* hiddenDark)
{
    for (int x = x0; x < x1; ++x) {
        const int any = f[3 * x] | f[3 * x + 1] | f[3 * x + 2];
        // Standing out proves it could show.
        hiddenBright[x] += std::uint8_t((any & (kCouldShowBright | kStandsOutBright)) == 0);
        hiddenDark[x] += std::uint8_t((any & (kCouldShowDark | kStandsOutDark)) == 0);
    }
}

// Whether all 48 flag bytes at f say a defect could show either way, and none stood out.
inline bool AllUsual48(const std::uint8_t* f)
{
    constexpr std::uint8_t kUsual = kCouldShowBright | kCouldShowDark;
#if defined(__SSE2__)
    const __m128i u = _mm_set1_epi8(char(kUsual));
    auto same = [&](int k) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 16 * k)), u);
    };
    return _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(same(0), same(1)), same(2))) == 0xFFFF;
#else
    return std::all_of(f, f + 48, [](std::uint8_t b) { return b == kUsual; });
#endif
}

// Whether none of the 48 flag bytes at f says a pixel stood out.
inline bool NoneStandsOut48(const std::uint8_t* f)
{
    constexpr std::uint8_t kHits = kStandsOutBright | kStandsOutDark | kStandsOutFaintly;
#if defined(__SSE2__)
    const __m128i hits = _mm_set1_epi8(char(kHits));
    auto load = [&](int k) {
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 16 * k)), hits);
    };
    const __m128i any = _mm_or_si128(_mm_or_si128(load(0), load(1)), load(2));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
    return std::none_of(f, f + 48, [](std::uint8_t b) { return (b & kHits) != 0; });
#endif
}

// Memory the system hands out zeroed, page by page as it is first written:
// most counters of most pixels are never touched.
struct ZeroedBytes {
    explicit ZeroedBytes(std::size_t n) : bytes(static_cast<std::uint8_t*>(std::calloc(n, 1))) {}
    ~ZeroedBytes() { std::free(bytes); }
    ZeroedBytes(const ZeroedBytes&) = delete;
    ZeroedBytes& operator=(const ZeroedBytes&) = delete;
    std::uint8_t& operator[](std::size_t i) { return bytes[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes[i]; }
    std::uint8_t* bytes;
};

}  // namespace

// One counter of each kind per pixel. Eight bits suffice: the counts are
// halved together whenever a series grows past 255 photos, which keeps shares.
// Nearly every pixel of every photo could show a defect either way and shows
// none; that case changes no counter, so the photos where a pixel could not
// show are counted instead of those where it could.
struct DefectLearner::Counts {
    explicit Counts(std::size_t pixels)
        : hiddenBright(pixels), hiddenDark(pixels), hitBright(pixels), hitDark(pixels),
          hitFaint(pixels), oneColour(pixels), firstHit(pixels), size(pixels)
    {
    }
    bool Valid() const
    {
        for (const ZeroedBytes* b : {&hiddenBright, &hiddenDark, &hitBright, &hitDark, &hitFaint,
                                     &oneColour, &firstHit})
            if (!b->bytes)
                return false;
        return true;
    }
    ZeroedBytes hiddenBright, hiddenDark, hitBright, hitDark, hitFaint;
    ZeroedBytes oneColour;  // stood out in some channels, not all
    ZeroedBytes firstHit;   // 1 + index of the first photo it stood out in
    std::size_t size;
};

void StandOutRowPlain(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                      int width, std::uint8_t* flags)
{
    const int n = 3 * std::max(width, 0);
    std::fill(flags, flags + n, std::uint8_t(0));
    for (int i = 6; i < n - 6; ++i)
        flags[i] = StandOutByte(up, mid, down, i);
}

void StandOutRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                 int width, std::uint8_t* flags)
{
    const int n = 3 * std::max(width, 0);
    if (width < 5) {
        std::fill(flags, flags + n, std::uint8_t(0));
        return;
    }
    std::fill(flags, flags + 6, std::uint8_t(0));
    std::fill(flags + n - 6, flags + n, std::uint8_t(0));
    int i = 6;
#if defined(__x86_64__)
    if (HasAvx2())
        i = StandOutRowAvx2(up, mid, down, n, flags);
#endif
#if defined(__SSE2__)
    for (; i + 16 <= n - 6; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(flags + i), StandOut16(up, mid, down, i));
#endif
    for (; i < n - 6; ++i)
        flags[i] = StandOutByte(up, mid, down, i);
}

DefectLearner::DefectLearner(int width, int height)
    : m_width(std::max(width, 0)), m_height(std::max(height, 0)),
      m_counts(std::make_unique<Counts>(std::size_t(m_width) * m_height))
{
}

DefectLearner::~DefectLearner() = default;

bool DefectLearner::Valid() const
{
    return m_counts->Valid();
}

bool DefectLearner::BeginFrame(const std::string& date)
{
    Counts& c = *m_counts;
    if (!c.Valid())
        return false;
    if (m_counted == 255) {
        for (ZeroedBytes* b : {&c.hiddenBright, &c.hiddenDark, &c.hitBright, &c.hitDark,
                               &c.hitFaint, &c.oneColour})
            for (std::size_t i = 0; i < c.size; ++i)
                (*b)[i] = std::uint8_t(((*b)[i] + 1) / 2);
        m_counted = (m_counted + 1) / 2;
    }
    ++m_counted;
    m_frameMark = std::uint8_t(std::min(m_frames, 254) + 1);
    m_dates.push_back(date);
    ++m_frames;
    m_flags.assign(3 * std::size_t(m_width) + 16, 0);
    return true;
}

void DefectLearner::AddFrame(const std::uint8_t* bgr, const std::string& date)
{
    if (!BeginFrame(date))
        return;
    const std::size_t stride = 3 * std::size_t(m_width);
    for (int y = 2; y + 2 < m_height; ++y) {
        const std::uint8_t* mid = bgr + stride * y;
        SearchRow(y, mid - 2 * stride, mid, mid + 2 * stride);
    }
}

void DefectLearner::SearchRow(int y, const std::uint8_t* up, const std::uint8_t* mid,
                              const std::uint8_t* down)
{
    SearchRowWith(y, up, mid, down, m_flags.data());
}

void DefectLearner::SearchRows(const std::uint8_t* bgr, int first, int end)
{
    // Each row's counters are its own, and each call its own row of flags.
    std::vector<std::uint8_t> flags(3 * std::size_t(m_width) + 16, 0);
    const std::size_t stride = 3 * std::size_t(m_width);
    for (int y = std::max(first, 2); y < end && y + 2 < m_height; ++y) {
        const std::uint8_t* mid = bgr + stride * std::size_t(y);
        SearchRowWith(y, mid - 2 * stride, mid, mid + 2 * stride, flags.data());
    }
}

void DefectLearner::SearchRowWith(int y, const std::uint8_t* up, const std::uint8_t* mid,
                                  const std::uint8_t* down, std::uint8_t* flags)
{
    Counts& c = *m_counts;
    const int w = m_width;
    const std::uint8_t frameMark = m_frameMark;
    StandOutRow(up, mid, down, w, flags);
    const std::size_t row = std::size_t(w) * y;
    const std::uint8_t* f = flags;
    // Groups of sixteen pixels that could show a defect either way, and
    // show none, change no counter: the usual case is passed over at once.
    int start = 2;
    for (int x = 2; x + 2 < w; ++x) {
        if (x % 16 == 2 && x + 18 <= w && AllUsual48(f + 3 * x)) {
            CountHidden(f, start, x, &c.hiddenBright[row], &c.hiddenDark[row]);
            start = x + 16;
            x += 15;
            continue;
        }
        // Their hidden counts come with the next call; no hits to count here.
        if (x % 16 == 2 && x + 18 <= w && NoneStandsOut48(f + 3 * x)) {
            x += 15;
            continue;
        }
        const int f0 = f[3 * x], f1 = f[3 * x + 1], f2 = f[3 * x + 2];
        const int any = f0 | f1 | f2;
        const int hits = any & (kStandsOutBright | kStandsOutDark | kStandsOutFaintly);
        if (!hits)
            continue;
        const std::size_t i = row + std::size_t(x);
        const int all = f0 & f1 & f2;
        c.hitBright[i] += std::uint8_t((any & kStandsOutBright) != 0);
        c.hitDark[i] += std::uint8_t((any & kStandsOutDark) != 0);
        c.hitFaint[i] += std::uint8_t((any & kStandsOutFaintly) != 0);
        c.oneColour[i] += std::uint8_t((hits & ~all) != 0);
        if (c.firstHit[i] == 0)
            c.firstHit[i] = frameMark;
    }
    CountHidden(f, start, w - 2, &c.hiddenBright[row], &c.hiddenDark[row]);
}

std::vector<Defect> DefectLearner::Defects(const LearningSettings& settings) const
{
    struct Candidate {
        Defect defect;
        int score;       // photos it stood out in, at either bar
        bool faintOnly;  // it never cleared the full bar often enough
    };
    std::vector<Candidate> candidates;
    if (m_frames == 0)
        return {};
    const Counts& c = *m_counts;
    if (!c.Valid())
        return {};
    const int counted = m_counted;
    const int minHits = std::max(settings.minHits, 1);
    auto qualifies = [&](int hits, int seen, double share) {
        return hits >= minHits && double(hits) >= share * double(seen);
    };
    for (int y = 2; y + 2 < m_height; ++y) {
        const std::size_t row = std::size_t(m_width) * y;
        for (int x = 2; x + 2 < m_width; ++x) {
            const std::size_t i = row + std::size_t(x);
            const int hb = c.hitBright[i], hd = c.hitDark[i], hf = c.hitFaint[i];
            if (hb < minHits && hd < minHits && hf < minHits)
                continue;
            const int seenBright = counted - c.hiddenBright[i];
            const int seenDark = counted - c.hiddenDark[i];
            const bool bright = qualifies(hb, seenBright, settings.share);
            const bool dark = qualifies(hd, seenDark, settings.share);
            const int seen = std::max(seenBright, seenDark);
            const bool faint = qualifies(hf, seen, settings.faintShare);
            if (!bright && !dark && !faint)
                continue;
            Candidate candidate{{x, y, {}, DefectKind::Hot}, hb + hd + hf, !bright && !dark};
            const bool isDark = dark && (!bright || hd * seenBright > hb * seenDark);
            const int hits = bright || dark ? (isDark ? hd : hb) : hf;
            if (2 * c.oneColour[i] > hits)
                candidate.defect.kind = DefectKind::Stuck;
            else
                candidate.defect.kind = isDark ? DefectKind::Dark : DefectKind::Hot;
            const int first = std::clamp(int(c.firstHit[i]) - 1, 0, m_frames - 1);
            candidate.defect.firstSeen = m_dates[std::size_t(first)];
            candidates.push_back(std::move(candidate));
        }
    }

    // JPEG smears a strong defect a little into the pixels next to it, and its
    // ringing repeats at the same places within its 8 x 8 block in every photo:
    // enough for them to pass the faint bar. A faint candidate that near a
    // stronger one is that echo. Clusters of real defects clear the full bar and stay.
    constexpr int kEcho = 7;
    auto byPosition = [](const Candidate& k, std::pair<int, int> yx) {
        return k.defect.y != yx.first ? k.defect.y < yx.first : k.defect.x < yx.second;
    };
    std::vector<Defect> found;
    for (const Candidate& k : candidates) {
        bool echo = false;
        for (int y = k.defect.y - kEcho; y <= k.defect.y + kEcho && k.faintOnly && !echo; ++y) {
            auto at = std::lower_bound(candidates.begin(), candidates.end(),
                                       std::pair{y, k.defect.x - kEcho}, byPosition);
            for (; at != candidates.end() && at->defect.y == y &&
                   at->defect.x <= k.defect.x + kEcho;
                 ++at)
                echo = echo || (!at->faintOnly && at->score > k.score);
        }
        if (!echo)
            found.push_back(k.defect);
    }
    return found;
}

namespace {

int LearningThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? int(std::min(cores, 8u)) : 1;
}

// Two photos show the same scene when their small likenesses, each less its
// own mean (a timelapse brightens and darkens), differ by less than this on
// average: sensor noise and a star's twinkle stay far below it, a step of the
// camera or another subject far above.
constexpr double kSameScene = 3.0;
// A confirmed defect passes the surface of its surroundings by this much plus
// twice the surroundings' own roughness, in the scenes where it counts.
constexpr double kConfirmLevels = 8.0;
// ... in at least this share of the scenes where it could show. Texture passes
// the bar by chance in a scene or two; a defect passes it in most.
constexpr double kSceneShare = 0.4;
// A footprint pixel deviates the same way by at least this much in most of them.
constexpr double kFootprintLevels = 5.0;
constexpr double kFootprintAgreement = 0.75;

// The median of values, whose order it changes.
double Median(std::vector<double>& values)
{
    if (values.empty())
        return 0.0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(mid), values.end());
    double m = values[mid];
    if (values.size() % 2 == 0)
        m = (m + *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(mid))) / 2;
    return m;
}

// A patch less the plane its outermost ring spans, channel by channel: what is
// left is what sits on top of the scene's own slope.
struct Residual {
    double value[FootprintLearner::kPatchSide][FootprintLearner::kPatchSide][3];
    double roughness[3];  // the mean leftover of the ring itself
    double level[3];      // the ring's mean
};

Residual ResidualOf(const std::uint8_t* patch)
{
    constexpr int R = FootprintLearner::kPatchReach, S = FootprintLearner::kPatchSide;
    Residual r{};
    for (int c = 0; c < 3; ++c) {
        double sum = 0, sx = 0, sy = 0, xx = 0, yy = 0;
        int n = 0;
        for (int dy = -R; dy <= R; ++dy)
            for (int dx = -R; dx <= R; ++dx) {
                if (std::max(std::abs(dx), std::abs(dy)) != R)
                    continue;
                const double v = patch[((dy + R) * S + dx + R) * 3 + c];
                sum += v;
                sx += dx * v;
                sy += dy * v;
                xx += dx * dx;
                yy += dy * dy;
                ++n;
            }
        const double a = sum / n, bx = sx / xx, by = sy / yy;
        double rough = 0;
        for (int dy = -R; dy <= R; ++dy)
            for (int dx = -R; dx <= R; ++dx) {
                const double left = patch[((dy + R) * S + dx + R) * 3 + c] - (a + bx * dx + by * dy);
                r.value[dy + R][dx + R][c] = left;
                if (std::max(std::abs(dx), std::abs(dy)) == R)
                    rough += std::abs(left);
            }
        r.roughness[c] = rough / n;
        r.level[c] = a;
    }
    return r;
}

// How the defect moves each pixel of its footprint, in levels at its typical
// strength: first the median over the scenes where it shows; then each scene's
// strength against that, and the median of each scene's deviation over its
// strength, which texture under the blob in one scene or another cannot sway
// the way it sways a plain median.
std::vector<std::int16_t> PatternOf(const Footprint& footprint, const std::vector<Residual>& scenes,
                                    const std::vector<int>& hits)
{
    constexpr int R = FootprintLearner::kPatchReach;
    std::vector<std::pair<int, int>> pixels;
    for (int dy = -kFootprintReach; dy <= kFootprintReach; ++dy)
        for (int dx = -kFootprintReach; dx <= kFootprintReach; ++dx)
            if (footprint.test(std::size_t(FootprintIndex(dx, dy))))
                pixels.push_back({dx + R, dy + R});
    const std::size_t n = pixels.size() * 3;
    auto at = [&](const Residual& r, std::size_t i) {
        return r.value[pixels[i / 3].second][pixels[i / 3].first][i % 3];
    };
    std::vector<double> typical(n), v;
    for (std::size_t i = 0; i < n; ++i) {
        v.clear();
        for (int g : hits)
            v.push_back(at(scenes[std::size_t(g)], i));
        typical[i] = Median(v);
    }
    double norm = 0;
    for (double t : typical)
        norm += t * t;
    std::vector<double> strength;
    std::vector<int> strong;
    for (int g : hits) {
        if (norm <= 0)
            break;
        double dot = 0;
        for (std::size_t i = 0; i < n; ++i)
            dot += at(scenes[std::size_t(g)], i) * typical[i];
        // A scene where it barely shows tells little of its shape.
        if (dot / norm >= 0.25) {
            strength.push_back(dot / norm);
            strong.push_back(g);
        }
    }
    std::vector<std::int16_t> pattern(n);
    for (std::size_t i = 0; i < n; ++i) {
        double level = typical[i];
        if (strong.size() >= 3) {
            v.clear();
            for (std::size_t s = 0; s < strong.size(); ++s)
                v.push_back(at(scenes[std::size_t(strong[s])], i) / strength[s]);
            level = Median(v);
        }
        pattern[i] = std::int16_t(std::clamp(std::lround(level), -255L, 255L));
    }
    return pattern;
}

}  // namespace

FootprintLearner::FootprintLearner(int width, int height, std::vector<Defect> candidates)
    : m_width(std::max(width, 0)), m_height(std::max(height, 0)),
      m_candidates(std::move(candidates)), m_patches(m_candidates.size())
{
}

void FootprintLearner::AddFrame(const std::uint8_t* bgr)
{
    const int w = m_width, h = m_height;
    if (w == 0 || h == 0)
        return;
    ++m_frames;
    const std::size_t stride = 3 * std::size_t(w);
    for (std::size_t k = 0; k < m_candidates.size(); ++k) {
        const Defect& d = m_candidates[k];
        std::vector<std::uint8_t>& patches = m_patches[k];
        const std::size_t start = patches.size();
        patches.resize(start + kPatchBytes);
        std::uint8_t* out = patches.data() + start;
        for (int dy = -kPatchReach; dy <= kPatchReach; ++dy)
            for (int dx = -kPatchReach; dx <= kPatchReach; ++dx) {
                const int x = std::clamp(d.x + dx, 0, w - 1), y = std::clamp(d.y + dy, 0, h - 1);
                std::copy_n(bgr + stride * y + 3 * std::size_t(x), 3, out);
                out += 3;
            }
    }
    // The likeness: the mean of each of kLikenessSide x kLikenessSide cells,
    // from every fourth row and column, plenty for a mean.
    std::vector<float> likeness(kLikenessSide * kLikenessSide * 3, 0.0f);
    std::vector<int> counts(kLikenessSide * kLikenessSide, 0);
    std::vector<int> cellOfColumn;
    for (int x = 0; x < w; x += 4)
        cellOfColumn.push_back(x * kLikenessSide / w);
    for (int y = 0; y < h; y += 4) {
        const int rowCell = y * kLikenessSide / h * kLikenessSide;
        const std::uint8_t* p = bgr + stride * y;
        for (std::size_t i = 0; i < cellOfColumn.size(); ++i, p += 12) {
            const int cell = rowCell + cellOfColumn[i];
            float* l = &likeness[std::size_t(cell) * 3];
            l[0] += p[0];
            l[1] += p[1];
            l[2] += p[2];
            ++counts[std::size_t(cell)];
        }
    }
    double mean = 0;
    for (std::size_t i = 0; i < likeness.size(); ++i) {
        likeness[i] /= float(std::max(counts[i / 3], 1));
        mean += likeness[i];
    }
    mean /= double(likeness.size());
    for (float& v : likeness)
        v -= float(mean);
    m_likeness.push_back(std::move(likeness));
}

ConfirmedDefects FootprintLearner::Result(const LearningSettings& settings) const
{
    ConfirmedDefects result;
    result.photos = m_frames;
    // Photos of one scene, grouped: each joins the first group whose first
    // photo it is like.
    std::vector<int> group(std::size_t(m_frames), -1);
    std::vector<int> firsts;
    for (int f = 0; f < m_frames; ++f) {
        for (std::size_t g = 0; g < firsts.size() && group[std::size_t(f)] < 0; ++g) {
            const auto& a = m_likeness[std::size_t(f)];
            const auto& b = m_likeness[std::size_t(firsts[g])];
            double diff = 0;
            for (std::size_t i = 0; i < a.size(); ++i)
                diff += std::abs(a[i] - b[i]);
            if (diff / double(a.size()) < kSameScene)
                group[std::size_t(f)] = int(g);
        }
        if (group[std::size_t(f)] < 0) {
            group[std::size_t(f)] = int(firsts.size());
            firsts.push_back(f);
        }
    }
    const int groups = int(firsts.size());
    std::vector<int> members(static_cast<std::size_t>(groups), 0);
    for (int g : group)
        ++members[std::size_t(g)];
    const int largest = members.empty() ? 0 : *std::max_element(members.begin(), members.end());
    if (largest > 1)
        result.sameScene = largest;

    constexpr int R = kPatchReach;
    const int minHits = std::max(settings.minHits, 1);
    struct Found {
        Defect defect;
        double strength;
    };
    // Each candidate is weighed on its own, so the candidates are shared out
    // over the cores; what each gives is kept in the candidates' order.
    std::vector<std::optional<Found>> weighed(m_candidates.size());
    std::atomic<std::size_t> next{0};
    RunOnWorkers(LearningThreads(), [&](int) {
        for (std::size_t k; (k = next++) < m_candidates.size();) {
            // Each scene's residual: the median over its photos, so a scene seen
            // twenty times weighs no more than one seen once.
            std::vector<Residual> perPhoto;
            for (int f = 0; f < m_frames; ++f)
                perPhoto.push_back(ResidualOf(m_patches[k].data() + std::size_t(f) * kPatchBytes));
            std::vector<Residual> scenes(static_cast<std::size_t>(groups));
            for (int g = 0; g < groups; ++g) {
                Residual& s = scenes[std::size_t(g)];
                std::vector<int> in;
                for (int f = 0; f < m_frames; ++f)
                    if (group[std::size_t(f)] == g)
                        in.push_back(f);
                // The usual case, a scene seen once, needs no median.
                if (in.size() == 1) {
                    s = perPhoto[std::size_t(in[0])];
                    continue;
                }
                std::vector<double> v(in.size());
                for (int dy = 0; dy < kPatchSide; ++dy)
                    for (int dx = 0; dx < kPatchSide; ++dx)
                        for (int c = 0; c < 3; ++c) {
                            for (std::size_t i = 0; i < in.size(); ++i)
                                v[i] = perPhoto[std::size_t(in[i])].value[dy][dx][c];
                            s.value[dy][dx][c] = Median(v);
                        }
                for (int c = 0; c < 3; ++c) {
                    for (std::size_t i = 0; i < in.size(); ++i)
                        v[i] = perPhoto[std::size_t(in[i])].roughness[c];
                    s.roughness[c] = Median(v);
                    for (std::size_t i = 0; i < in.size(); ++i)
                        v[i] = perPhoto[std::size_t(in[i])].level[c];
                    s.level[c] = Median(v);
                }
            }
            // The channel and direction it deviates in most, over the scenes.
            int channel = 0;
            double typical = 0;
            for (int c = 0; c < 3; ++c) {
                std::vector<double> v;
                for (const Residual& s : scenes)
                    v.push_back(s.value[R][R][c]);
                const double m = Median(v);
                if (std::abs(m) > std::abs(typical)) {
                    typical = m;
                    channel = c;
                }
            }
            const bool bright = typical >= 0;
            // The scenes in which it stands out, and those in which it could have.
            std::vector<int> hits;
            int seen = 0;
            for (int g = 0; g < groups; ++g) {
                const Residual& s = scenes[std::size_t(g)];
                const double level = s.level[channel];
                const bool couldShow = bright ? level + kConfirmLevels + 12 < 255 : level > kConfirmLevels + 12;
                const double v = s.value[R][R][channel];
                const bool standsOut = (bright ? v : -v) > kConfirmLevels + 2 * s.roughness[channel];
                seen += couldShow || standsOut;
                if (standsOut)
                    hits.push_back(g);
            }
            if (int(hits.size()) < minHits || double(hits.size()) < kSceneShare * seen)
                continue;

            // The footprint: the pixels that deviate the same way in most of the
            // scenes where it shows, joined to the defect's own pixel.
            bool deviates[kPatchSide][kPatchSide] = {};
            for (int dy = -kFootprintReach; dy <= kFootprintReach; ++dy)
                for (int dx = -kFootprintReach; dx <= kFootprintReach; ++dx)
                    for (int c = 0; c < 3 && !deviates[dy + R][dx + R]; ++c) {
                        std::vector<double> v;
                        for (int g : hits)
                            v.push_back(scenes[std::size_t(g)].value[dy + R][dx + R][c]);
                        const double m = Median(v);
                        if (std::abs(m) < kFootprintLevels)
                            continue;
                        int agree = 0;
                        for (double x : v)
                            agree += (m > 0 ? x : -x) >= kFootprintLevels / 2;
                        deviates[dy + R][dx + R] = agree >= kFootprintAgreement * double(v.size());
                    }
            Footprint footprint = FootprintBit(0, 0);
            for (bool grew = true; grew;) {
                grew = false;
                for (int dy = -kFootprintReach; dy <= kFootprintReach; ++dy)
                    for (int dx = -kFootprintReach; dx <= kFootprintReach; ++dx) {
                        if (footprint.test(std::size_t(FootprintIndex(dx, dy))) || !deviates[dy + R][dx + R])
                            continue;
                        bool touches = false;
                        for (int ny = dy - 1; ny <= dy + 1; ++ny)
                            for (int nx = dx - 1; nx <= dx + 1; ++nx)
                                touches = touches ||
                                          (std::abs(nx) <= kFootprintReach &&
                                           std::abs(ny) <= kFootprintReach &&
                                           footprint.test(std::size_t(FootprintIndex(nx, ny))));
                        if (touches) {
                            footprint |= FootprintBit(dx, dy);
                            grew = true;
                        }
                    }
            }

            // A blob has no holes and no bays: each row and each column of it is
            // filled between its ends, the 3 x 3 a demosaic spreads any photosite
            // over is always in, and one pixel more all round takes in the halo's
            // edge, too faint to pass the bar in each scene but there in all.
            if (footprint != FootprintBit(0, 0)) {
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        footprint.set(std::size_t(FootprintIndex(dx, dy)));
                for (int pass = 0; pass < 2; ++pass)
                    for (int line = -kFootprintReach; line <= kFootprintReach; ++line) {
                        int low = kFootprintReach + 1, high = -kFootprintReach - 1;
                        for (int along = -kFootprintReach; along <= kFootprintReach; ++along) {
                            const int dx = pass ? line : along, dy = pass ? along : line;
                            if (footprint.test(std::size_t(FootprintIndex(dx, dy)))) {
                                low = std::min(low, along);
                                high = std::max(high, along);
                            }
                        }
                        for (int along = low; along <= high; ++along)
                            footprint.set(std::size_t(
                                pass ? FootprintIndex(line, along) : FootprintIndex(along, line)));
                    }
                Footprint grown = footprint;
                for (int dy = -kFootprintReach; dy <= kFootprintReach; ++dy)
                    for (int dx = -kFootprintReach; dx <= kFootprintReach; ++dx)
                        if (footprint.test(std::size_t(FootprintIndex(dx, dy))))
                            for (int ny = std::max(dy - 1, -kFootprintReach);
                                 ny <= std::min(dy + 1, kFootprintReach); ++ny)
                                for (int nx = std::max(dx - 1, -kFootprintReach);
                                     nx <= std::min(dx + 1, kFootprintReach); ++nx)
                                    grown.set(std::size_t(FootprintIndex(nx, ny)));
                footprint = grown;
            }

            // Its kind, in the scenes where it shows: a dead one darkens; a stuck
            // one pins its photosite, so the brighter the scene around it the less
            // it stands out; a partly stuck one adds the same offset whatever the
            // scene; a hot one's offset grows and shrinks with the exposure.
            Defect d = m_candidates[k];
            d.footprint = footprint == FootprintBit(0, 0) ? Footprint() : footprint;
            if (d.footprint.any())
                d.pattern = PatternOf(d.footprint, scenes, hits);
            if (!bright) {
                d.kind = DefectKind::Dark;
            } else {
                // Two ways a defect's offset R can follow the scene's level L: a
                // photosite pinned at P gives R = k (P - L) whatever the offset; a
                // fixed offset o gives R = k min(o, 255 - L), the sensor clipping
                // it in bright scenes. A hot one fits the second only roughly, its
                // offset changing with each exposure.
                std::vector<std::pair<double, double>> points;  // (L, R)
                for (int g : hits)
                    points.push_back({scenes[std::size_t(g)].level[channel],
                                      scenes[std::size_t(g)].value[R][R][channel]});
                auto fitError = [&](auto&& shape) {
                    // Least squares of R = k shape(L) over k, the mean square error left.
                    double sxy = 0, sxx = 0;
                    for (const auto& [l, r] : points) {
                        sxy += shape(l) * r;
                        sxx += shape(l) * shape(l);
                    }
                    const double k = sxx > 0 ? sxy / sxx : 0.0;
                    double e = 0;
                    for (const auto& [l, r] : points)
                        e += (r - k * shape(l)) * (r - k * shape(l));
                    return e / double(points.size());
                };
                double pinned = 1e300, offset = 1e300, bestOffset = 0;
                for (int level = 0; level <= 300; level += 5) {
                    pinned = std::min(pinned, fitError([&](double l) { return double(level) - l; }));
                    const double e =
                        fitError([&](double l) { return std::min(double(level), 255.0 - l); });
                    if (e < offset) {
                        offset = e;
                        bestOffset = level;
                    }
                }
                double meanR = 0;
                for (const auto& point : points)
                    meanR += point.second / double(points.size());
                // An offset as large as the whole range is a pinned photosite too.
                if (pinned < 0.7 * offset || bestOffset >= 250)
                    d.kind = DefectKind::Stuck;
                else if (std::sqrt(offset) < 0.25 * meanR)
                    d.kind = DefectKind::PartlyStuck;
                else
                    d.kind = DefectKind::Hot;
            }
            weighed[k] = Found{d, std::abs(typical)};
        }
    });
    std::vector<Found> found;
    for (std::optional<Found>& f : weighed)
        if (f)
            found.push_back(std::move(*f));

    // Two positions of one blob are one defect: the stronger stays and takes
    // in the other's footprint.
    std::vector<bool> gone(found.size(), false);
    for (std::size_t i = 0; i < found.size(); ++i)
        for (std::size_t j = i + 1; j < found.size() && !gone[i]; ++j) {
            if (gone[j])
                continue;
            Defect& a = found[i].defect;
            Defect& b = found[j].defect;
            if (std::abs(a.x - b.x) > 2 || std::abs(a.y - b.y) > 2)
                continue;
            const bool keepI = found[i].strength >= found[j].strength;
            Defect& kept = keepI ? a : b;
            const Defect& dropped = keepI ? b : a;
            Footprint merged = kept.footprint.any() ? kept.footprint : FootprintBit(0, 0);
            for (int dy = -kFootprintReach; dy <= kFootprintReach; ++dy)
                for (int dx = -kFootprintReach; dx <= kFootprintReach; ++dx) {
                    if (!InFootprint(dropped, dx, dy))
                        continue;
                    const int mx = dropped.x + dx - kept.x, my = dropped.y + dy - kept.y;
                    if (std::abs(mx) <= kFootprintReach && std::abs(my) <= kFootprintReach)
                        merged |= FootprintBit(mx, my);
                }
            // A pattern learned for the smaller footprint does not describe
            // the joined one: that one is interpolated whole.
            if (merged != kept.footprint)
                kept.pattern.clear();
            kept.footprint = merged;
            if (dropped.firstSeen < kept.firstSeen)
                kept.firstSeen = dropped.firstSeen;
            gone[keepI ? j : i] = true;
        }
    for (std::size_t i = 0; i < found.size(); ++i)
        if (!gone[i])
            result.defects.push_back(found[i].defect);
    Normalise(result.defects);
    return result;
}

int FootprintLearner::Crop(int x, int y, std::vector<std::uint8_t>& bgr) const
{
    for (std::size_t k = 0; k < m_candidates.size(); ++k) {
        if (m_candidates[k].x != x || m_candidates[k].y != y || m_frames == 0)
            continue;
        // Clearest: the most above the roughness of its surroundings, in any channel.
        int best = 0;
        double bestScore = -1e300;
        for (int f = 0; f < m_frames; ++f) {
            const Residual r = ResidualOf(m_patches[k].data() + std::size_t(f) * kPatchBytes);
            for (int c = 0; c < 3; ++c) {
                const double score = std::abs(r.value[kPatchReach][kPatchReach][c]) -
                                     2 * r.roughness[c];
                if (score > bestScore) {
                    bestScore = score;
                    best = f;
                }
            }
        }
        const auto first = m_patches[k].begin() + std::ptrdiff_t(best) * kPatchBytes;
        bgr.assign(first, first + kPatchBytes);
        return best;
    }
    return -1;
}

}  // namespace quenvale::defects
