/*
 * Turns raw bytes into the input of one parser of the plug-in or its render tool, then compares
 * what the parser reports with what a processor holds afterwards. Checks that touch settings build
 * a fresh Rig, take a snapshot with values(), apply the input and take a second snapshot for
 * describeValues; the preset index and render input checks need no processor. A fault travels as a
 * non-empty string, so an early return of {} means either that nothing was wrong or that the input
 * is out of scope. runCheck creates the JUCE framework object before it calls a check and turns a
 * fault into an abort.
 */
#include "FuzzChecks.h"
#include "state/StateBlock.h"
#include "state/StateNames.h"

#include "state/FactoryPresets.h"
#include "state/PresetManager.h"
#include "state/Parameters.h"
#include "processor/PluginProcessor.h"
#include "../tools/render/InputFiles.h"
#include "../tools/render/RenderOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fuzzchecks
{
namespace
{
constexpr double sampleRate = 48000.0;
// Also an upper limit for makeMidiBuffer, whose one-byte positions (0 to 255) all fall inside a
// block of this size.
constexpr int blockSize = 256;

// A prepared stereo processor moved away from its defaults, with one controller mapped, so that a
// reset to defaults or a dropped mapping shows as a change.
struct Rig
{
    Rig()
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        // Normalised values, stepped by 0.29 and wrapped by fmod to stay below 1: 0.13, 0.42, 0.71
        // and so on. Neighbouring parameters therefore differ, and a value restored to the wrong
        // neighbour shows up too.
        float v = 0.13f;
        for (auto* id : allParameterIds)
        {
            processor.parameters.getParameter (id)->setValueNotifyingHost (v);
            v = std::fmod (v + 0.29f, 1.0f);
        }

        // Maps channel 2, controller 20 to the wet parameter. checkMidiBuffer looks for exactly
        // these bytes (0xb1, 20), so change both together. The order matters: the controller has
        // to arrive while learning is on, and before the assignment that uses it.
        auto& learn = processor.midiLearnManager;
        learn.startLearning();
        juce::MidiBuffer cc;
        cc.addEvent (juce::MidiMessage::controllerEvent (2, 20, 64), 0);
        learn.processMidi (cc);
        // Called by hand because no message loop runs here to fire the timer between these steps.
        learn.timerCallback();
        learn.assignLearnedController (ParameterIDs::wet);
        learn.stopLearning();
    }

    // The settings in the parameters' own units: a switch or choice that a host left between its
    // steps (the rig sets `on` to 0.13) is saved at its step, and is the same setting there.
    juce::Array<float> values() const
    {
        // Filled in the order of allParameterIds; describeValues and checkMidiBuffer index the
        // result by that order.
        juce::Array<float> result;
        for (auto* id : allParameterIds)
        {
            const auto* parameter = processor.parameters.getParameter (id);
            result.add (parameter->convertFrom0to1 (parameter->getValue()));
        }
        return result;
    }

    CNBathyraAudioProcessor processor;
};

// Reports only the first difference; an empty string means the snapshots agree. Both arrays must
// come from Rig::values(), so that they have equal length and order. The comparison is exact,
// since unchanged settings go through the same conversion and give the same floats.
juce::String describeValues (const juce::Array<float>& before, const juce::Array<float>& after)
{
    for (int i = 0; i < before.size(); ++i)
        if (before[i] != after[i])
            return juce::String (allParameterIds[(size_t) i]) + " " + juce::String (before[i]) + " -> "
                   + juce::String (after[i]);
    return {};
}

juce::String checkValuesInRange (const Rig& rig)
{
    for (auto* id : allParameterIds)
    {
        const float v = rig.processor.parameters.getParameter (id)->getValue();
        // The finite test is needed beside the range test: NaN compares false with both 0 and 1
        // and would pass as in range.
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            return juce::String ("parameter ") + id + " holds " + juce::String (v);
        const float raw = rig.processor.parameters.getRawParameterValue (id)->load();
        if (! std::isfinite (raw))
            return juce::String ("parameter ") + id + " has a non-finite value in its units";
    }
    return {};
}

// A few blocks of noise, a loud one among them: the output must stay finite.
juce::String checkProcessing (Rig& rig)
{
    // A fixed seed gives the same noise on each run, so a fault found with an input can be
    // reproduced from that input alone.
    juce::Random random (1);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < 3; ++b)
    {
        // The full-scale block sits in the middle, so the quieter third one also shows whether the
        // loud one left the processor in a bad state.
        const float level = b == 1 ? 1.0f : 0.25f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * level);
        rig.processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return "non-finite output sample in block " + juce::String (b);
    }
    return {};
}

