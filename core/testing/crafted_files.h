#pragma once
// JPEG files made by the tests to attack the readers: files of endless scans.
#include <cstdint>
#include <vector>

namespace quenvale::testing {

// A grey progressive picture written by libjpeg with its standard scan
// script: a first DC scan of Al = 1, four AC scans, the DC refinement and an
// AC refinement (six scans).
std::vector<std::uint8_t> ProgressiveGrey(int width, int height);

// bytes with its last scan repeated copies times before the end marker:
// refinements of bits already refined, each a pass over the whole picture.
std::vector<std::uint8_t> WithLastScanRepeated(const std::vector<std::uint8_t>& bytes,
                                               int copies);

// A ProgressiveGrey file with copies DC refinement scans of Ah = Al = 1 after
// its first scan, each with a zero bit for every block: scans that refine
// nothing and never complete the DC coefficients.
std::vector<std::uint8_t> WithEndlessDcRefinements(const std::vector<std::uint8_t>& bytes,
                                                   int width, int height, int copies);

}  // namespace quenvale::testing
