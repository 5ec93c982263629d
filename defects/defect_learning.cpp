#include "defects/defect_learning.h"

#include <algorithm>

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

}  // namespace

// One counter of each kind per pixel. Eight bits suffice: the counts are
// halved together whenever a series grows past 255 photos, which keeps shares.
struct DefectLearner::Counts {
    explicit Counts(std::size_t pixels)
        : seenBright(pixels), seenDark(pixels), hitBright(pixels), hitDark(pixels),
          hitFaint(pixels), oneColour(pixels), firstHit(pixels)
    {
    }
    std::vector<std::uint8_t> seenBright, seenDark, hitBright, hitDark, hitFaint;
    std::vector<std::uint8_t> oneColour;  // stood out in some channels, not all
    std::vector<std::uint8_t> firstHit;   // 1 + index of the first photo it stood out in
};

void StandOutRow(const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                 int width, std::uint8_t* flags)
{
    const int n = 3 * width;
    if (width < 5) {
        std::fill(flags, flags + std::max(n, 0), std::uint8_t(0));
        return;
    }
    std::fill(flags, flags + 6, std::uint8_t(0));
    std::fill(flags + n - 6, flags + n, std::uint8_t(0));
    // Written as plain byte loops so the vectoriser takes the whole row.
    for (int i = 6; i < n - 6; ++i) {
        const int a = std::max({up[i - 6], up[i], up[i + 6], mid[i - 6]});
        const int b = std::max({mid[i + 6], down[i - 6], down[i], down[i + 6]});
        const int c = std::min({up[i - 6], up[i], up[i + 6], mid[i - 6]});
        const int d = std::min({mid[i + 6], down[i - 6], down[i], down[i + 6]});
        const int high = std::max(a, b);
        const int low = std::min(c, d);
        const int bar = kBaseThreshold + ((high - low) >> 1);
        const int v = mid[i];
        // The ring's mean without its brightest and darkest pixel, so that a
        // defect two steps away does not make this pixel look faint.
        const int sum = up[i - 6] + up[i] + up[i + 6] + mid[i - 6] + mid[i + 6] + down[i - 6] +
                        down[i] + down[i + 6] - high - low;
        const int faintBar = 6 * (kFaintThreshold + ((high - low) >> 1));
        const int flag = (v - high > bar ? kStandsOutBright : 0) |
                         (low - v > bar ? kStandsOutDark : 0) |
                         (6 * v - sum > faintBar || sum - 6 * v > faintBar ? kStandsOutFaintly : 0) |
                         (high + bar + kRoom <= 255 ? kCouldShowBright : 0) |
                         (low >= bar + kRoom ? kCouldShowDark : 0);
        flags[i] = std::uint8_t(flag);
    }
}

DefectLearner::DefectLearner(int width, int height)
    : m_width(std::max(width, 0)), m_height(std::max(height, 0)),
      m_counts(std::make_unique<Counts>(std::size_t(m_width) * m_height))
{
}

DefectLearner::~DefectLearner() = default;

void DefectLearner::AddFrame(const std::uint8_t* bgr, const std::string& date)
{
    Counts& c = *m_counts;
    if (m_frames > 0 && m_frames % 255 == 0) {
        for (auto* v : {&c.seenBright, &c.seenDark, &c.hitBright, &c.hitDark, &c.hitFaint,
                        &c.oneColour})
            for (std::uint8_t& count : *v)
                count = std::uint8_t((count + 1) / 2);
    }
    const std::uint8_t frameMark = std::uint8_t(std::min(m_frames, 254) + 1);
    m_dates.push_back(date);
    ++m_frames;

    const int w = m_width;
    const std::size_t stride = 3 * std::size_t(w);
    std::vector<std::uint8_t> flags(stride);
    for (int y = 2; y + 2 < m_height; ++y) {
        const std::uint8_t* mid = bgr + stride * y;
        StandOutRow(mid - 2 * stride, mid, mid + 2 * stride, w, flags.data());
        const std::size_t row = std::size_t(w) * y;
        std::uint8_t* seenBright = c.seenBright.data() + row;
        std::uint8_t* seenDark = c.seenDark.data() + row;
        std::uint8_t* hitBright = c.hitBright.data() + row;
        std::uint8_t* hitDark = c.hitDark.data() + row;
        std::uint8_t* hitFaint = c.hitFaint.data() + row;
        std::uint8_t* oneColour = c.oneColour.data() + row;
        std::uint8_t* firstHit = c.firstHit.data() + row;
        const std::uint8_t* f = flags.data();
        for (int x = 2; x + 2 < w; ++x) {
            const int f0 = f[3 * x], f1 = f[3 * x + 1], f2 = f[3 * x + 2];
            const int any = f0 | f1 | f2;
            const int all = f0 & f1 & f2;
            const int bright = any & kStandsOutBright;
            const int dark = (any & kStandsOutDark) >> 1;
            // Standing out proves it could show.
            seenBright[x] += std::uint8_t(((any & kCouldShowBright) >> 2) | bright);
            seenDark[x] += std::uint8_t(((any & kCouldShowDark) >> 3) | dark);
            hitBright[x] += std::uint8_t(bright);
            hitDark[x] += std::uint8_t(dark);
            hitFaint[x] += std::uint8_t((any & kStandsOutFaintly) != 0);
            const int hits = any & (kStandsOutBright | kStandsOutDark | kStandsOutFaintly);
            oneColour[x] += std::uint8_t((hits & ~all) != 0);
            if (hits && firstHit[x] == 0)
                firstHit[x] = frameMark;
        }
    }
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
            const bool bright = qualifies(hb, c.seenBright[i], settings.share);
            const bool dark = qualifies(hd, c.seenDark[i], settings.share);
            const int seen = std::max(c.seenBright[i], c.seenDark[i]);
            const bool faint = qualifies(hf, seen, settings.faintShare);
            if (!bright && !dark && !faint)
                continue;
            Candidate candidate{{x, y, {}, DefectKind::Hot}, hb + hd + hf, !bright && !dark};
            const bool isDark = dark && (!bright || hd * c.seenBright[i] > hb * c.seenDark[i]);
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