// The braced list is evaluated in full, left to right, before the call. Every check in it runs
// even when the first finds a fault, and checkValuesInRange reads the parameters before
// checkProcessing sends audio through.
juce::String firstFault (std::initializer_list<juce::String> results)
{
    for (const auto& r : results)
        if (r.isNotEmpty())
            return r;
    return {};
}

// Order counts: the same mappings in a different sequence compare as different.
bool sameMappings (const std::vector<MidiMapping>& a, const std::vector<MidiMapping>& b) { return a == b; }
} // namespace

juce::String checkStateBlock (const std::uint8_t* data, std::size_t size)
{
    // setStateInformation takes its size as an int, so a larger block could not be passed on
    // intact; it counts as no fault.
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return {};

    Rig rig;
    const auto before = rig.values();
    const auto mappingsBefore = rig.processor.midiLearnManager.getMappings();

    // What the processor reads, the render tool reads: the one reader decides for both.
    const auto reading = readStateBlock (data, size);
    const bool usable = reading.document != nullptr;
    // Exactly one of document and error must be present. With both, the test reads true == true;
    // with neither, false == false; either way it is a fault.
    if (usable == reading.error.isNotEmpty())
        return "the state reader gave " + juce::String (usable ? "a document and an error" : "neither a document nor an error");

    // Called for rejected blocks as well, because the processor has to refuse them without
    // touching its settings.
    rig.processor.setStateInformation (data, (int) size);

    if (! usable)
    {
        if (const auto changed = describeValues (before, rig.values()); changed.isNotEmpty())
            return "a rejected state block changed " + changed;
        if (! sameMappings (mappingsBefore, rig.processor.midiLearnManager.getMappings()))
            return "a rejected state block changed the MIDI mappings";
    }

    if (auto fault = checkValuesInRange (rig); fault.isNotEmpty())
        return "after the state block: " + fault;

    // What the plug-in saves now must restore to the same settings in a fresh instance.
    juce::MemoryBlock saved;
    rig.processor.getStateInformation (saved);
    // The second rig starts from the constructor's settings, not from those of the first. A
    // setting missing from the saved state therefore shows whenever the input had moved it away
    // from the rig's starting value.
    Rig restored;
    restored.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    if (const auto changed = describeValues (rig.values(), restored.values()); changed.isNotEmpty())
        return "a saved state restored differently: " + changed;
    if (! sameMappings (rig.processor.midiLearnManager.getMappings(), restored.processor.midiLearnManager.getMappings()))
        return "a saved state restored different MIDI mappings";

    return checkProcessing (rig);
}

juce::String checkPresetDocument (const std::uint8_t* data, std::size_t size)
{
    // At most 1 << 20 = 1048576 bytes are read. The minimum is taken in size_t before the cast, so
    // a huge size cannot turn into a negative int.
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) juce::jmin (size, (std::size_t) 1 << 20));
    auto document = parsePresetDocument (text);

    Rig rig;
    const auto before = rig.values();

    if (document == nullptr)
    {
        // The null document is handed on deliberately: applying it must leave every setting as it
        // was.
        applyPresetXml (rig.processor.parameters, nullptr);
        if (const auto changed = describeValues (before, rig.values()); changed.isNotEmpty())
            return "applying no document changed " + changed;
        return {};
    }

    // Has to come before applyPresetXml, which takes ownership of the document and leaves this
    // pointer null.
    if (! document->hasTagName (StateNames::root))
        return "a document with the root " + document->getTagName() + " was accepted";

    applyPresetXml (rig.processor.parameters, std::move (document));
    return firstFault ({ checkValuesInRange (rig), checkProcessing (rig) });
}

