// Loads the built AAX module the way a host does (dlopen, the module's entry points), reads its
// description through the layer's interface and runs instances made by the layer against the
// VST3 module hosted through the framework.

#include "DirectVst3Host.h"
#include "HostedVst3.h"
#include "formats/aax/AaxLayer.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <deque>
#include <map>
#include <set>

namespace aax = bathyra::aax;

namespace
{

// Packs four characters with the first in the highest byte, so "Crvn" becomes 0x4372766E. The
// parameter is an array of five, four characters and the terminator, so a literal of another
// length does not compile. Going through unsigned char keeps a character above 127 from spreading
// its sign into the other bytes.
constexpr std::int32_t fourCC (const char (&code)[5])
{
    return (std::int32_t) (((std::uint32_t) (unsigned char) code[0] << 24) | ((std::uint32_t) (unsigned char) code[1] << 16)
                           | ((std::uint32_t) (unsigned char) code[2] << 8) | (std::uint32_t) (unsigned char) code[3]);
}

// Used twice: to look up each name and, sorted, as the complete list of permitted exports.
const char* const entryPointNames[] = { "ACFCanUnloadNow", "ACFGetClassFactory", "ACFGetSDKVersion", "ACFRegisterComponent",
                                        "ACFRegisterPlugin", "ACFShutdown", "ACFStartup" };

struct Module
{
    Module()
    {
        // RTLD_NOW resolves every function symbol here, so an unresolved dependency shows up as a
        // failed load and not in the middle of a test. RTLD_LOCAL keeps the module's symbols,
        // including its own framework copy, out of the lookup of libraries loaded later.
        handle = dlopen (BATHYRA_AAX_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
        // After a failed load all function pointers stay null; SetUp reports the error.
        if (handle == nullptr)
            return;
        startup = (aax::StartupFunction) dlsym (handle, "ACFStartup");
        shutdown = (aax::ShutdownFunction) dlsym (handle, "ACFShutdown");
        canUnloadNow = (aax::CanUnloadNowFunction) dlsym (handle, "ACFCanUnloadNow");
        getSdkVersion = (aax::GetSdkVersionFunction) dlsym (handle, "ACFGetSDKVersion");
        registerPlugin = (aax::RegisterPluginFunction) dlsym (handle, "ACFRegisterPlugin");
        registerComponent = (aax::RegisterComponentFunction) dlsym (handle, "ACFRegisterComponent");
        getClassFactory = (aax::GetClassFactoryFunction) dlsym (handle, "ACFGetClassFactory");
    }

    bool complete() const
    {
        return startup && shutdown && canUnloadNow && getSdkVersion && registerPlugin && registerComponent && getClassFactory;
    }

    // Never unloaded: the module's framework copy keeps process-wide state.
    static Module& get()
    {
        // Loaded on the first call and then shared by all tests in the process, so whatever one
        // test starts or creates, it must also shut down or destroy: others check canUnloadNow.
        static Module module;
        return module;
    }

    void* handle = nullptr;
    aax::StartupFunction startup = nullptr;
    aax::ShutdownFunction shutdown = nullptr;
    aax::CanUnloadNowFunction canUnloadNow = nullptr;
    aax::GetSdkVersionFunction getSdkVersion = nullptr;
    aax::RegisterPluginFunction registerPlugin = nullptr;
    aax::RegisterComponentFunction registerComponent = nullptr;
    aax::GetClassFactoryFunction getClassFactory = nullptr;
};

// What a host records while the module describes itself.
struct RecordedAlgorithm final : aax::AlgorithmDescriptor
{
    aax::Result setProperty (aax::Property property, std::int32_t value) override
    {
        // Assigning into the map would silently replace an earlier value, so a repeated property
        // is noted before it is overwritten.
        if (properties.count (property) != 0)
            duplicateProperties = true;
        properties[property] = value;
        return aax::success;
    }

    aax::Result addMidiInputNode (const char* name, std::uint32_t channelMask) override
    {
        midiInputs.emplace_back (name, channelMask);
        return aax::success;
    }

