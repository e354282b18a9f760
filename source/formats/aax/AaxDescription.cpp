// The effect description a host reads at registration, from a temporary processor.

#include "formats/aax/AaxPlugin.h"

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

namespace bathyra::aax
{

// describeEffectFrom tries these as inputs and as outputs, in this order, so the order here is
// also the order in which algorithms are added. An entry needs its own case in channelSetFor, or
// it turns into a disabled set. The size is written out: with fewer than 18 initialisers the rest
// would be zero-valued entries, not a shorter table.
const StemFormat offeredStemFormats[18] = {
    StemFormat::mono, StemFormat::stereo, StemFormat::lcr, StemFormat::lcrs, StemFormat::quad,
    StemFormat::surround50, StemFormat::surround51, StemFormat::surround60, StemFormat::surround61,
    StemFormat::surround70Sdds, StemFormat::surround71Sdds, StemFormat::surround70, StemFormat::surround71,
    StemFormat::surround702, StemFormat::surround712,
    StemFormat::ambisonic1, StemFormat::ambisonic2, StemFormat::ambisonic3
};

// A disabled set stands for "no main bus on this side", which is how layoutForMainBuses reads it.
// The ambisonic argument is the order, not the channel count: orders 1, 2 and 3 have 4, 9 and 16
// channels.
juce::AudioChannelSet channelSetFor (StemFormat format) noexcept
{
    using Set = juce::AudioChannelSet;
    switch (format)
    {
        case StemFormat::mono:           return Set::mono();
        case StemFormat::stereo:         return Set::stereo();
        case StemFormat::lcr:            return Set::createLCR();
        case StemFormat::lcrs:           return Set::createLCRS();
        case StemFormat::quad:           return Set::quadraphonic();
        case StemFormat::surround50:     return Set::create5point0();
        case StemFormat::surround51:     return Set::create5point1();
        case StemFormat::surround60:     return Set::create6point0();
        case StemFormat::surround61:     return Set::create6point1();
        case StemFormat::surround70Sdds: return Set::create7point0SDDS();
        case StemFormat::surround71Sdds: return Set::create7point1SDDS();
        case StemFormat::surround70:     return Set::create7point0();
        case StemFormat::surround71:     return Set::create7point1();
        case StemFormat::surround702:    return Set::create7point0point2();
        case StemFormat::surround712:    return Set::create7point1point2();
        case StemFormat::ambisonic1:     return Set::ambisonic (1);
        case StemFormat::ambisonic2:     return Set::ambisonic (2);
        case StemFormat::ambisonic3:     return Set::ambisonic (3);
        case StemFormat::none:
        default:                         return Set::disabled();
    }
}

// Naming the wrapper type at creation lets the processor's constructor already see that it runs as
// AAX.
std::unique_ptr<juce::AudioProcessor> createProcessor()
{
    return juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_AAX);
}

// Starts from the processor's current layout and replaces just the first bus on each side, so
// further buses keep their present sets. The processor is asked about the result but not switched
// to it. `layout` is written even when the answer is false, so use it only after true.
bool layoutForMainBuses (const juce::AudioProcessor& processor, const juce::AudioChannelSet& input,
                         const juce::AudioChannelSet& output, juce::AudioProcessor::BusesLayout& layout)
{
    layout = processor.getBusesLayout();
    // A side without buses must be paired with a disabled set, and a side with buses with an
    // enabled one. For a processor with no input bus, a stereo input is refused here and a
    // disabled one passes.
    if (layout.inputBuses.isEmpty() != input.isDisabled() || layout.outputBuses.isEmpty() != output.isDisabled())
        return false;
    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = input;
    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = output;
    return processor.checkBusesLayoutSupported (layout);
}

const char* effectIdentifier() noexcept { return JUCE_STRINGIFY (JucePlugin_AAXIdentifier); }

