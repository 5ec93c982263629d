#pragma once
// Pictures and runners shared by the filter tests: each catalogue operation in
// both forms (the catalogue's kernel and its literal twin) behind one signature,
// and a run that records the block, the found count and every progress fraction.
#include "core/clean/catalogue.h"
#include "core/testing/reference_operations.h"

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quenvale::filtertest {

struct Picture {
    int w = 0;
    int h = 0;
    std::vector<std::uint8_t> bytes;  // 3 x w x h, blue, green, red

    Picture() = default;
    Picture(int width, int height, std::uint8_t fill = 0)
        : w(width), h(height), bytes(3 * std::size_t(width) * height, fill) {}
    std::uint8_t* At(int x, int y) { return bytes.data() + 3 * (std::size_t(y) * w + x); }
    void Set(int x, int y, std::uint8_t c0, std::uint8_t c1, std::uint8_t c2)
    {
        std::uint8_t* p = At(x, y);
        p[0] = c0, p[1] = c1, p[2] = c2;
    }
};

// Runs one operation with both arguments; medians ignore them and report -1.
using OperationFn = int (*)(std::uint8_t*, int, int, int, int, const ProgressCallback&);

struct OperationForms {
    const char* name;    // the catalogue's short name
    int catalogueIndex;
    OperationFn fast;    // the catalogue's kernel
    OperationFn literal;
};

template <auto Fn>
int Counting(std::uint8_t* b, int w, int h, int n, int, const ProgressCallback& p)
{
    return Fn(b, w, h, n, p);
}
template <auto Fn>
int Median(std::uint8_t* b, int w, int h, int, int, const ProgressCallback& p)
{
    Fn(b, w, h, p);
    return -1;
}

// The catalogue's kernel of entry I behind the tests' signature.
template <int I>
int Catalogued(std::uint8_t* b, int w, int h, int n, int e, const ProgressCallback& p)
{
    const int found = kOperations[I].kernel(b, w, h, {n, e, nullptr}, p);
    return kOperations[I].counts ? found : -1;
}

// The literal twins, keyed by the catalogue's short names. The catalogue's
// defects operation has its own plain form beside its tests.
struct LiteralForm {
    const char* shortName;
    OperationFn literal;
};
inline constexpr LiteralForm kLiteralForms[] = {
    {"bad", Counting<reference::CleanBadPixels>},
    {"hot", Counting<reference::CleanHotPixels>},
    {"dark", Counting<reference::CleanDarkPixels>},
    {"purple", reference::CleanPurpleFringing},
    {"median3x3", Median<reference::MedianFilter3x3>},
    {"median1x5", Median<reference::MedianFilter1x5>},
    {"median1x3", Median<reference::MedianFilter1x3>},
};

template <std::size_t... I>
std::vector<OperationForms> CatalogueForms(std::index_sequence<I...>)
{
    std::vector<OperationForms> forms;
    const OperationFn fast[] = {Catalogued<int(I)>...};
    for (int i = 0; i < kOperationCount; ++i)
        for (const LiteralForm& form : kLiteralForms)
            if (std::string(form.shortName) == kOperations[i].shortName)
                forms.push_back({kOperations[i].shortName, i, fast[i], form.literal});
    return forms;
}

// Every catalogue operation that has a literal twin, in catalogue order.
inline const std::vector<OperationForms>& AllOperations()
{
    static const std::vector<OperationForms> forms =
        CatalogueForms(std::make_index_sequence<kOperationCount>());
    return forms;
}

inline const OperationForms& Operation(const std::string& name)
{
    for (const OperationForms& op : AllOperations())
        if (name == op.name)
            return op;
    return AllOperations().front();
}

struct RunResult {
    std::vector<std::uint8_t> bytes;
    int found = 0;
    std::vector<float> progress;
};

inline RunResult Apply(OperationFn fn, const Picture& picture, int nStrictness,
                     int nEdgeStrictness)
{
    RunResult result;
    result.bytes = picture.bytes;
    result.found = fn(result.bytes.data(), picture.w, picture.h, nStrictness, nEdgeStrictness,
                      [&](float f) { result.progress.push_back(f); });
    return result;
}

// The kinds of content the comparisons run on.
enum class Content {
    Noise,        // every byte uniform: lots of hot, dark and purple candidates
    FewValues,    // bytes from {0, 1, 2, 254, 255}: ties in every window
    Structured,   // smooth gradients and hard edges, sparse defects, purple seams
};

inline Picture MakePicture(int w, int h, Content content, std::uint32_t seed)
{
    Picture picture(w, h);
    std::mt19937 random(seed);
    auto byte = [&](int lo, int hi) {
        return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(lo, hi)(random));
    };
    switch (content) {
    case Content::Noise:
        for (std::uint8_t& b : picture.bytes)
            b = byte(0, 255);
        break;
    case Content::FewValues: {
        static const std::uint8_t values[] = {0, 1, 2, 254, 255};
        for (std::uint8_t& b : picture.bytes)
            b = values[byte(0, 4)];
        break;
    }
    case Content::Structured:
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // A bright left part and a dark right part with a soft gradient.
                const int base = (x < w / 2 ? 200 : 40) + (y * 16) / std::max(h, 1);
                picture.Set(x, y, byte(base - 6, base + 6), byte(base - 6, base + 6),
                            byte(base - 6, base + 6));
            }
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int r = byte(0, 99);
                if (r < 3)
                    picture.Set(x, y, 255, 255, 255);  // hot and bad
                else if (r < 6)
                    picture.Set(x, y, 0, 0, 0);  // dark
                else if (r < 9 && std::abs(x - w / 2) <= 2)
                    picture.Set(x, y, byte(200, 255), byte(0, 60), byte(200, 255));  // seam
            }
        }
        break;
    }
    return picture;
}

}  // namespace quenvale::filtertest