    std::int32_t get (aax::Property property) const
    {
        const auto found = properties.find (property);
        // The odd default tells a property that was never set from one set to 0, and shows up
        // clearly in a failure message.
        return found != properties.end() ? found->second : -12345;
    }

    std::map<aax::Property, std::int32_t> properties;
    std::vector<std::pair<std::string, std::uint32_t>> midiInputs;
    bool duplicateProperties = false;
};

struct RecordedEffect final : aax::EffectDescriptor
{
    aax::Result addName (const char* name) override { names.emplace_back (name); return aax::success; }
    aax::Result addCategory (std::uint32_t bits) override { categories.push_back (bits); return aax::success; }
    aax::Result setPageTable (const char* file) override { pageTables.emplace_back (file); return aax::success; }
    // The module keeps this pointer while it may ask for further algorithms. A deque does not move
    // its elements when it grows at the end, so earlier pointers stay valid; a vector would break
    // them.
    aax::AlgorithmDescriptor* newAlgorithm() override { return &created.emplace_back(); }
    // Accepts only descriptors handed out by newAlgorithm of this same effect, compared by
    // address. The order of the calls is kept in added, which the description test relies on. A
    // descriptor that was created but not added stays out of the list.
    aax::Result addAlgorithm (aax::AlgorithmDescriptor* algorithm) override
    {
        for (auto& candidate : created)
            if (&candidate == algorithm)
            {
                added.push_back (&candidate);
                return aax::success;
            }
        return aax::errorInvalidArgument;
    }

    std::vector<std::string> names, pageTables;
    std::vector<std::uint32_t> categories;
    std::deque<RecordedAlgorithm> created;
    // Points into created, so these entries live only as long as this effect record.
    std::vector<const RecordedAlgorithm*> added;
};

struct RecordedCollection final : aax::DescriptionCollection
{
    aax::EffectDescriptor* newEffect() override { return &created.emplace_back(); }
    // Same contract as addAlgorithm: only an effect created by this collection can be added, here
    // together with its identifier.
    aax::Result addEffect (const char* identifier, aax::EffectDescriptor* effect) override
    {
        for (auto& candidate : created)
            if (&candidate == effect)
            {
                effects.emplace_back (identifier, &candidate);
                return aax::success;
            }
        return aax::errorInvalidArgument;
    }
    aax::Result setManufacturerName (const char* name) override { manufacturers.emplace_back (name); return aax::success; }
    aax::Result addPackageName (const char* name) override { packageNames.emplace_back (name); return aax::success; }
    aax::Result setPackageVersion (std::uint32_t version) override { versions.push_back (version); return aax::success; }

