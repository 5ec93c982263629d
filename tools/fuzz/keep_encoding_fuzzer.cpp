// Any bytes as the source of a save that keeps the file's encoding: the
// picture decoded as the workbench decodes it, a few of its pixels changed as
// a cleaner changes them, then written with the source's own encoding. What
// is written must decode, at the source's size, and where the untouched
// MCUs' bits were copied, to the pixels of libjpeg's coding of them all; and
// a save finding the changed pixels against the original decoded again by the
// decoder that kept the coefficients must write the very same file.
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_markers.h"
#include "core/jpeg/keep_encoding.h"
#include "core/jpeg/picture_loading.h"
#include "core/jpeg/picture_source.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// The fuzzer's memory limit, not the machine's, bounds a picture here.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quenvale::SetPictureMemoryBound(std::uint64_t(256) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quenvale;
    CBitmap original;
    if (DecodePictureMemory(data, size, original) != DecodeStatus::Ok)
        return 0;
    CBitmap working;
    working.Create(original.Width(), original.Height());
    std::memcpy(working.Bits(), original.Bits(), original.ByteCount());
    // A few pixels changed where the input's own bytes point.
    for (std::size_t i = 0; i < 8 && i < size; ++i) {
        const std::size_t pixel = (std::size_t(data[size - 1 - i]) * 7919u + i * 104729u)
                                  % (std::size_t(working.Width()) * working.Height());
        working.Bits()[pixel * 3 + i % 3] ^= 0x5A;
    }
    std::vector<std::uint8_t> out;
    const KeepEncodingResult result =
        EncodeKeepingEncoding(data, size, original, working, ReadMetadataMarkers(data, size), out);
    if (!result.outcome)
        return 0;
    CBitmap again;
    if (DecodePictureMemory(out.data(), out.size(), again) != DecodeStatus::Ok
        || again.Width() != original.Width() || again.Height() != original.Height())
        std::abort();
    // The untouched MCUs' bits copied, or a progressive file's scans coded
    // with its own tables, must mean what libjpeg's coding of every MCU
    // means: the same pixels. (libjpeg refuses to code a value past an 8-bit
    // file's range; an interval left alone may still hold one.)
    if (result.stats.bitsCopied || result.stats.scansInOnePass) {
        std::vector<std::uint8_t> coded;
        const KeepEncodingResult libjpeg = EncodeKeepingEncoding(
            data, size, original, working, ReadMetadataMarkers(data, size), coded, nullptr,
            false);
        CBitmap other;
        if (libjpeg.outcome
            && (DecodePictureMemory(coded.data(), coded.size(), other) != DecodeStatus::Ok
            || other.ByteCount() != again.ByteCount()
                || std::memcmp(other.Bits(), again.Bits(), again.ByteCount()) != 0))
            std::abort();
    }
    // The same save without a grid of the original.
    CBitmap decoded;
    DecodedInfo info;
    KeptCoefficientsPtr kept = DecodeKeepingCoefficients(data, size, decoded, info, true);
    if (kept && ReplaysOriginal(kept.get())) {
        if (decoded.ByteCount() != original.ByteCount()
            || std::memcmp(decoded.Bits(), original.Bits(), original.ByteCount()) != 0)
            std::abort();
        std::vector<std::uint8_t> replayed;
        const KeepEncodingResult again = EncodeKeepingEncoding(
            data, size, CBitmap(), working, ReadMetadataMarkers(data, size), replayed, kept.get());
        if (!again.outcome || replayed != out)
            std::abort();
    }
    return 0;
}
