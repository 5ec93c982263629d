#pragma once
// A thumbnail, held in the display's format, as a device-independent bitmap
// of its own depth, the form in which the JPEG writer takes it.
#include "core/jpeg/dib.h"

class QImage;

namespace quenvale {

// 1, 8, 16 (5-5-5), 24 or 32 bits a pixel after the image's format; formats
// that have no such depth (alpha, 5-6-5, wide colour) come as 32 or 16 bits.
// Empty for an image without pixels.
Dib ThumbnailToDib(const QImage& thumbnail);

}  // namespace quenvale
