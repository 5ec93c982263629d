#pragma once
// A subsampled (4:2:0 or 4:2:2) chroma block's change fitted through the
// decoder's upsampling: its span of pixels, worked out once for both chroma
// components at a block position, and the fit itself.
#include "core/jpeg/block_refinement.h"

namespace quenvale {
namespace fitting {

// Along one axis of a subsampled component, the samples a decoded pixel is
// made of and their weights: with two pixels a sample, libjpeg's fancy
// upsampling takes 3/4 of the nearest sample and 1/4 of the next one on the
// pixel's side, the edge sample standing in for those past the edge.
struct AxisTaps {
    int at[2];
    float weight[2];
    int count;
};

// The pixels a subsampled block's samples reach: its own and, where
// upsampling blends, one more on each side.
constexpr int kSpan = 18;

// A subsampled block position's span, worked out once for both chroma
// components: which pixels changed (and their components before and after),
// how the decoder's upsampling reaches them from the block's own samples, and
// what the fit's descent and refinement need of that alone.
struct UpsampledShape {
    int px0 = -1, py0 = -1, rx = 0, ry = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, sx0 = 0, sy0 = 0, spanW = 0, spanH = 0;
    AxisTaps across[kSpan], down[kSpan];
    // Everything below the changed pixels depends only on where the taps fall
    // relative to the block's own samples: the same for every block away from
    // the picture's edges, so it is worked out again only when these differ.
    bool geometryKnown = false;
    int geometryW = 0, geometryH = 0;
    AxisTaps relativeAcross[kSpan], relativeDown[kSpan];
    // Only the rows and columns by the edges take samples of the blocks around.
    bool rowReaches[kSpan], columnReaches[kSpan];
    bool changedPixel[kSpan][kSpan];
    struct Changed {
        int x, y;
        bool inside;   // a pixel of the block's own area
        bool clipped;  // its original was clipped
        float now[3], was[3];
    };
    int count = 0;
    Changed changed[kSpan * kSpan];
    bool any = false, deferred = false;
    // Each pixel's own samples, in the order the decoder's sum takes them,
    // with the product of their weights along both axes.
    struct PixelTaps {
        int count;
        int at[4];
        float weight[4];
    };
    PixelTaps shows[kSpan][kSpan];
    // Each pixel row or column takes at most two of the block's own samples.
    struct OwnTaps {
        int count = 0;
        int at[2] = {};
        float weight[2] = {};
    };
    OwnTaps tapsY[kSpan], tapsX[kSpan];
    float ay[8][8], ax[8][8];
    Four axRows[8][2];
    // ax is banded too: the rows with a non-zero among lanes 0-3, and 4-7.
    int axCount[2], axAt[2][8];
    int ayCount[8], ayAt[8][8];  // ay is banded (the identity for 4:2:2): its non-zeros
    float stepDown[8][kSpan], stepAcross[8][kSpan];
    RefineShape<kSpan> refine;
};

// Works out shape for the block whose top left pixel is px0, py0 (rx x ry
// pixels a sample): shape.any is false when none of the block's own pixels
// changed.
void ShapeUpsampled(const PixelRows& original, const CBitmap& working, const Layout& layout,
                    int rx, int ry, int px0, int py0, UpsampledShape& shape);

// The change of a 4:2:0 or 4:2:2 chroma block chosen for what the decoder
// shows: the box average of the cleaned pixels' change, upsampled again,
// blurs a small repaired blob and leaves much of its colour behind. Instead
// the block's samples are fitted (a few steps of gradient descent on the
// squared error) so that their upsampling, with the samples of the blocks
// around held as they are (as fitted, for those fitted before), comes
// nearest to the change of every pixel of the block and of the pixels just
// around it; fitted then holds what the block's samples change by. False
// when no pixel of the block changed.
bool FitUpsampledChange(const UpsampledShape& shape, const Layout& layout, int c,
                        UnclampedBlock& exact, const float* inverseQuant, FittedChanges& fitted,
                        int steps[64]);

}  // namespace fitting
}  // namespace quenvale