    std::deque<RecordedEffect> created;
    // The pointers refer to elements of created, so the collection must outlive any use of them.
    std::vector<std::pair<std::string, const RecordedEffect*>> effects;
    std::vector<std::string> manufacturers, packageNames;
    std::vector<std::uint32_t> versions;
};

// The instance was allocated inside the module, so it has to be released there through destroy
// rather than with delete here. unique_ptr does not call the deleter for null, so a failed
// creation needs no special case.
struct InstanceDeleter { void operator() (aax::EffectInstance* instance) const { instance->destroy(); } };
using InstancePtr = std::unique_ptr<aax::EffectInstance, InstanceDeleter>;

// Returns null if the module refuses, so callers have a single condition to test. The tests use it
// without a preceding startup call.
aax::EffectFactory* factory()
{
    aax::EffectFactory* result = nullptr;
    return Module::get().getClassFactory (nullptr, "com.Corvane.Bathyra", &result) == aax::success ? result : nullptr;
}

// Uses one stem format for input and output, the only shape these tests expect to be accepted. The
// pointer starts as null, so a missing factory or a refused request yields an empty InstancePtr.
InstancePtr createInstance (aax::StemFormat stem, double sampleRate, int maximumBlockSize)
{
    aax::EffectInstance* instance = nullptr;
    if (auto* f = factory())
        f->createInstance (stem, stem, sampleRate, maximumBlockSize, &instance);
    return InstancePtr (instance);
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (int channels, double sampleRate, int blockSize)
{
    auto instance = hostedvst3::createInstance (sampleRate, blockSize);
    if (instance == nullptr)
        return nullptr;
    // One channel gives the mono set and two give stereo; the same set is used on both sides to
    // match createInstance.
    const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // The layout is settled before prepareToPlay, because a processor sizes its channels when it
    // is prepared.
    if (! instance->setBusesLayout (layout))
        return nullptr;
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

using hostedvst3::findParameter;

juce::AudioBuffer<float> makeSignal (int channels, int length, double sampleRate)
{
    // The signal comes as one vector per channel and is copied into a JUCE buffer, so both formats
    // receive the same samples.
    const auto planar = bathyra::testhost::makeTestSignal (channels, length, sampleRate);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, planar[(size_t) c].data(), length);
    return buffer;
}

// Processes a copy, so the caller's signal can be used again as input and as reference.
juce::AudioBuffer<float> runProcessor (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::AudioBuffer<float> out (signal);
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        // The last block may be shorter: 9000 samples in blocks of 4096 run as 4096, 4096 and 808.
        const int n = std::min (blockSize, out.getNumSamples() - start);
        // This buffer only refers to the samples of out from start onwards; processing it writes
        // straight into the result.
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        // A processor may leave events in the buffer it was given; clearing it keeps them from
        // reaching the next block.
        midi.clear();
        processor.processBlock (view, midi);
    }
    return out;
}

// Through the layer with separate input and output buffers, as a host with its own buffers does.
juce::AudioBuffer<float> runAax (aax::EffectInstance& instance, const juce::AudioBuffer<float>& signal, int blockSize,
                                 bool bypassed = false, bool inPlace = false)
{
    juce::AudioBuffer<float> out (signal.getNumChannels(), signal.getNumSamples());
    // In place, the output must already hold the signal, since it is also the input. Otherwise it
    // starts silent, so samples the module fails to write do not look like passed input.
    if (inPlace)
        out.makeCopyOf (signal);
    else
        out.clear();
    std::vector<const float*> ins ((size_t) signal.getNumChannels());
    std::vector<float*> outs ((size_t) signal.getNumChannels());
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, signal.getNumSamples() - start);
        for (int c = 0; c < signal.getNumChannels(); ++c)
        {
            // The pointers are set anew for each block, as the layer receives only the start of
            // the block and its length, not an offset.
            outs[(size_t) c] = out.getWritePointer (c, start);
            ins[(size_t) c] = inPlace ? outs[(size_t) c] : signal.getReadPointer (c, start);
        }
        // An EXPECT, because the fatal ASSERT form works only in functions returning void.
        // Processing goes on after a failure and the test is still marked as failed.
        EXPECT_EQ (instance.process (ins.data(), outs.data(), n, nullptr, 0, bypassed), aax::success);
    }
    return out;
}

// Returns the largest absolute sample difference. The loops follow the size of a, so b must have
// at least as many channels and samples.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

class AaxModuleTest : public ::testing::Test
{
protected:
    // A fatal failure here makes googletest skip the test body, so the tests can call the entry
    // points without checking them for null.
    void SetUp() override
    {
        ASSERT_NE (Module::get().handle, nullptr) << dlerror();
        ASSERT_TRUE (Module::get().complete());
    }

    Module& module = Module::get();
};

} // namespace

TEST_F (AaxModuleTest, ExportsExactlyTheSevenEntryPoints)
{
    // Looking up the names proves that they are there, but cannot reveal additional exports; the
    // symbol listing below does that.
    for (auto* name : entryPointNames)
        EXPECT_NE (dlsym (module.handle, name), nullptr) << name;

    juce::ChildProcess nm;
    ASSERT_TRUE (nm.start (juce::StringArray { "nm", "-D", "--defined-only", BATHYRA_AAX_MODULE_FILE }));
    // Reading to the end waits for nm to finish, so the exit code asked for next is final.
    const auto listing = nm.readAllProcessOutput();
    ASSERT_EQ (nm.getExitCode(), 0u);

    juce::StringArray exported;
    for (auto& line : juce::StringArray::fromLines (listing))
    {
        juce::StringArray fields;
        fields.addTokens (line, " ", "");
        fields.removeEmptyStrings();
        // A defined symbol prints as address, type and name. Empty lines and lines of another
        // shape are passed over.
        if (fields.size() == 3)
            exported.add (fields[2]);
    }
    exported.sort (false);
    juce::StringArray expected (entryPointNames, (int) std::size (entryPointNames));
    // Both lists are sorted by the same case-sensitive rule, so the comparison does not depend on
    // the order in which nm prints.
    expected.sort (false);
    EXPECT_EQ (exported.joinIntoString (","), expected.joinIntoString (",")) << listing;
}

