/*
 * Turns raw bytes into a parsed document or a reason for refusal, changing no plug-in state.
 * Header, bounded parse and root tag are checked in that order, and the first failure ends the
 * reading.
 */
#include "state/StateBlock.h"
#include "state/StateNames.h"

StateBlockReading readStateBlock (const void* data, std::size_t sizeInBytes)
{
    auto refuse = [] (const juce::String& why) {
        StateBlockReading refused;
        refused.error = why;
        return refused;
    };

    const auto* bytes = static_cast<const char*> (data);
    // The header takes 8 bytes, so both 4-byte reads below stay inside the data and at least one
    // byte of text remains.
    if (bytes == nullptr || sizeInBytes <= 8)
        return refuse ("a block of " + juce::String ((juce::int64) sizeInBytes) + " bytes is too short");
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return refuse ("not a Bathyra state block (wrong magic number)");

    // A length field larger than the data reads the bytes present.
    const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
    // The length is signed: a field of 0x80000000 or more is negative and stops here, before the
    // cast to size_t would make it huge.
    if (length <= 0)
        return refuse ("a state block whose length field is " + juce::String (length));
    // With 100 bytes present, a length of 500 reads 92 and a length of 50 reads 50.
    const auto textBytes = std::min ((std::size_t) length, sizeInBytes - 8);

    juce::String whyNot;
    auto document = parseBoundedXml (bytes + 8, textBytes, whyNot);
    if (document == nullptr)
        return refuse (whyNot);

    // The framework's tag test, as the parameter tree's state type is compared.
    if (! document->hasTagName (StateNames::root))
        return refuse ("not a Bathyra state block (its root is " + document->getTagName().substring (0, 40).quoted() + ")");

    StateBlockReading result;
    result.document = std::move (document);
    return result;
}
