// Names printed for a terminal or a log read line by line.
#include "core/base/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(TerminalText, EscapesControlCharactersAndKeepsEveryScript)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"IMG_0001.jpg", "IMG_0001.jpg"},
        {"a\nb.jpg", "a\\nb.jpg"},
        {"tab\there\r.jpg", "tab\\there\\r.jpg"},
        {"\x1b[31mred.jpg", "\\x1B[31mred.jpg"},
        {"del\x7f.jpg", "del\\x7F.jpg"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5.jpg", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5.jpg"},
        {"csi\xC2\x9B" "2J.jpg", "csi\\xC2\\x9B2J.jpg"},  // U+009B as UTF-8
        {"lone\x9B" "2J.jpg", "lone\\x9B2J.jpg"},          // a raw CSI byte
        {"latin1 \xE9t\xE9.jpg", "latin1 \\xE9t\\xE9.jpg"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quenvale::TerminalText(c.in), c.out) << c.out;
}