juce::String checkUserPresetFile (const std::uint8_t* data, std::size_t size)
{
    // Deletes its file when it goes out of scope; `file` below is a reference into it and is valid
    // only as long.
    const juce::TemporaryFile temporary (".bthy");
    const auto& file = temporary.getFile();
    // A failed write says something about the disk and not about the input, so it is no fault.
    if (! file.replaceWithData (data, size))
        return {};

    Rig rig;
    const auto before = rig.values();
    // Readability is settled first by a direct read, and the manager's behaviour is then held
    // against that answer.
    const bool readable = readPresetFile (file) != nullptr;

    // Declared after the rig so that it is destroyed first, as it is built on the rig's plug-in
    // state.
    PresetManager manager (rig.processor.pluginState);
    manager.loadPresetFromFile (file);

    if (! readable)
    {
        if (const auto changed = describeValues (before, rig.values()); changed.isNotEmpty())
            return "a rejected preset file changed " + changed;
        // The manager is new, so "Default" is the name it must still report when the file was
        // refused.
        if (manager.getCurrentPresetName() != "Default")
            return "a rejected preset file became the current preset";
        return {};
    }

    if (manager.getCurrentPresetName() != file.getFileNameWithoutExtension())
        return "a loaded preset file is not the current preset";
    return firstFault ({ checkValuesInRange (rig), checkProcessing (rig) });
}

juce::String checkPresetIndex (const std::uint8_t* data, std::size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) juce::jmin (size, (std::size_t) 1 << 20));
    const auto list = parsePresetIndex (text);

    // Counts listed entries from 1, so the displayed numbers may have no gaps. Entry 7 must begin
    // with "007 - "; padding never shortens, so entry 1000 begins with "1000 - ".
    int number = 1;
    for (const auto& entry : list)
    {
        if (entry.fileName.isEmpty())
            return "an entry without a file name was listed";
        if (! entry.displayName.startsWith (juce::String (number).paddedLeft ('0', 3) + " - "))
            return "entry " + juce::String (number) + " is displayed as " + entry.displayName.quoted();
        ++number;
    }
    return {};
}

juce::MidiBuffer makeMidiBuffer (const std::uint8_t* data, std::size_t size)
{
    juce::MidiBuffer buffer;
    std::size_t i = 0;
    while (i + 2 <= size)
    {
        const int position = data[i];
        // Only the low three bits count, and the bytes left limit the result. The bytes 5, 3,
        // 0xb1, 20, 64 give a three-byte event at position 5; without the last byte the event has
        // two.
        const auto length = juce::jmin ((std::size_t) (data[i + 1] & 7), size - (i + 2));
        if (length > 0)
            buffer.addEvent (data + i + 2, (int) length, position);
        // Advances by at least 2 even for a zero length, which adds no event, so the loop always
        // ends.
        i += 2 + length;
    }
    return buffer;
}

