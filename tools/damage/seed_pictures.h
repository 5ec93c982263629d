#pragma once
// The pictures the damage starts from: small files made here with libjpeg in
// each layout a camera or a program writes (baseline 4:2:0 and 4:4:4,
// progressive, grey, CMYK with an Adobe marker, restart markers), and the
// small photos of the shared set.
#include <cstdint>
#include <string>
#include <vector>

namespace quenvale::damage {

struct SeedPicture {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

std::vector<SeedPicture> MakeSeedPictures();

// The shared set's photos of at most two megapixels that are in folder;
// the names of those missing are added to missing.
std::vector<SeedPicture> LoadSeedPhotos(const std::string& folder, std::vector<std::string>& missing);

}  // namespace quenvale::damage