TEST_F (AaxModuleTest, DescriptionSeenByAHost)
{
    // Paired with the shutdown at the end of this test; until then canUnloadNow must answer busy.
    ASSERT_EQ (module.startup (nullptr), aax::success);

    std::uint32_t version = 0;
    EXPECT_EQ (module.getSdkVersion (&version), aax::success);
    // Only the upper 16 bits have to agree; a difference in the lower half is accepted.
    EXPECT_EQ (version >> 16, aax::interfaceVersion >> 16);

    RecordedCollection collection;
    ASSERT_EQ (module.registerPlugin (nullptr, &collection), aax::success);

    ASSERT_EQ (collection.effects.size(), 1u);
    EXPECT_EQ (collection.effects[0].first, "com.Corvane.Bathyra");
    EXPECT_EQ (collection.manufacturers, std::vector<std::string> { "Corvane" });
    // The recorder keeps every call, so the two equal entries mean that the module has to add its
    // package name twice.
    EXPECT_EQ (collection.packageNames, (std::vector<std::string> { "Bathyra", "Bathyra" }));
    ASSERT_EQ (collection.versions.size(), 1u);
    // The version is packed with one byte for each of its last two parts: 1.2.1 gives 1 * 65536 +
    // 2 * 256 + 1, which is 0x10201. A new release needs this number changed, while the comparison
    // with the version string follows by itself.
    EXPECT_EQ (collection.versions[0], 0x10201u);

    // The package version and the version string name the same version.
    juce::StringArray versionParts;
    versionParts.addTokens (JucePlugin_VersionString, ".", "");
    ASSERT_EQ (versionParts.size(), 3);
    EXPECT_EQ (collection.versions[0], (std::uint32_t) ((versionParts[0].getIntValue() << 16) | (versionParts[1].getIntValue() << 8)
                                                        | versionParts[2].getIntValue()));

    const auto& effect = *collection.effects[0].second;
    EXPECT_EQ (effect.names, std::vector<std::string> { "Bathyra" });
    EXPECT_EQ (effect.categories, std::vector<std::uint32_t> { 0x2000u });
    EXPECT_TRUE (effect.pageTables.empty());

    // Independently: the framework's derivation from the main layouts, asked of our processor.
    CNBathyraAudioProcessor processor;
    // The order counts: entry i is compared with the i-th algorithm the module added, so mono has
    // to come before stereo.
    const struct { aax::StemFormat stem; juce::AudioChannelSet set; } expectedAlgorithms[] = {
        { aax::StemFormat::mono, juce::AudioChannelSet::mono() },
        { aax::StemFormat::stereo, juce::AudioChannelSet::stereo() }
    };

    // Has to be fatal, since the loop below uses the same index for both lists.
    ASSERT_EQ (effect.added.size(), std::size (expectedAlgorithms));
    std::set<std::int32_t> ids;
    for (size_t i = 0; i < effect.added.size(); ++i)
    {
        const auto& algorithm = *effect.added[i];
        const auto& expected = expectedAlgorithms[i];
        SCOPED_TRACE (expected.set.getDescription());
        EXPECT_FALSE (algorithm.duplicateProperties);
        // The seven checks that follow cover seven different properties, so with this count an
        // unexpected extra property fails the test.
        EXPECT_EQ (algorithm.properties.size(), 7u);
        EXPECT_EQ (algorithm.get (aax::Property::inputStemFormat), (std::int32_t) expected.stem);
        EXPECT_EQ (algorithm.get (aax::Property::outputStemFormat), (std::int32_t) expected.stem);
        EXPECT_EQ (algorithm.get (aax::Property::manufacturerId), fourCC ("Crvn"));
        EXPECT_EQ (algorithm.get (aax::Property::productId), fourCC ("Bthr"));
        EXPECT_EQ (algorithm.get (aax::Property::canBypass), 1);
        // The last argument chooses the variant: false asks for the native ID and true for the
        // AudioSuite one.
        EXPECT_EQ (algorithm.get (aax::Property::nativePluginId),
                   processor.getAAXPluginIDForMainBusConfig (expected.set, expected.set, false));
        EXPECT_EQ (algorithm.get (aax::Property::audioSuitePluginId),
                   processor.getAAXPluginIDForMainBusConfig (expected.set, expected.set, true));
        ids.insert (algorithm.get (aax::Property::nativePluginId));
        ids.insert (algorithm.get (aax::Property::audioSuitePluginId));

        ASSERT_EQ (algorithm.midiInputs.size(), 1u);
        EXPECT_EQ (algorithm.midiInputs[0].first, "Bathyra");
        // One bit per MIDI channel, so 0xffff sets all sixteen.
        EXPECT_EQ (algorithm.midiInputs[0].second, 0xffffu) << "all 16 channels";
    }
    // Two algorithms with two IDs each; any collision makes the set smaller than 4.
    EXPECT_EQ (ids.size(), 4u) << "every plug-in ID is distinct";

    EXPECT_EQ (module.canUnloadNow (nullptr), aax::errorBusy) << "still started";
    EXPECT_EQ (module.shutdown (nullptr), aax::success);
    // The answer changes from busy to success solely because of the shutdown in between, which
    // shows that the module tracks its started state.
    EXPECT_EQ (module.canUnloadNow (nullptr), aax::success);
    EXPECT_NE (module.shutdown (nullptr), aax::success) << "shutdown without startup";
}

