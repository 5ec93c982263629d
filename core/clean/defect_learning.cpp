#include "core/clean/defect_learning.h"

#include <algorithm>
#include <cstdlib>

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
    Counts& c = *m_counts;
    const int w = m_width;
    const std::uint8_t frameMark = m_frameMark;
    StandOutRow(up, mid, down, w, m_flags.data());
    const std::size_t row = std::size_t(w) * y;
    const std::uint8_t* f = m_flags.data();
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

}  // namespace quenvale::defects