namespace
{

// Describes one input and output pair. Both plug-in IDs are asked for with that pair's channel
// sets, so they may differ from one algorithm to the next. The first property that cannot be set
// ends the work, and its error goes back to the caller.
Result describeAlgorithm (AlgorithmDescriptor& algorithm, const juce::AudioProcessor& processor,
                          StemFormat input, StemFormat output)
{
    const auto inputSet = channelSetFor (input), outputSet = channelSetFor (output);
    const std::pair<Property, std::int32_t> properties[] = {
        { Property::manufacturerId, JucePlugin_AAXManufacturerCode },
        { Property::productId, JucePlugin_AAXProductId },
        { Property::canBypass, JucePlugin_AAXDisableBypass ? 0 : 1 },
        { Property::inputStemFormat, (std::int32_t) input },
        { Property::outputStemFormat, (std::int32_t) output },
        // The framework's wrapper asks the processor for both IDs with the same call, the
        // AudioSuite one with idForAudioSuite set; the same call is reused here.
        { Property::nativePluginId, processor.getAAXPluginIDForMainBusConfig (inputSet, outputSet, false) },
        { Property::audioSuitePluginId, processor.getAAXPluginIDForMainBusConfig (inputSet, outputSet, true) }
    };

    for (const auto& [property, value] : properties)
        if (const auto result = algorithm.setProperty (property, value); result != success)
            return result;

   #if JucePlugin_WantsMidiInput
    // The MIDI node belongs to the algorithm, not to the effect, so it is added again for each
    // stem pair.
    if (const auto result = algorithm.addMidiInputNode (JucePlugin_Name, 0xffffu); result != success)
        return result;
   #endif
    return success;
}

Result describeEffectFrom (const juce::AudioProcessor& processor, EffectDescriptor& effect)
{
    auto names = processor.getAlternateDisplayNames();
    // The plug-in's own name goes first, and removing duplicates keeps the first occurrence, so it
    // stays in front even if the processor lists it too. The comparison is case-sensitive: names
    // differing only in case both remain.
    names.insert (0, JucePlugin_Name);
    names.removeDuplicates (false);
    for (const auto& name : names)
        if (const auto result = effect.addName (name.toRawUTF8()); result != success)
            return result;

    if (const auto result = effect.addCategory ((std::uint32_t) JucePlugin_AAXCategory); result != success)
        return result;

    // No page table: the processor leaves the framework's page-table file name empty.

    const bool hasInput = processor.getBusCount (true) > 0, hasOutput = processor.getBusCount (false) > 0;
    // A side without buses still needs one pass of the loop, with `none` as its format. A
    // processor with both sides tries 18 x 18 = 324 pairs; one with outputs only tries 1 x 18.
    const StemFormat noStem[] = { StemFormat::none };
    const auto* inputs = hasInput ? offeredStemFormats : noStem;
    const auto* outputs = hasOutput ? offeredStemFormats : noStem;
    const auto numInputs = hasInput ? std::size (offeredStemFormats) : std::size (noStem);
    const auto numOutputs = hasOutput ? std::size (offeredStemFormats) : std::size (noStem);

    for (size_t i = 0; i < numInputs; ++i)
        for (size_t o = 0; o < numOutputs; ++o)
        {
            const auto input = inputs[i], output = outputs[o];
            juce::AudioProcessor::BusesLayout layout;
            // A refused pair is normal and is skipped, not reported. `layout` is scratch space
            // here; the yes or no is what counts.
            if (! layoutForMainBuses (processor, channelSetFor (input), channelSetFor (output), layout))
                continue;

            auto* algorithm = effect.newAlgorithm();
            if (algorithm == nullptr)
                return errorNullObject;
            // The algorithm gets its properties before it is added to the effect.
            if (const auto result = describeAlgorithm (*algorithm, processor, input, output); result != success)
                return result;
            if (const auto result = effect.addAlgorithm (algorithm); result != success)
                return result;
        }
    return success;
}

} // namespace

// Fills the effect first and adds it to the collection afterwards, so an error while describing it
// returns before anything is registered under the identifier. Each step hands its own error code
// straight back.
Result describeEffect (DescriptionCollection& collection)
{
    // Declared first so that it is destroyed last: the framework must be running while the
    // temporary processor is built, queried and deleted.
    const juce::ScopedJuceInitialiser_GUI framework;

    auto* effect = collection.newEffect();
    if (effect == nullptr)
        return errorNullObject;

    {
        // Only to learn buses and names: gone again before the host hears of the effect.
        const auto processor = createProcessor();
        if (processor == nullptr)
            return errorInternal;
        if (const auto result = describeEffectFrom (*processor, *effect); result != success)
            return result;
    }

    if (const auto result = collection.addEffect (effectIdentifier(), effect); result != success)
        return result;
    if (const auto result = collection.setManufacturerName (JucePlugin_Manufacturer); result != success)
        return result;
    // The package is named by the plug-in's description and by its name.
    if (const auto result = collection.addPackageName (JucePlugin_Desc); result != success)
        return result;
    if (const auto result = collection.addPackageName (JucePlugin_Name); result != success)
        return result;
    // The last step's result is also the result of the whole description.
    return collection.setPackageVersion ((std::uint32_t) JucePlugin_VersionCode);
}

} // namespace bathyra::aax
