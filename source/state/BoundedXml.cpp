/*
 * Refuses XML text that breaks the limits or the accepted syntax, and builds an element tree only
 * from text that passes. parseBoundedXml runs checkXmlText first, which tests size and encoding
 * and then lets XmlScanner walk the bytes once; the framework's parser runs last. The scanner
 * keeps one cursor, which only moves forward, and a stack of the names of the open elements. Its
 * checking steps return a reason as a string, and an empty string means carry on, so callers must
 * pass a non-empty result up at once.
 */
#include "state/BoundedXml.h"
#include "state/Utf8.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace
{
bool isSpace (unsigned char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

// The framework's identifier characters, with every byte of a multi-byte character let through
// (the framework's parser then judges those).
bool isNameByte (unsigned char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.' || c >= 0x80;
}

// What a character reference may name: the framework's writer itself writes references to control
// characters, so only NUL (which would cut the text short), surrogates and values beyond Unicode
// (which would make malformed UTF-8) are refused.
bool isReferableCharacter (juce::uint32 c) noexcept
{
    return (c >= 0x1 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0x10ffff);
}

// A name for a message: at most 40 bytes, cut at a character boundary.
juce::String shown (std::string_view name)
{
    // name[length] is the first byte left out. While it is a continuation byte (binary 10xxxxxx)
    // the cut would split a character, so the cut moves back: with a three-byte character at bytes
    // 39 to 41, the cut goes from 40 to 39 and the whole character is dropped.
    auto length = std::min<std::size_t> (name.size(), 40);
    while (length < name.size() && length > 0 && (static_cast<unsigned char> (name[length]) & 0xc0) == 0x80)
        --length;
    return juce::String::fromUTF8 (name.data(), (int) length) + (length < name.size() ? "..." : "");
}

// One scanner serves one scan, since nothing resets the cursor or the stack. It copies neither the
// text nor the limits, so both must outlive it.
class XmlScanner
{
public:
    XmlScanner (const char* text, std::size_t numBytes, const XmlLimits& limitsToUse)
        : bytes (reinterpret_cast<const unsigned char*> (text)), limits (limitsToUse)
    {
        // With the end set at the first NUL, no byte before it is zero, so a 0 from peek() can
        // only mean the end of the text.
        const auto* nul = static_cast<const unsigned char*> (std::memchr (text, 0, numBytes));
        end = nul != nullptr ? (std::size_t) (nul - bytes) : numBytes;
    }

    juce::String scan()
    {
        if (end >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
            pos = 3;

        if (auto fault = skipMisc(); fault.isNotEmpty())
            return fault;
        if (atEnd())
            return "no document element";
        if (peek() != '<')
            return "text before the document element";

        // A self-closing root such as <a/> leaves the stack empty, so the loop below does not run
        // and only the trailing check remains.
        if (auto fault = readStartTag(); fault.isNotEmpty())
            return fault;

        // Nesting is held in the vector and not in recursive calls, so deep input costs no call
        // stack. Each round either consumes at least one byte or returns a fault, so the loop
        // ends.
        while (! open.empty())
            if (auto fault = readContent(); fault.isNotEmpty())
                return fault;

        if (auto fault = skipMisc(); fault.isNotEmpty())
            return fault;
        if (! atEnd())
            return "content after the document element";
        return {};
    }

private:
    bool atEnd() const noexcept { return pos >= end; }
    // Reading past the end gives 0, which is neither white space, a name byte nor markup, so
    // callers may look ahead without testing for the end first.
    unsigned char peek (std::size_t ahead = 0) const noexcept { return pos + ahead < end ? bytes[pos + ahead] : 0; }

    bool startsWith (std::string_view literal) const noexcept
    {
        // The subtraction cannot wrap: the cursor moves only over bytes already seen to be there,
        // so pos never exceeds end.
        return end - pos >= literal.size() && std::memcmp (bytes + pos, literal.data(), literal.size()) == 0;
    }

    void skipSpace() noexcept
    {
        while (! atEnd() && isSpace (peek()))
            ++pos;
    }

    // Moves past the next occurrence of terminator; false when there is none.
    bool skipPast (std::string_view terminator) noexcept
    {
        const std::string_view rest (reinterpret_cast<const char*> (bytes + pos), end - pos);
        const auto found = rest.find (terminator);
        if (found == std::string_view::npos)
            return false;
        pos += found + terminator.size();
        return true;
    }

    // The view points into the caller's text, and is empty when no name byte stands at the cursor.
    std::string_view readName() noexcept
    {
        const auto start = pos;
        while (! atEnd() && isNameByte (peek()))
            ++pos;
        return { reinterpret_cast<const char*> (bytes + start), pos - start };
    }

    // White space, comments and processing instructions (the XML declaration among them).
    juce::String skipMisc()
    {
        // Success only means that the cursor stands at something else, possibly the end, so the
        // caller must look at what follows. The comment test has to come before the one for "<!",
        // which is a prefix of it.
        for (;;)
        {
            skipSpace();
            if (startsWith ("<!--"))
            {
                // Stepping over the whole opening first keeps its dashes from counting as part of
                // the terminator: "<!-->" is still an open comment.
                pos += 4;
                if (! skipPast ("-->"))
                    return "an unterminated comment";
            }
            else if (startsWith ("<?"))
            {
                pos += 2;
                if (! skipPast ("?>"))
                    return "an unterminated processing instruction";
            }
            else if (startsWith ("<!"))
            {
                // The framework expands entities defined in a DTD without bound.
                return "a document type or markup declaration";
            }
            else
            {
                return {};
            }
        }
    }

    // After '&': one of the predefined entities or a reference to a valid character.
    juce::String readReference()
    {
        // The cursor must be on the '&'; on success it ends up just past the ';'.
        ++pos;
        if (peek() == '#')
        {
            ++pos;
            const bool hex = peek() == 'x' || peek() == 'X';
            if (hex)
                ++pos;

            juce::uint32 value = 0;
            int digits = 0;
            for (; ! atEnd() && peek() != ';'; ++pos)
            {
                const auto c = peek();
                // Setting bit 0x20 turns an ASCII capital into its small letter, so 'A' and 'a'
                // both give 10. Letters count as digits only after an x.
                const int digit = (c >= '0' && c <= '9') ? c - '0'
                                  : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                                     : -1;
                // Eight digits, leading zeros included, always fit in 32 bits (at most
                // 0xffffffff). A ninth hex digit could wrap, and 100000041 would then pass as 41,
                // the letter A.
                if (digit < 0 || ++digits > 8)
                    return "a malformed character reference";
                value = value * (hex ? 16u : 10u) + (juce::uint32) digit;
            }
            // Catches a reference cut off by the end of the text, and those without digits, "&#;"
            // and "&#x;".
            if (atEnd() || digits == 0)
                return "a malformed character reference";
            ++pos;
            if (! isReferableCharacter (value))
                return "a reference to character " + juce::String (value) + ", which no text may hold";
            return {};
        }

        const auto name = readName();
        if (peek() != ';')
            return "an '&' that starts no entity reference";
        ++pos;
        // Accepts "&AMP;" like "&amp;". Among name bytes, only letters become letters when bit
        // 0x20 is set, so no other name can match by accident.
        auto sameIgnoringCase = [name] (std::string_view known) {
            if (name.size() != known.size())
                return false;
            for (std::size_t i = 0; i < name.size(); ++i)
                if ((name[i] | 0x20) != known[i])
                    return false;
            return true;
        };
        for (const char* known : { "amp", "lt", "gt", "quot", "apos" })
            if (sameIgnoringCase (known))
                return {};
        return "the unknown entity &" + shown (name) + ";";
    }

    // Moves to the next `stop` byte (or the end), checking the references on the way.
    juce::String skipTextUpTo (unsigned char stop)
    {
        // Reaching the end is not a fault here, so callers must test atEnd() afterwards to tell it
        // from finding the stop byte.
        while (! atEnd() && peek() != stop)
        {
            if (peek() != '&')
                ++pos;
            else if (auto fault = readReference(); fault.isNotEmpty())
                return fault;
        }
        return {};
    }

    juce::String readStartTag()
    {
        ++pos; // '<'
        const auto name = readName();
        if (name.empty())
            return "a tag without a name";
        // The stack holds the ancestors only, as this element is not on it yet. With a limit of 8
        // the eighth level passes with seven open, and a ninth is refused even if it closes
        // itself.
        if ((int) open.size() >= limits.maxDepth)
            return "elements nested more than " + juce::String (limits.maxDepth) + " deep";

        // One list can serve all tags because a start tag is read to its end before any child is.
        attributes.clear();
        for (;;)
        {
            skipSpace();
            if (atEnd())
                return "the text ends inside the tag <" + shown (name);

            const auto c = peek();
            // A self-closing element is never pushed, as no end tag will come to pop it.
            if (c == '/' && peek (1) == '>')
            {
                pos += 2;
                return {};
            }
            if (c == '>')
            {
                ++pos;
                open.push_back (name);
                return {};
            }
            if (! isNameByte (c))
                return "a malformed tag <" + shown (name) + ">";

            const auto attribute = readName();
            // Tested before the name is added, so exactly maxAttributes are allowed and the next
            // one is refused.
            if ((int) attributes.size() >= limits.maxAttributes)
                return "more than " + juce::String (limits.maxAttributes) + " attributes on <" + shown (name) + ">";
            // Bounded by the attribute limit, so this stays linear in the text.
            for (const auto& other : attributes)
                if (other == attribute)
                    return "the attribute " + shown (attribute) + " repeated in <" + shown (name) + ">";
            attributes.push_back (attribute);

            skipSpace();
            if (peek() != '=')
                return "the attribute " + shown (attribute) + " of <" + shown (name) + "> without a value";
            ++pos;
            skipSpace();
            const auto quote = peek();
            if (quote != '"' && quote != '\'')
                return "an unquoted value of " + shown (attribute) + " in <" + shown (name) + ">";
            ++pos;
            // The value ends at the same kind of quote that opened it, so the other kind may stand
            // inside it.
            if (auto fault = skipTextUpTo (quote); fault.isNotEmpty())
                return fault;
            if (atEnd())
                return "the text ends inside a value of <" + shown (name) + ">";
            ++pos;
        }
    }

    // Text, comments, CDATA sections, child elements and end tags inside the innermost open element.
    juce::String readContent()
    {
        // Character data is skipped, but its references are checked just as in attribute values.
        if (auto fault = skipTextUpTo ('<'); fault.isNotEmpty())
            return fault;

        if (atEnd())
            return "the text ends inside <" + shown (open.back()) + ">";

        if (peek (1) == '/')
        {
            pos += 2;
            const auto name = readName();
            skipSpace();
            if (peek() != '>')
                return "a malformed end tag </" + shown (name);
            ++pos;
            // Names are compared byte for byte, case included, and only with the innermost
            // element: in <a><b></a> the end tag meets b and is refused.
            if (name != open.back())
                return "the end tag </" + shown (name) + "> in <" + shown (open.back()) + ">";
            open.pop_back();
            return {};
        }

        // Has to come before the "<!" test below, because skipMisc refuses such a section as a
        // markup declaration. An '&' or '<' inside the section is plain text, so no references are
        // checked there.
        if (startsWith ("<![CDATA["))
        {
            pos += 9;
            return skipPast ("]]>") ? juce::String() : juce::String ("an unterminated CDATA section");
        }
        if (startsWith ("<!--") || startsWith ("<?") || startsWith ("<!"))
            return skipMisc();
        return readStartTag();
    }

    const unsigned char* bytes;
    std::size_t end = 0; // the first NUL byte, or the end of the text
    std::size_t pos = 0;
    const XmlLimits& limits;
    // These views point into the scanned text, which is why it must stay in place during the scan.
    std::vector<std::string_view> open;       // the names of the open elements, outermost first
    std::vector<std::string_view> attributes; // the attribute names of the current tag
};
} // namespace

juce::String checkXmlText (const char* text, std::size_t numBytes, const XmlLimits& limits)
{
    if (text == nullptr || numBytes == 0)
        return "no text";
    // The size is tested before anything reads the text, so an oversized one costs no pass over
    // its bytes.
    if (numBytes > limits.maxBytes)
        return "a text of " + juce::String ((juce::int64) numBytes) + " bytes, over the limit of "
               + juce::String ((juce::int64) limits.maxBytes);
    // The scanner lets all bytes from 0x80 up through as name bytes and relies on this check for
    // their encoding.
    if (! isStrictUtf8 (text, numBytes))
        return "text that is not valid UTF-8";
    return XmlScanner (text, numBytes, limits).scan();
}

std::unique_ptr<juce::XmlElement> parseBoundedXml (const char* text, std::size_t numBytes, juce::String& whyNot,
                                                   const XmlLimits& limits)
{
    // Overwrites whatever the caller had in whyNot, so it is empty after a success.
    whyNot = checkXmlText (text, numBytes, limits);
    if (whyNot.isNotEmpty())
        return nullptr;

    // The framework's parser does not skip a byte order mark.
    if (numBytes >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
    {
        text += 3;
        numBytes -= 3;
    }

    // The size check above keeps the cast to int in range under the default limit of 1 << 20
    // bytes; a caller's own maxBytes must fit an int too.
    juce::XmlDocument document (juce::String::fromUTF8 (text, (int) numBytes));
    auto element = document.getDocumentElement();
    // An element alone is not enough: if the parser also reports an error, the result is dropped,
    // so a partly read tree never reaches the caller.
    if (element == nullptr || document.getLastParseError().isNotEmpty())
    {
        whyNot = "XML that does not parse (" + document.getLastParseError() + ")";
        return nullptr;
    }
    return element;
}
