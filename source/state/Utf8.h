#pragma once

#include <cstddef>

// Strict UTF-8 (shortest form, no surrogates, nothing above U+10FFFF). The framework's own check
// lets overlong forms through, and its string functions then disagree about byte lengths and write
// past their buffers, so text from outside (state blocks, preset files, command lines) is checked
// with this before the framework sees it. NUL bytes count as text, as they do for the framework.
inline bool isStrictUtf8 (const char* text, std::size_t numBytes) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*> (text);
    std::size_t i = 0;

    auto continuation = [&] (std::size_t at, unsigned char low = 0x80, unsigned char high = 0xbf) {
        return at < numBytes && s[at] >= low && s[at] <= high;
    };

    while (i < numBytes)
    {
        const unsigned char c = s[i];
        if (c < 0x80)
            i += 1;
        else if (c >= 0xc2 && c <= 0xdf && continuation (i + 1))
            i += 2;
        else if (c == 0xe0 && continuation (i + 1, 0xa0) && continuation (i + 2))
            i += 3;
        else if (((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) && continuation (i + 1) && continuation (i + 2))
            i += 3;
        else if (c == 0xed && continuation (i + 1, 0x80, 0x9f) && continuation (i + 2))
            i += 3;
        else if (c == 0xf0 && continuation (i + 1, 0x90) && continuation (i + 2) && continuation (i + 3))
            i += 4;
        else if (c >= 0xf1 && c <= 0xf3 && continuation (i + 1) && continuation (i + 2) && continuation (i + 3))
            i += 4;
        else if (c == 0xf4 && continuation (i + 1, 0x80, 0x8f) && continuation (i + 2) && continuation (i + 3))
            i += 4;
        else
            return false;
    }
    return true;
}