juce::String checkMidiBuffer (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return {};

    Rig rig;
    auto& learn = rig.processor.midiLearnManager;
    // The first byte picks the mode: learning, or mapped as the rig is.
    const bool learning = (data[0] & 1) != 0;
    if (learning)
        learn.startLearning();

    const auto before = rig.values();
    const auto midi = makeMidiBuffer (data + 1, size - 1);
    // Bypasses processBlock, so that audio processing cannot be the cause of a change; the timer
    // callback follows by hand, as in the rig, before the values are read.
    learn.processMidi (midi);
    learn.timerCallback();

    // Only the mapped parameter may move, and only to what a complete control change on its
    // controller says.
    const auto after = rig.values();
    int wetIndex = 0;
    // Has no end test of its own: it relies on wet being listed in allParameterIds.
    while (juce::String (allParameterIds[(size_t) wetIndex]) != ParameterIDs::wet)
        ++wetIndex;
    for (int p = 0; p < before.size(); ++p)
        if (p != wetIndex && before[p] != after[p])
            return juce::String ("an unmapped parameter moved: ") + allParameterIds[(size_t) p];

    // The rig's mapping still exists in learning mode, but controllers must not drive it then.
    if (learning && before[wetIndex] != after[wetIndex])
        return "a mapped parameter moved while learning";

    if (! learning && before[wetIndex] != after[wetIndex])
    {
        bool explained = false;
        for (const auto metadata : midi)
        {
            const auto* b = metadata.data;
            // A complete control change on the rig's channel and controller. Shorter events and
            // value bytes of 0x80 or more do not count as an explanation.
            if (metadata.numBytes >= 3 && b[0] == 0xb1 && b[1] == 20 && b[2] < 0x80)
            {
                auto* wet = rig.processor.parameters.getParameter (ParameterIDs::wet);
                // Any matching event may explain the value, not just the last. The round trip
                // through the parameter's own units applies its range and steps to the value, as
                // with 64 / 127 = 0.504, before the comparison.
                explained = explained || std::abs (wet->getValue() - wet->convertTo0to1 (wet->convertFrom0to1 ((float) b[2] / 127.0f))) < 1.0e-6f;
            }
        }
        if (! explained)
            return "the mapped parameter moved to " + juce::String (after[wetIndex]) + " without a control change saying so";
    }

    return firstFault ({ checkValuesInRange (rig), checkProcessing (rig) });
}

juce::StringArray splitArguments (const std::uint8_t* data, std::size_t size)
{
    juce::StringArray arguments;
    std::size_t start = 0;
    // Runs one past the end so that a last string without a NUL is added too; i == size is tested
    // first, which keeps data[size] from being read.
    for (std::size_t i = 0; i <= size; ++i)
        if (i == size || data[i] == 0)
        {
            // Empty strings between NULs are kept, but nothing is added after a final NUL:
            // "a\0\0b" gives "a", "" and "b", while "a\0" gives only "a" and no bytes give no
            // arguments.
            if (i > start || i < size)
                arguments.add (juce::String::fromUTF8 (reinterpret_cast<const char*> (data + start), (int) (i - start)));
            start = i + 1;
        }
    return arguments;
}

juce::String checkRenderArguments (const std::uint8_t* data, std::size_t size)
{
    const auto parsed = parseRenderArguments (splitArguments (data, juce::jmin (size, (std::size_t) 1 << 16)));
    // Refusing the arguments is a valid outcome; the limits below apply only to options the parser
    // accepted.
    if (parsed.error.isNotEmpty())
        return {};

    const auto& options = parsed.options;
    if (options.blockSize < 1 || options.blockSize > 65536)
        return "block size " + juce::String (options.blockSize) + " was accepted";
    if (options.bitsPerSample != 16 && options.bitsPerSample != 24 && options.bitsPerSample != 32)
        return juce::String (options.bitsPerSample) + " bits were accepted";
    if (! std::isfinite (options.tailSeconds) || options.tailSeconds < 0.0)
        return "a tail of " + juce::String (options.tailSeconds) + " s was accepted";

    Rig rig;
    for (const auto& setting : options.settings)
    {
        // Taken anew for each setting, since the settings build up on one rig and a refused one
        // must preserve those accepted before it.
        const auto before = rig.values();
        const auto error = applyParameterSetting (rig.processor.parameters, setting.parameterID, setting.valueText);
        if (error.isNotEmpty())
        {
            if (const auto changed = describeValues (before, rig.values()); changed.isNotEmpty())
                return "a rejected setting changed " + changed;
        }
        else if (auto fault = checkValuesInRange (rig); fault.isNotEmpty())
        {
            return "after --set " + setting.parameterID + "=" + setting.valueText + ": " + fault;
        }
    }
    return checkProcessing (rig);
}

