#pragma once

namespace quenvale {

// Parts of Qt's drawing code leave the upper halves of the AVX registers in
// use. Until they are cleared, the SSE code of the cleaning kernels runs at
// about half speed on some processors (measured: 23 ms against 45 ms for the
// hot pixel cleaner on a 15-megapixel photo whose progress bar repaints while
// it runs). Call this after GUI work, before handing control back to a kernel.
// Does nothing on processors without AVX or outside x86.
void ClearUpperVectorState();

}  // namespace quenvale