TEST_F (AaxModuleTest, ComponentsFactoryAndRejectedRequests)
{
    const char* identifier = nullptr;
    ASSERT_EQ (module.registerComponent (nullptr, 0, &identifier), aax::success);
    EXPECT_STREQ (identifier, "com.Corvane.Bathyra");
    // Index 0 is the only component. The pointer still holds the identifier from the call before,
    // so finding it null afterwards proves that the module clears it on failure.
    EXPECT_EQ (module.registerComponent (nullptr, 1, &identifier), aax::errorNotFound);
    EXPECT_EQ (identifier, nullptr);

    aax::EffectFactory* other = nullptr;
    EXPECT_EQ (module.getClassFactory (nullptr, "com.Corvane.Other", &other), aax::errorNotFound);
    EXPECT_EQ (other, nullptr);
    EXPECT_EQ (module.registerPlugin (nullptr, nullptr), aax::errorNullObject);

    auto* f = factory();
    ASSERT_NE (f, nullptr);

    struct Request { aax::StemFormat in, out; double rate; int block; aax::Result expected; };
    // Each request has one reason to be refused: unequal stems, layouts other than mono or stereo,
    // no input, a value outside the enumeration, a zero or NaN sample rate, and an empty block.
    const Request requests[] = {
        { aax::StemFormat::mono, aax::StemFormat::stereo, 48000.0, 512, aax::errorUnsupportedLayout },
        { aax::StemFormat::lcr, aax::StemFormat::lcr, 48000.0, 512, aax::errorUnsupportedLayout },
        { aax::StemFormat::surround51, aax::StemFormat::surround51, 48000.0, 512, aax::errorUnsupportedLayout },
        { aax::StemFormat::none, aax::StemFormat::stereo, 48000.0, 512, aax::errorUnsupportedLayout },
        { (aax::StemFormat) 999, (aax::StemFormat) 999, 48000.0, 512, aax::errorUnsupportedLayout },
        { aax::StemFormat::stereo, aax::StemFormat::stereo, 0.0, 512, aax::errorInvalidArgument },
        { aax::StemFormat::stereo, aax::StemFormat::stereo, std::nan (""), 512, aax::errorInvalidArgument },
        { aax::StemFormat::stereo, aax::StemFormat::stereo, 48000.0, 0, aax::errorInvalidArgument },
    };
    for (const auto& request : requests)
    {
        SCOPED_TRACE (testing::Message() << (int) request.in << "/" << (int) request.out << " at " << request.rate << ", " << request.block);
        // A pointer that is neither null nor valid shows whether the module writes the result on
        // refusal. It is only compared, never followed.
        aax::EffectInstance* instance = reinterpret_cast<aax::EffectInstance*> (0x1);
        EXPECT_EQ (f->createInstance (request.in, request.out, request.rate, request.block, &instance), request.expected);
        EXPECT_EQ (instance, nullptr);
    }
    // Holds only if earlier tests left the shared module balanced, with each startup shut down and
    // each instance destroyed.
    EXPECT_EQ (module.canUnloadNow (nullptr), aax::success) << "a rejected request leaves nothing alive";

    auto instance = createInstance (aax::StemFormat::stereo, 48000.0, 64);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getNumInputChannels(), 2);
    EXPECT_EQ (instance->getNumOutputChannels(), 2);
    EXPECT_EQ (module.canUnloadNow (nullptr), aax::errorBusy) << "an instance is alive";

    float value = 0.0f;
    EXPECT_EQ (instance->setParameter ("noSuchParameter", 0.5f), aax::errorNotFound);
    // NaN has no order, so it cannot be clamped to the range and is refused instead; 7.0 on the
    // next line can be clamped and is accepted as 1.0.
    EXPECT_EQ (instance->setParameter (ParameterIDs::mix, std::nanf ("")), aax::errorInvalidArgument);
    EXPECT_EQ (instance->setParameter (ParameterIDs::mix, 7.0f), aax::success);
    EXPECT_EQ (instance->getParameter (ParameterIDs::mix, &value), aax::success);
    EXPECT_EQ (value, 1.0f) << "out-of-range values are clamped";

    // Bad buffers and events are refused or dropped, never followed.
    std::vector<float> left (64, 0.25f), right (64, -0.25f);
    float* outs[] = { left.data(), right.data() };
    // The first channel is valid and the second is null, so checking only the outer array or the
    // first entry would not be enough.
    float* withNull[] = { left.data(), nullptr };
    EXPECT_EQ (instance->process (outs, withNull, 64, nullptr, 0, false), aax::errorNullObject);
    EXPECT_EQ (instance->process (nullptr, outs, 64, nullptr, 0, false), aax::errorNullObject);
    EXPECT_EQ (instance->process (outs, outs, -1, nullptr, 0, false), aax::errorInvalidArgument);
    // A null event list is an error only together with a count above zero; runAax passes null with
    // 0 throughout.
    EXPECT_EQ (instance->process (outs, outs, 64, nullptr, 3, false), aax::errorNullObject);
    // Only the first event is well formed. The times -5 and 1000 lie outside the 64 sample block,
    // and the lengths 0 and 200 do not fit the three data bytes. The call must still succeed,
    // because bad events do not make the audio invalid.
    const aax::MidiEvent events[] = { { 0, 3, { 0xb0, 7, 100 } }, { -5, 3, { 0xb0, 1, 1 } }, { 1000, 3, { 0x90, 60, 100 } },
                                      { 2, 0, { 0, 0, 0 } }, { 3, 200, { 0xff, 0xff, 0xff } } };
    EXPECT_EQ (instance->process (outs, outs, 64, events, (int) std::size (events), false), aax::success);
    // After the refused calls and the odd events, the one accepted block must hold ordinary
    // numbers, without NaN or infinity.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i]));

    std::uint32_t size = 0;
    // A null buffer with capacity 0 asks only for the size needed, which arrives through the last
    // argument.
    ASSERT_EQ (instance->getState (nullptr, 0, &size), aax::success);
    ASSERT_GT (size, 8u);
    // One byte short of the size just reported, the closest case that must be refused.
    std::vector<char> small (size - 1);
    EXPECT_EQ (instance->getState (small.data(), size - 1, &size), aax::errorBufferTooSmall);
    EXPECT_EQ (instance->setState (nullptr, 10), aax::errorNullObject);
    const char garbage[] = "not a state block at all";
    // Unreadable data still returns success, so the return value alone does not tell whether a
    // state was applied. The parameter does: it keeps the 1.0 that the clamped value left.
    EXPECT_EQ (instance->setState (garbage, sizeof (garbage)), aax::success);
    EXPECT_EQ (instance->getParameter (ParameterIDs::mix, &value), aax::success);
    EXPECT_EQ (value, 1.0f) << "an unreadable state leaves everything as it was";

    // Resetting the pointer calls destroy; with the last instance gone the module may be unloaded
    // again.
    instance.reset();
    EXPECT_EQ (module.canUnloadNow (nullptr), aax::success);
}

