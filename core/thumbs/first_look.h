#pragma once
// The workbench's first look at a picture: a reduced grid it paints, fitted,
// while the full decode runs. It comes from the cheapest thing the file
// already holds that still fills the fitted pane: a progressive file's DC
// scan (an eighth of the size), a camera's preview of the picture's shape
// (the EXIF thumbnail, or a picture after the end-of-image marker), or
// libjpeg's reduced decode. The choice is plain arithmetic on what the file
// says about itself, so it is checked without a window.
#include "core/jpeg/picture_loading.h"
#include "core/view/view_pyramid.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenvale {

enum class FirstLookSource {
    DcScan,        // a progressive file's DC scan, at an eighth
    Preview,       // a camera's preview
    ScaledDecode,  // libjpeg's decode at a half, a quarter or an eighth
};

// A JPEG picture the camera put beside the main one.
struct EmbeddedPreview {
    // Its bytes: held here (the EXIF thumbnail, copied out by the reader), or
    // at offset in the file's bytes for size bytes (a multi-picture file's
    // large thumbnail, after the main picture).
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    std::size_t size = 0;
    int width = 0;  // its frame, as stored
    int height = 0;
};

// What the choice needs to know of a file.
struct FirstLookFacts {
    int width = 0;  // the picture's frame, as stored
    int height = 0;
    int orientation = 1;  // EXIF, 1..8: the panes show the picture turned by it
    bool progressive = false;
    std::vector<EmbeddedPreview> previews;
};

// One way to make the first look.
struct FirstLookChoice {
    FirstLookSource source = FirstLookSource::ScaledDecode;
    // The pyramid level the grid stands for (reduced by 2^level), and that
    // level's size: ceil(width / 2^level) x ceil(height / 2^level), stored.
    int level = 0;
    int gridWidth = 0;
    int gridHeight = 0;
    int scaleDenominator = 1;  // ScaledDecode: libjpeg's 2, 4 or 8
    int preview = -1;          // Preview: its index in the facts
    // Preview: it was stored upright (its sides the other way from the
    // picture's), so it is turned back to the picture's stored orientation.
    bool previewUpright = false;
};

// The ways that fill a pane of paneWidth x paneHeight device pixels showing
// the picture fitted (upright, never above 100%), cheapest first: the DC
// scan, then the previews of the picture's shape (within a pixel of
// rounding) and of at most a quarter of its pixels, smallest first, then the
// smallest reduced decode at least the fitted size. The DC scan and a
// preview fill the pane when they have at least 7/8 of the fitted size each
// way: stretched that little for a moment, they still save decoding most of
// the file. Empty when the fitted picture is larger than half the picture:
// then only the full decode will do.
std::vector<FirstLookChoice> ChooseFirstLook(const FirstLookFacts& facts, int paneWidth,
                                             int paneHeight);

// Reads the facts of a picture file held in memory: the frame and scan kind
// from header, the orientation and the EXIF thumbnail through the EXIF
// reader, and the pictures after the end-of-image marker (bytes
// [imageSize, size)) that the multi-picture index names large thumbnails.
// A preview whose frame cannot be read is left out.
FirstLookFacts ReadFirstLookFacts(const std::uint8_t* data, std::size_t size,
                                  std::size_t imageSize, const PictureHeader& header);

// Makes the grid of choice from the file's bytes: three bytes a pixel in the
// grid's order (as CBitmap), of the choice's grid size. False when the source
// is damaged or not what the facts said: the caller goes on to the next way.
bool MakeFirstLook(const std::uint8_t* data, std::size_t size, const FirstLookFacts& facts,
                   const FirstLookChoice& choice, ByteGrid& grid);

// The first of choices that can be made, into grid; the index of the one
// used, or -1 when none could.
int MakeFirstLook(const std::uint8_t* data, std::size_t size, const FirstLookFacts& facts,
                  const std::vector<FirstLookChoice>& choices, ByteGrid& grid);

}  // namespace quenvale
