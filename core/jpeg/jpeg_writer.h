#pragma once
// Writing baseline JPEG files with libjpeg. Failures come back to the caller
// (an error text, or an outcome for the grid's form), which shows them; a fatal libjpeg error never ends the process.
// The file is written beside its target and moved over it only when complete,
// so a failed write never destroys what was there. A target that is not a
// regular file (a device, a fifo, a folder, a link to one or to nothing) is
// refused and left as it is.
#include "core/base/outcome.h"
#include "core/jpeg/dib.h"
#include "core/jpeg/jpeg_markers.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <jpeglib.h>

class CBitmap;

class CJpegWriter {
public:
    static constexpr const char* kInvalidInput = "Invalid input data";
    static constexpr const char* kInvalidBitCount = "Invalid bitmap bit count";
    static constexpr const char* kCannotOpen = "Cannot open ";

    // Compresses a device-independent bitmap into path with quality 0..100.
    // True exactly when *errorText is empty at the end.
    static bool WriteJpegFile(const quenvale::Dib* dib, int quality, const std::string& path,
                              std::string* errorText, bool replaceExisting = true);
    // The same, with the outcome's kind for a caller that must tell a name
    // taken meanwhile (Exists) from any other failure.
    static quenvale::Outcome WriteDibFile(const quenvale::Dib* dib, int quality,
                                          const std::string& path, bool replaceExisting = true);
    // The same for a 24-bit grid, turned into sample rows directly. markers
    // (a source file's metadata) follow the JFIF marker, in order; they change
    // no pixel of the picture. finish, when given, is called on the
    // complete picture's file (open for reading and writing, at its end)
    // before it takes the target's place; it returns 0 or an errno value.
    using Finish = std::function<int(std::FILE* file)>;
    static quenvale::Outcome WriteJpegFile(const CBitmap& bitmap, int quality,
                                           const std::string& path, bool replaceExisting = true,
                                           const quenvale::JpegMarkers* markers = nullptr,
                                           const Finish& finish = {});

    // Converts the DIB into top-down rows of red, green, blue samples.
    static bool DibToRgbRows(const quenvale::Dib* dib, int bytesPerRow, JSAMPARRAY rows,
                             std::string* errorText);

    // The red, green and blue of a 16-bit 5-5-5 pixel (bit 15 ignored).
    static std::array<std::uint8_t, 3> Expand555(std::uint16_t value);
};