TEST_F (AaxModuleTest, OutputMatchesTheVst3Module)
{
    const double rate = 48000.0;
    const int maxBlock = 4096;
    // Covers the smallest block, an odd size, a common one and the maximum. None but 1 divides the
    // 9000 samples, so the others end with a short block: 10 samples for 31, 40 for 256 and 808
    // for 4096.
    const int blockSizes[] = { 1, 31, 256, 4096 };
    // The same parameter is reached by its name in the hosted VST3 and by its ID in the AAX layer,
    // so each row carries both. The values are normalised, from 0 to 1.
    const struct { const char* id; const char* name; float value; } settings[] = {
        { ParameterIDs::depth, ParameterNames::depth, 0.3f },
        { ParameterIDs::resonance, ParameterNames::resonance, 0.8f },
        { ParameterIDs::spaceMode, ParameterNames::spaceMode, 0.6f },
        { ParameterIDs::mix, ParameterNames::mix, 0.7f }
    };

    for (int channels : { 1, 2 })
    {
        const auto signal = makeSignal (channels, 9000, rate);
        for (int blockSize : blockSizes)
        {
            SCOPED_TRACE (testing::Message() << channels << " channel(s), blocks of " << blockSize);
            // Both sides are created anew for each block size, so no filter or delay memory from
            // the previous pass colours the result.
            auto vst3 = loadVst3 (channels, rate, maxBlock);
            auto instance = createInstance (channels == 1 ? aax::StemFormat::mono : aax::StemFormat::stereo, rate, maxBlock);
            ASSERT_NE (vst3, nullptr);
            ASSERT_NE (instance, nullptr);
            ASSERT_EQ (instance->getNumOutputChannels(), channels);

            for (const auto& setting : settings)
            {
                auto* parameter = findParameter (*vst3, setting.name);
                ASSERT_NE (parameter, nullptr) << setting.name;
                parameter->setValueNotifyingHost (setting.value);
                ASSERT_EQ (instance->setParameter (setting.id, setting.value), aax::success) << setting.id;
            }

            const auto viaVst3 = runProcessor (*vst3, signal, blockSize);
            const auto viaAax = runAax (*instance, signal, blockSize);
            // Two silent outputs, or two untouched copies of the input, would also be equal. This
            // check and the next rule that out before the comparison.
            EXPECT_GT (viaAax.getMagnitude (0, viaAax.getNumSamples()), 0.01f);
            EXPECT_GT (maxDifference (viaAax, signal), 1.0e-3f) << "the effect did nothing";
            // No tolerance: both modules are expected to give the same samples, not merely similar
            // ones.
            EXPECT_EQ (maxDifference (viaAax, viaVst3), 0.0f);
        }
    }
}

