#pragma once
// The application object: it runs the browser window as the program's one
// main loop and carries the thumbnail size every browser part derives from.
class CBrowserApp {
public:
    CBrowserApp() = default;

    // Runs the browser window modally and returns false once it has closed:
    // the program then ends without a loop of its own.
    bool InitInstance();

    const int m_nThumbSize = 80;
};

namespace quenvale {
// The one application object.
CBrowserApp& TheApp();
}  // namespace quenvale
