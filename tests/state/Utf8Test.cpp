#include "state/Utf8.h"
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>

TEST (StrictUtf8, AcceptsShortestFormsAndRefusesEverythingElse)
{
    const struct
    {
        std::string bytes;
        bool valid;
    } cases[] = {
        { "", true },
        { "plain ASCII <PARAMETERS/>", true },
        { "\xc3\xa9t\xc3\xa9", true },          // U+00E9
        { "\xe2\x80\x93", true },               // U+2013 en dash
        { "\xef\xbf\xbd", true },               // U+FFFD
        { "\xf0\x9f\x8c\x8a", true },           // U+1F30A
        { "\xf4\x8f\xbf\xbf", true },           // U+10FFFF
        { std::string ("a\0b", 3), true },      // NUL counts as text
        { "\xc0\x80", false },                  // overlong NUL
        { "\xc1\xbf", false },                  // overlong
        { "\xe0\x8f\x9a", false },              // overlong three-byte form (seen by the fuzzer)
        { "\xf0\x8f\xbf\xbf", false },          // overlong four-byte form
        { "\xed\xa0\x80", false },              // surrogate U+D800
        { "\xf4\x90\x80\x80", false },          // above U+10FFFF
        { "\xf5\x80\x80\x80", false },
        { "\x80", false },                      // lone continuation byte
        { "\xc3", false },                      // truncated
        { "\xe2\x80", false },
        { "\xf0\x9f\x8c", false },
        { "\xc3\x28", false },                  // bad continuation
        { "\xff", false },
    };
    for (const auto& c : cases)
    {
        std::string shown;
        for (unsigned char b : c.bytes)
            shown += juce::String::toHexString ((int) b).paddedLeft ('0', 2).toStdString() + " ";
        SCOPED_TRACE (shown);
        EXPECT_EQ (isStrictUtf8 (c.bytes.data(), c.bytes.size()), c.valid);
    }
}