TEST_F (AaxModuleTest, StateInPlaceProcessingAndBypass)
{
    const double rate = 44100.0;
    const auto signal = makeSignal (2, 8192, rate);

    // Settings made in the processor reach an AAX instance through the processor's state block.
    CNBathyraAudioProcessor direct;
    // Channels, rate and block size match the AAX instances below, so all of them process under
    // equal conditions.
    direct.setPlayConfigDetails (2, 2, rate, 512);
    direct.prepareToPlay (rate, 512);
    findParameter (direct, ParameterNames::depth)->setValueNotifyingHost (0.15f);
    findParameter (direct, ParameterNames::resonance)->setValueNotifyingHost (0.9f);
    juce::MemoryBlock state;
    direct.getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto restored = createInstance (aax::StemFormat::stereo, rate, 512);
    // Keeps its default settings and serves as the contrast that shows the restored state has an
    // audible effect.
    auto untouched = createInstance (aax::StemFormat::stereo, rate, 512);
    ASSERT_NE (restored, nullptr);
    ASSERT_NE (untouched, nullptr);
    ASSERT_EQ (restored->setState (state.getData(), (std::uint32_t) state.getSize()), aax::success);
    float depth = 0.0f;
    ASSERT_EQ (restored->getParameter (ParameterIDs::depth, &depth), aax::success);
    EXPECT_NEAR (depth, 0.15f, 1.0e-6f);

    const auto viaDirect = runProcessor (direct, signal, 512);
    // The flags are bypassed and inPlace: this run writes over its own input, while the run with
    // defaults uses separate buffers.
    const auto viaRestored = runAax (*restored, signal, 512, false, true);
    const auto viaDefaults = runAax (*untouched, signal, 512);
    EXPECT_EQ (maxDifference (viaRestored, viaDirect), 0.0f);
    // Without this, a setState that ignored its data would go unnoticed whenever the defaults
    // happened to sound the same.
    EXPECT_GT (maxDifference (viaRestored, viaDefaults), 1.0e-3f);

    // And back: the AAX instance's state gives the same processing in two further instances.
    std::uint32_t size = 0;
    // Two steps: the first call reports the size, the second fills a buffer of exactly that size.
    ASSERT_EQ (restored->getState (nullptr, 0, &size), aax::success);
    std::vector<char> saved (size);
    ASSERT_EQ (restored->getState (saved.data(), size, &size), aax::success);
    auto second = createInstance (aax::StemFormat::stereo, rate, 512);
    auto third = createInstance (aax::StemFormat::stereo, rate, 512);
    ASSERT_NE (second, nullptr);
    ASSERT_NE (third, nullptr);
    ASSERT_EQ (second->setState (saved.data(), size), aax::success);
    ASSERT_EQ (third->setState (saved.data(), size), aax::success);
    // Both new instances are fresh, so they begin with the same empty history as restored did.
    // Afterwards each has processed the signal once, which the bypass comparison at the end builds
    // on.
    EXPECT_EQ (maxDifference (runAax (*second, signal, 512, false, true), viaRestored), 0.0f);
    EXPECT_EQ (maxDifference (runAax (*third, signal, 512), viaRestored), 0.0f) << "in-place and separate buffers process alike";

    // A host bypass fades (12 ms) onto the input, which then passes untouched, delayed by the
    // latency the instance reports; the VST3 module, bypassed the same way, gives the same.
    const int latency = second->getLatencySamples();
    EXPECT_EQ (latency, direct.getLatencySamples());
    EXPECT_GT (latency, 0);
    // Continues on the instance that has just processed the signal, so the bypass starts from a
    // running effect and has something to fade from.
    const auto bypassed = runAax (*second, signal, 512, true);
    float difference = 0.0f;
    // The fade takes 0.012 * 44100 = 529.2 samples, so the comparison starts at sample 530.
    // Reading the input at i - latency stays inside the buffer only while the latency is at most
    // 530 samples.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = (int) (0.012 * rate) + 1; i < signal.getNumSamples(); ++i)
            difference = std::max (difference, std::abs (bypassed.getSample (ch, i) - signal.getSample (ch, i - latency)));
    EXPECT_EQ (difference, 0.0f);
    direct.getBypassParameter()->setValueNotifyingHost (1.0f);
    // Both sides have processed the signal exactly once with the same settings before being
    // bypassed, so they fade from the same state. One is bypassed through its parameter and the
    // other through the flag of process.
    EXPECT_EQ (maxDifference (runProcessor (direct, signal, 512), runAax (*third, signal, 512, true)), 0.0f);
}
