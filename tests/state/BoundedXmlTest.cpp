// The check every outside XML text passes before the framework's parser sees it: the documents the
// plug-in itself writes go through, damaged and hostile ones are refused with a reason.
#include "StateOwner.h"
#include "state/BoundedXml.h"
#include "state/FactoryPresets.h"
#include "support/CraftedXml.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using craftedxml::deeplyNested;
using craftedxml::repeated;
using craftedxml::withAttributes;

// Returns the reason for a refusal, or an empty string when the text is accepted. The size is
// passed along, so a NUL byte inside the text reaches the check instead of ending it here.
std::string checked (const std::string& text, const XmlLimits& limits = {})
{
    return checkXmlText (text.data(), text.size(), limits).toStdString();
}
} // namespace

TEST (BoundedXml, DocumentsThePluginWritesAreAccepted)
{
    StateOwner processor;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    // The state block holds eight bytes ahead of the text and one zero byte behind it, the layout
    // of JUCE's copyXmlToBinary. The start moves by 8, so the length shrinks by 8 + 1.
    const std::string stateText (static_cast<const char*> (state.getData()) + 8, state.getSize() - 9);

    juce::MemoryOutputStream userFile;
    processor.parameters.copyState().createXml()->writeTo (userFile);

    const auto factory = findEmbeddedResource ("005_Bathyras_Lair.bthy");
    // Has to stop the test here, as the list below builds a std::string from this pointer.
    ASSERT_NE (factory.data, nullptr);

    // Besides the plug-in's own documents, these rows sit on the edge of what is allowed: 8 levels
    // and 64 attributes pass, while the next test refuses 9 and 65. A NUL after the root element
    // ends the text, so the garbage behind it is never judged.
    const std::string texts[] = {
        stateText,
        userFile.toString().toStdString(),
        std::string (factory.data, (size_t) factory.size),
        "\xef\xbb\xbf<PARAMETERS mix=\"5\"/>",                                   // byte order mark
        "<!-- note --><?pi x?>\n<PARAMETERS a='&amp;&lt;&gt;&quot;&apos;&#65;&#x1F30A;'><![CDATA[<x>]]>text</PARAMETERS>\n<!-- end -->",
        "<PARAMETERS/>" + std::string (1, '\0') + "<<< anything after the end of the text",
        "<PARAMETERS><PARAM id=\"x&#25;y&#x1;\"/></PARAMETERS>",                  // as the framework writes control characters
        deeplyNested (7),                                                         // 8 deep
        withAttributes (64),
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substr (0, 120));
        EXPECT_EQ (checked (text), "");
        juce::String whyNot;
        // Acceptance by the check is not enough: the same text must also come out of the parser as
        // a document.
        EXPECT_NE (parseBoundedXml (text.data(), text.size(), whyNot), nullptr) << whyNot;
    }
}

