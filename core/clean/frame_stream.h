#pragma once
// Searching a photo for defects while libjpeg decodes it: each row is searched
// as soon as the two below it have come, so the picture is never held whole
// and its rows are read while they are still in the processor's cache.
#include "core/clean/defect_learning.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quenvale::defects {

enum class StreamStatus {
    Learned,    // every row was searched
    OtherSize,  // not width x height: nothing was counted
    Refused,    // libjpeg refused the header, or it is a CMYK file: nothing was counted
    Broken,     // libjpeg stopped part way: the rows before were counted
};

// Decodes the JPEG data[0..size) and hands it to learner a row at a time as a
// photo taken on date. The picture's size goes to width and height.
StreamStatus LearnWhileDecoding(const std::uint8_t* data, std::size_t size,
                                DefectLearner& learner, int expectedWidth, int expectedHeight,
                                const std::string& date, int& width, int& height);

}  // namespace quenvale::defects
