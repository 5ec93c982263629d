// Any bytes through the loader as the workbench, the command line and the
// browser use it: the header alone, a full decode, an eighth-size decode
// that stops at the scans it needs, and the workbench's first look from
// every source the file seems to hold (any later picture in it taken for a
// camera's preview). A decoded grid must have the size the header promised.
#include "core/jpeg/bitmap.h"
#include "core/jpeg/picture_loading.h"
#include "core/thumbs/first_look.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// The fuzzer's memory limit, not the machine's, bounds a picture here.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quenvale::SetPictureMemoryBound(std::uint64_t(256) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quenvale;
    PictureHeader header;
    const bool headerOk = ReadPictureHeader(data, size, header) == DecodeStatus::Ok;

    CBitmap full;
    DecodedInfo info;
    if (DecodePictureMemory(data, size, full, &info) == DecodeStatus::Ok) {
        if (!headerOk || full.Width() != header.width || full.Height() != header.height)
            std::abort();
    }
    CBitmap eighth;
    DecodeOptions options;
    options.scaleDenominator = 8;
    options.neededScansOnly = true;
    if (DecodePictureMemory(data, size, eighth, nullptr, options) == DecodeStatus::Ok) {
        if (!headerOk || eighth.Width() != (header.width + 7) / 8
            || eighth.Height() != (header.height + 7) / 8)
            std::abort();
    }
    if (headerOk) {
        const FirstLookFacts facts = ReadFirstLookFacts(data, size, 2, header);
        // A pane an eighth of the picture, so the small seeds have a first look.
        const int paneWidth = std::max(1, header.width / 8);
        const int paneHeight = std::max(1, header.height / 8);
        for (const FirstLookChoice& choice : ChooseFirstLook(facts, paneWidth, paneHeight)) {
            ByteGrid grid;
            if (MakeFirstLook(data, size, facts, choice, grid)
                && (grid.width != choice.gridWidth || grid.height != choice.gridHeight
                    || grid.bytes.size() != std::size_t(grid.width) * grid.height * 3))
                std::abort();
        }
    }
    return 0;
}