juce::String checkRenderInput (const std::uint8_t* data, std::size_t size)
{
    // The same bytes as the render tool's audio input...
    AudioInput audio;
    // An empty result means success, and only then is the reader used. The stream does not copy
    // the bytes (the false), so data must outlive `audio`.
    if (openAudioInput (std::make_unique<juce::MemoryInputStream> (data, size, false), audio).isEmpty())
    {
        auto& reader = *audio.reader;
        // Two channels of 24 bits make 6 bytes, so 100 frames need at least 600 bytes of input.
        // This catches a length believed from the header without the data behind it.
        const auto bytesPerFrame = (juce::int64) (reader.numChannels * reader.bitsPerSample / 8);
        if (audio.length < 0 || audio.length > reader.lengthInSamples)
            return "an input of " + juce::String (audio.length) + " frames from a header of " + juce::String (reader.lengthInSamples);
        if (audio.length * bytesPerFrame > (juce::int64) size)
            return juce::String (audio.length) + " frames found in " + juce::String ((juce::int64) size) + " bytes";
        // A warning is allowed only when fewer frames were found than the header states.
        if (audio.warning.isNotEmpty() && audio.length == reader.lengthInSamples)
            return "a warning about a whole file: " + audio.warning;

        // Read as the tool reads it; integer samples stay within full scale.
        if (reader.numChannels <= 8)
        {
            // The limit of 8 channels keeps this buffer small whatever channel count the header
            // claims.
            juce::AudioBuffer<float> block ((int) reader.numChannels, 512);
            for (juce::int64 position = 0; position < audio.length; position += 512)
            {
                // The last piece may be shorter: 1000 frames are read as 512 and 488.
                const auto n = (int) std::min<juce::int64> (512, audio.length - position);
                if (! reader.read (&block, 0, n, position, true, true))
                    return "a read of the frames found failed at " + juce::String (position);
                // Floating-point files are exempt, as their samples may lie beyond 1.0.
                if (! reader.usesFloatingPointData && block.getMagnitude (0, n) > 1.0f)
                    return "an integer sample beyond full scale at " + juce::String (position);
            }
        }
    }

    // ...and as its MIDI file: events in time order, at finite times from 0 on.
    MidiInput midi;
    // Tried whether or not the bytes opened as audio.
    if (readMidiData (data, size, midi).isEmpty())
    {
        // Starting at 0 makes the order test below reject negative times as well; equal times
        // pass.
        double last = 0.0;
        int controllers = 0;
        for (const auto* event : midi.events)
        {
            const auto time = event->message.getTimeStamp();
            if (! std::isfinite (time) || time < last)
                return "a MIDI event at " + juce::String (time) + " s after one at " + juce::String (last) + " s";
            last = time;
            controllers += event->message.isController() ? 1 : 0;
        }
        if (controllers != midi.numControllerEvents)
            return "the MIDI file counts " + juce::String (midi.numControllerEvents) + " controller events and holds "
                   + juce::String (controllers);
    }
    return {};
}

const std::vector<Target>& allTargets()
{
    // Built on the first call and kept until exit, so callers may hold on to the reference.
    static const std::vector<Target> targets {
        { "state", checkStateBlock },         { "preset_document", checkPresetDocument },
        { "user_preset", checkUserPresetFile }, { "preset_index", checkPresetIndex },
        { "midi", checkMidiBuffer },          { "render_args", checkRenderArguments },
        { "render_input", checkRenderInput },
    };
    return targets;
}

int runCheck (Check check, const std::uint8_t* data, std::size_t size)
{
    // Processors need the message manager; a fuzzer has no other place to create it.
    // Never destroyed: at exit the framework's singletons would be deleted after their statics.
    static const auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
    const auto fault = check (data, size);
    if (fault.isNotEmpty())
    {
        std::fprintf (stderr, "fault: %s\n", fault.toRawUTF8());
        // Aborting is how a fuzzer learns that the input failed, so the message has to be printed
        // first.
        std::abort();
    }
    return 0;
}
} // namespace fuzzchecks