TEST (BoundedXml, DamagedAndHostileTextsAreRefusedWithTheirReason)
{
    // Each row breaks one rule. Depth counts self-closing elements too, so eight <a> with a <b/>
    // inside make nine levels. A reference is also refused for its length: &#000000065; would be a
    // plain 65. The two bytes c0 af are an overlong form of a slash, which UTF-8 forbids.
    const struct
    {
        const char* name;
        // A std::string and not a char pointer, because one row carries a NUL byte in the middle.
        std::string text;
        // Only a part of the expected message; it may appear anywhere in the reason given.
        const char* reason;
    } cases[] = {
        { "empty", "", "no text" },
        { "white space only", "  \r\n ", "no document element" },
        { "text before the root", "x<PARAMETERS/>", "text before the document element" },
        { "nested 9 deep", deeplyNested (8), "elements nested more than 8 deep" },
        { "nested 50,000 deep", deeplyNested (50000), "elements nested more than 8 deep" },
        { "deep self-closing element", repeated ("<a>", 8) + "<b/>" + repeated ("</a>", 8), "nested more than 8 deep" },
        { "65 attributes", withAttributes (65), "more than 64 attributes on <PARAMETERS>" },
        { "4,000 attributes", withAttributes (4000), "more than 64 attributes" },
        { "a repeated attribute", "<PARAMETERS mix=\"1\" wet=\"2\" mix=\"3\"/>", "the attribute mix repeated in <PARAMETERS>" },
        { "a repeated attribute in a child", "<PARAMETERS><PARAM id=\"mix\" value=\"1\" value=\"2\"/></PARAMETERS>",
          "the attribute value repeated in <PARAM>" },
        { "cut inside the root tag", "<PARAMETERS presetIndex=\"3\"", "the text ends inside the tag <PARAMETERS" },
        { "cut inside a value", "<PARAMETERS mix=\"5", "the text ends inside a value of <PARAMETERS>" },
        { "cut inside a child", "<PARAMETERS><PARAM id=\"mix\" value=\"1\"/>", "the text ends inside <PARAMETERS>" },
        { "cut inside an end tag", "<PARAMETERS></PARAMETERS", "a malformed end tag" },
        { "a NUL byte inside", "<PARAMETERS>" + std::string (1, '\0') + "</PARAMETERS>", "the text ends inside <PARAMETERS>" },
        { "an end tag of another element", "<PARAMETERS><A></B></PARAMETERS>", "the end tag </B> in <A>" },
        { "a document type with entities", "<!DOCTYPE x [<!ENTITY a \"aaaaaaaa\">]><PARAMETERS v=\"&a;\"/>",
          "a document type or markup declaration" },
        { "an unknown entity", "<PARAMETERS v=\"&a;\"/>", "the unknown entity &a;" },
        { "an ampersand alone", "<PARAMETERS v=\"a & b\"/>", "an '&' that starts no entity reference" },
        { "a reference to NUL", "<PARAMETERS v=\"&#0;\"/>", "a reference to character 0" },
        { "a reference to a surrogate", "<PARAMETERS>&#xD800;</PARAMETERS>", "a reference to character 55296" },
        { "a reference beyond U+10FFFF", "<PARAMETERS v=\"&#x110000;\"/>", "which no text may hold" },
        { "an over-long reference", "<PARAMETERS v=\"&#000000065;\"/>", "a malformed character reference" },
        { "an unterminated comment", "<PARAMETERS/><!-- ", "an unterminated comment" },
        { "an unterminated CDATA section", "<PARAMETERS><![CDATA[ x", "an unterminated CDATA section" },
        { "text after the root", "<PARAMETERS/> trailing", "content after the document element" },
        { "a second root", "<PARAMETERS/><PARAMETERS/>", "content after the document element" },
        { "an unquoted value", "<PARAMETERS mix=5/>", "an unquoted value of mix" },
        { "an attribute without a value", "<PARAMETERS mix/>", "the attribute mix of <PARAMETERS> without a value" },
        { "invalid UTF-8", "<PARAMETERS v=\"\xc0\xaf\"/>", "text that is not valid UTF-8" },
        { "a lead byte at the end", "<PARAMETERS/>\xff", "text that is not valid UTF-8" },
        { "a tag without a name", "<PARAMETERS>< a/></PARAMETERS>", "a tag without a name" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reason = checked (c.text);
        EXPECT_NE (reason.find (c.reason), std::string::npos) << reason;
        juce::String whyNot;
        EXPECT_EQ (parseBoundedXml (c.text.data(), c.text.size(), whyNot), nullptr);
        // The parser must pass on the check's own reason unchanged, so both entry points tell the
        // user the same thing.
        EXPECT_EQ (whyNot.toStdString(), reason);
    }
}

TEST (BoundedXml, LimitsAreThoseAsked)
{
    // 48 bytes, three levels deep (PARAMETERS, x, y), with two attributes on the root.
    const auto text = "<PARAMETERS a=\"1\" b=\"2\"><x><y/></x></PARAMETERS>";
    EXPECT_EQ (checked (text), "");
    // The limits are bytes, depth and attributes, in that order. A document that just reaches the
    // depth and attribute limits passes; the next lines lower one limit at a time.
    EXPECT_EQ (checked (text, { 1 << 20, 3, 2 }), "");
    EXPECT_EQ (checked (text, { 1 << 20, 2, 2 }), "elements nested more than 2 deep");
    EXPECT_EQ (checked (text, { 1 << 20, 3, 1 }), "more than 1 attributes on <PARAMETERS>");
    EXPECT_EQ (checked (text, { 20, 3, 2 }), "a text of 48 bytes, over the limit of 20");

    // The two tags take 12 + 13 = 25 bytes, so the padding brings the text to exactly 1048576, the
    // default limit. One more space is refused.
    const auto large = "<PARAMETERS>" + std::string ((1 << 20) - 25, ' ') + "</PARAMETERS>";
    EXPECT_EQ (checked (large), "");
    EXPECT_EQ (checked (large + " "), "a text of 1048577 bytes, over the limit of 1048576");
}
