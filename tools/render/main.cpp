// bathyra-render: runs audio through the plug-in's processor offline, block by block, exactly as a
// host would, and writes the result as a WAV file.
#include "InputFiles.h"
#include "OutputFiles.h"
#include "RenderOptions.h"
#include "state/FileReading.h"
#include "processor/PluginProcessor.h"
#include "state/StateBlock.h"
#include "state/StateNames.h"
#include "state/Utf8.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace
{
// Returns the exit status so that a caller can print and leave in one statement.
int failWith (const juce::String& message)
{
    std::cerr << "bathyra-render: " << message << std::endl;
    return 1;
}

// Goes to standard error, which leaves standard output with just the path of the file written.
void warn (const juce::String& message) { std::cerr << "bathyra-render: warning: " << message << std::endl; }

// The built-in input: a plucked minor-seventh arpeggio over a soft kick and hi-hat, 6 s at 48 kHz.
juce::AudioBuffer<float> makeTestPhrase (double sampleRate)
{
    // The 16 steps of 0.375 s fill exactly these 6 seconds. Notes ring for up to 1.5 s, so four
    // overlap, and the loops below test against this length to cut the last ones off at the end.
    const int length = (int) (6.0 * sampleRate);
    juce::AudioBuffer<float> phrase (2, length);
    // A new buffer holds undefined samples, and everything below is added to what is already
    // there.
    phrase.clear();

    const double notes[] = { 110.0, 130.81, 164.81, 196.0, 220.0, 196.0, 164.81, 130.81 };
    const double beat = 0.375;
    // The seed is fixed and apart from --seed, so the phrase is identical in every run.
    juce::Random noise (20261221);

    for (int step = 0; step < 16; ++step)
    {
        const auto start = (int) (step * beat * sampleRate);
        // The second pass through the eight notes plays them a fifth higher: 110 Hz becomes 165
        // Hz.
        const double f = notes[step % 8] * (step >= 8 ? 1.5 : 1.0);
        // (step * 5) % 8 visits 0, 5, 2, 7, 4, 1, 6, 3, so neighbouring notes jump across the
        // stereo field. The result stays between 0.3 and 0.7, and both channels hear every note.
        const float pan = 0.3f + 0.4f * (float) ((step * 5) % 8) / 7.0f;

        for (int i = 0; start + i < length && i < (int) (1.5 * sampleRate); ++i)
        {
            const double t = i / sampleRate;
            double v = 0.0;
            // Harmonic h starts at 1/h of the level and decays at 2 + 1.5h per second, 3.5 for the
            // first and 11 for the sixth, so a note grows duller as it rings.
            for (int h = 1; h <= 6; ++h)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * f * h * t) * std::exp (-t * (2.0 + h * 1.5)) / h;
            const auto s = (float) (0.25 * v);
            phrase.addSample (0, start + i, s * (1.0f - pan));
            phrase.addSample (1, start + i, s * pan);
        }

        // kick on every fourth step, hi-hat on the others
        for (int i = 0; start + i < length && i < (int) (0.25 * sampleRate); ++i)
        {
            const double t = i / sampleRate;
            float s = 0.0f;
            // The kick's frequency term falls from 130 towards 50 Hz while its level decays. The
            // hi-hat maps noise from 0..1 to -1..1 and ends after 50 ms; past that, s stays 0.
            if (step % 4 == 0)
                s = (float) (0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 + 80.0 * std::exp (-t * 30.0)) * t)
                             * std::exp (-t * 12.0));
            else if (t < 0.05)
                s = (noise.nextFloat() * 2.0f - 1.0f) * 0.08f * (float) std::exp (-t * 90.0);
            phrase.addSample (0, start + i, s);
            phrase.addSample (1, start + i, s);
        }
    }
    return phrase;
}

// Returns an error text, empty on success. render calls this before the mappings, presets and
// settings go in, so those build on the restored state.
juce::String loadStateFile (CNBathyraAudioProcessor& processor, const juce::File& file)
{
    if (! file.exists())
        return "state file not found: " + file.getFullPathName();
    juce::MemoryBlock block;
    if (auto whyNot = readFileBounded (file, 8 + maxStateTextBytes + 1, block); whyNot.isNotEmpty())
        return "cannot read state file " + file.getFullPathName() + " (" + whyNot + ")";

    // The processor refuses a bad block silently, as a host expects; a user asked for this one,
    // so the reader the processor uses says why.
    if (const auto reading = readStateBlock (block.getData(), block.getSize()); reading.document == nullptr)
        return "cannot read state file " + file.getFullPathName() + " (" + reading.error + ")";
    // Reached only with a block the reader has accepted; this call returns nothing, so a refusal
    // could not be noticed here.
    processor.setStateInformation (block.getData(), (int) block.getSize());
    return {};
}

// The mappings go in through the state, the way a host's project brings them: the MIDI learn
// manager rebuilds its list from the MIDI_MAPPINGS child on every restore. As when learning, a
// controller on a channel drives one parameter and a parameter follows one controller.
void addControllerMappings (CNBathyraAudioProcessor& processor, const std::vector<RenderOptions::ControllerMapping>& added)
{
    // The processor's current state is taken out as XML, only the mappings child is edited, and
    // the whole document goes back in. Whatever --state restored elsewhere in it is handed back as
    // it was read.
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto document = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (document == nullptr)
        return;
    auto* element = document->getChildByName (StateNames::mappings);
    if (element == nullptr)
        element = document->createNewChildElement (StateNames::mappings);

    for (const auto& mapping : added)
    {
        // Clears what the new mapping displaces. With 74:1=depth and 71:1=mix present, adding
        // 74:1=mix removes both, the first for its controller and the second for its parameter.
        // Mappings added earlier in this loop are tested as well, so a later --map wins.
        for (auto* map = element->getFirstChildElement(); map != nullptr;)
        {
            // Fetched before the removal, which deletes the element and its link to the next one.
            auto* next = map->getNextElement();
            // The default of -1 lies outside the valid controllers and channels, so an entry
            // lacking either attribute cannot match by number.
            if ((map->getIntAttribute (StateNames::mappingController, -1) == mapping.controllerNumber
                 && map->getIntAttribute (StateNames::mappingChannel, -1) == mapping.channel)
                || map->getStringAttribute (StateNames::mappingParameter) == mapping.parameterID)
                element->removeChildElement (map, true);
            map = next;
        }
        auto* map = element->createNewChildElement (StateNames::mapping);
        map->setAttribute (StateNames::mappingController, mapping.controllerNumber);
        map->setAttribute (StateNames::mappingChannel, mapping.channel);
        map->setAttribute (StateNames::mappingParameter, mapping.parameterID);
    }

    juce::MemoryBlock updated;
    juce::AudioProcessor::copyXmlToBinary (*document, updated);
    processor.setStateInformation (updated.getData(), (int) updated.getSize());
}

// Draws a single line on standard error that is redrawn in place. It stays silent when standard
// error is not a terminal, which keeps logs free of it, and for renders of 20 seconds or less: at
// 48 kHz it takes more than 960000 samples to show.
class ProgressBar
{
public:
    ProgressBar (juce::int64 totalSamples, double sampleRate)
        : total (totalSamples), enabled (isatty (STDERR_FILENO) != 0 && totalSamples > (juce::int64) (20.0 * sampleRate))
    {
    }

    void update (juce::int64 done)
    {
        // The test on total also guards the division below.
        if (! enabled || total <= 0)
            return;
        const int percent = (int) (100 * done / total);
        // Redraws on a change of percentage alone, so small block sizes do not flood the terminal.
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        // Scales to 40 columns, rounding down: 37 % fills 14. The count of done samples must not
        // exceed the total, or the width of the blank part would go negative.
        const int filled = percent * 40 / 100;
        // The carriage return puts the next drawing over this one, and the flush is needed because
        // no newline ends the line.
        std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (40 - filled), ' ').c_str(), percent);
        std::fflush (stderr);
    }

    ~ProgressBar()
    {
        if (enabled)
            std::fprintf (stderr, "\n");
    }

private:
    juce::int64 total;
    bool enabled;
    // Differs from every real percentage, so the first update draws even at 0 %.
    int lastPercent = -1;
};

// Writes a file through a temporary one; the error, or an empty string.
juce::String writeWhole (const juce::File& target, const juce::MemoryBlock& bytes)
{
    PendingFile file (target);
    // The chain stops at the first failure, so commit, the step that replaces the target, is
    // reached only with complete contents.
    if (file.write (bytes.getData(), bytes.getSize()) && file.finish() && file.commit())
        return {};
    return file.getError();
}

// Runs in stages: check the outputs, open the inputs, build the processor's starting state,
// process block by block, then put the finished files in place. Returns the exit status, 0 or 1.
// At least one of outputFile and saveStateFile must be set, as parseRenderArguments ensures: the
// path without audio output uses saveStateFile without testing it.
int render (RenderOptions options)
{
    // Every output is checked before any work, so that a refused one leaves everything as it was.
    // Writing the state over the state file read is an update, which the temporary file makes safe.
    const bool rendering = options.outputFile != juce::File();
    std::vector<juce::File> inputs;
    for (const auto& input : { options.inputFile, options.midiFile, options.presetFile })
        if (input)
            inputs.push_back (*input);
    if (options.saveStateFile)
        if (auto error = checkOutputTarget (*options.saveStateFile, inputs); error.isNotEmpty())
            return failWith ("cannot write state file " + options.saveStateFile->getFullPathName() + ": " + error);
    if (rendering)
    {
        // Added only after the --save-state check above, so --state and --save-state may name one
        // file while -o onto the state file is refused.
        if (options.stateFile)
            inputs.push_back (*options.stateFile);
        if (auto error = checkOutputTarget (options.outputFile, inputs); error.isNotEmpty())
            return failWith (error);
        // With one name for both, the second commit would replace the file put there by the first.
        if (options.saveStateFile && isSameFile (*options.saveStateFile, options.outputFile))
            return failWith ("-o and --save-state name the same file: " + options.outputFile.getFullPathName());
    }

    // These defaults describe the built-in phrase, and an input file overrides them. The reader
    // stays null without an input file, which is how the block loop picks its source.
    AudioInput audio;
    juce::AudioBuffer<float> phrase;
    double sampleRate = 48000.0;
    int channels = 2;
    juce::int64 inputLength = 0;

    if (options.inputFile)
    {
        const auto& file = *options.inputFile;
        if (! file.exists())
            return failWith ("input file not found: " + file.getFullPathName());
        if (auto error = openAudioInput (file, audio); error.isNotEmpty())
            return failWith ("cannot read " + file.getFullPathName() + " (" + error + ")");
        const auto& reader = *audio.reader;
        if (reader.numChannels < 1 || reader.numChannels > 2)
            return failWith ("input has " + juce::String (reader.numChannels)
                             + " channels; only mono and stereo files are supported");
        // Written as a negated range so that a NaN rate, which fails any comparison, is refused
        // too.
        if (! (reader.sampleRate >= 8000.0 && reader.sampleRate <= 768000.0))
            return failWith ("input sample rate " + juce::String (reader.sampleRate) + " Hz is not supported");
        if (audio.warning.isNotEmpty())
            warn ("input " + file.getFullPathName() + ": " + audio.warning);
        sampleRate = reader.sampleRate;
        channels = (int) reader.numChannels;
        inputLength = audio.length;
    }
    else
    {
        phrase = makeTestPhrase (sampleRate);
        inputLength = phrase.getNumSamples();
    }

    // Stays empty without --midi, and the event loop below then has nothing to do.
    MidiInput midiInput;
    if (options.midiFile)
    {
        const auto& file = *options.midiFile;
        if (! file.exists())
            return failWith ("MIDI file not found: " + file.getFullPathName());
        if (auto error = readMidiFile (file, midiInput); error.isNotEmpty())
            return failWith ("cannot read MIDI file " + file.getFullPathName() + " (" + error + ")");
        for (const auto& warning : midiInput.warnings)
            warn ("MIDI file " + file.getFullPathName() + ": " + warning);
    }
    const auto& midiEvents = midiInput.events;

    CNBathyraAudioProcessor processor;
    // Input and output take the same channel set because the loop processes one buffer in place.
    // The layout has to be settled before prepareToPlay.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return failWith ("the processor refused the channel layout");

    // The starting state is built in layers, each laid over the one before: state block,
    // controller mappings, factory preset, preset file, single settings. The order is fixed here
    // and does not follow the command line.
    if (options.stateFile)
        if (auto error = loadStateFile (processor, *options.stateFile); error.isNotEmpty())
            return failWith (error);

    if (! options.controllerMappings.empty())
        addControllerMappings (processor, options.controllerMappings);

    if (options.preset.isNotEmpty())
    {
        const auto presets = loadFactoryPresetList();
        const int index = findFactoryPreset (presets, options.preset);
        if (index < 0)
            return failWith ("unknown preset '" + options.preset + "' (see --list-presets)");
        // The list entry holds just the names; the preset itself is looked up by its file name and
        // parsed here. applyPresetXml then takes ownership of the document.
        auto document = readPresetDocument (findEmbeddedResource (presets[(size_t) index].fileName));
        if (document == nullptr)
            return failWith ("factory preset '" + presets[(size_t) index].displayName + "' is damaged");
        applyPresetXml (processor.parameters, std::move (document));
    }

    if (options.presetFile)
    {
        const auto& file = *options.presetFile;
        // The same rules as the plug-in's own preset loading.
        if (! file.getFileName().endsWithIgnoreCase (".bthy"))
            return failWith ("preset file must have the .bthy extension: " + file.getFullPathName());
        if (! file.exists())
            return failWith ("preset file not found: " + file.getFullPathName());
        juce::String whyNot;
        auto document = readPresetFile (file, whyNot);
        if (document == nullptr)
            return failWith ("cannot read preset file " + file.getFullPathName() + " (" + whyNot + ")");
        applyPresetXml (processor.parameters, std::move (document));
    }

    // Applied in command-line order, and the first bad setting ends the run before any output has
    // been opened.
    for (const auto& setting : options.settings)
        if (auto error = applyParameterSetting (processor.parameters, setting.parameterID, setting.valueText);
            error.isNotEmpty())
            return failWith (error);

    // The state the render starts from, without what MIDI moves later; written once the render
    // has succeeded.
    juce::MemoryBlock state;
    if (options.saveStateFile)
        processor.getStateInformation (state);

    // An audio or MIDI input named along with a state-only run has been opened and checked by now,
    // but is not played.
    if (! rendering)
    {
        if (auto error = writeWhole (*options.saveStateFile, state); error.isNotEmpty())
            return failWith (error);
        std::cout << options.saveStateFile->getFullPathName() << std::endl;
        return 0;
    }

    const auto& target = options.outputFile;
    // Opened before the first block, so a target that cannot be written fails at once and not
    // after a long render. The writer sends its data through this object, so it has to outlive the
    // writer, and write errors are read from here.
    PendingFile output (target);
    if (output.getError().isNotEmpty())
        return failWith (output.getError());
    WavWriter writer (output, sampleRate, channels, options.bitsPerSample, options.tpdfDither ? Dither::tpdf : Dither::none,
                      options.seed);

    const int block = options.blockSize;
    // prepareToPlay does not record the rate and block size in the base class; this call does, so
    // that code asking the processor for them gets the right answer.
    processor.setRateAndBufferSizeDetails (sampleRate, block);
    processor.prepareToPlay (sampleRate, block);
    // The writer's dither was given the same seed above; together they make a repeated command
    // produce the same bytes.
    processor.effectChain.setRandomSeed (options.seed);

    // A host's MIDI port carries a few events per block; a denser file has what is beyond this
    // number moved into the following blocks, so that filling a block stays cheap.
    constexpr int maxEventsPerBlock = 1024;

    // Rounded, since the product of seconds and rate may land just under a whole number and
    // truncation would lose a sample. 2.5 s at 44.1 kHz gives 110250.
    const auto tailLength = (juce::int64) std::llround (options.tailSeconds * sampleRate);
    const auto totalLength = inputLength + tailLength;
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    ProgressBar progress (totalLength, sampleRate);
    int nextMidiEvent = 0, playedControllers = 0;

    for (juce::int64 position = 0; position < totalLength; position += block)
    {
        const int n = (int) std::min<juce::int64> (block, totalLength - position);
        // The last block may be shorter: 1000 samples in blocks of 512 give 512 and 488. The final
        // argument keeps the memory already allocated when the size shrinks.
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();

        // Counts the samples of this block that still come from the input; the rest keep the
        // silence just written and let the effect ring out. With 1000 input samples, a tail of 500
        // and blocks of 512, the counts are 512, 488 and 0.
        const auto fromInput = (int) juce::jlimit<juce::int64> (0, n, inputLength - position);
        if (fromInput > 0)
        {
            if (audio.reader != nullptr)
            {
                if (! audio.reader->read (&buffer, 0, fromInput, position, true, true))
                    return failWith ("read error in " + options.inputFile->getFullPathName());
            }
            else
            {
                for (int ch = 0; ch < channels; ++ch)
                    buffer.copyFrom (ch, 0, phrase, ch, (int) position, fromInput);
            }
        }

        // Each event goes into the block that holds its time (or a later one, see above).
        midi.clear();
        // nextMidiEvent carries on from block to block, which relies on events sorted by time. The
        // break skips the increment, so the event is looked at again in the next block; the
        // continue runs it, so meta events are passed over without using up the limit.
        for (int added = 0; nextMidiEvent < midiEvents.getNumEvents() && added < maxEventsPerBlock; ++nextMidiEvent)
        {
            const auto& message = midiEvents.getEventPointer (nextMidiEvent)->message;
            const double time = message.getTimeStamp() * sampleRate;
            if (! (time < (double) (position + n)))
                break;
            if (message.isMetaEvent())
                continue;
            // Offsets are relative to the block: 0.011 s at 48 kHz is sample 528, which lands at
            // 16 in the block starting at 512. An event held back from an earlier block, or one
            // with a negative time, is moved up to the block's first sample.
            const auto sample = std::max<juce::int64> (position, (juce::int64) std::floor (std::max (0.0, time)));
            midi.addEvent (message, (int) (sample - position));
            ++added;
            // Compared after the render with the number of controller events in the file, to
            // report those that were not reached.
            playedControllers += message.isController() ? 1 : 0;
        }

        // Learned controller values take effect in the block that carries them, as in a host.
        processor.processBlock (buffer, midi);

        // Leaving here skips the commit, so an existing file at the target stays as it was.
        if (! writer.write (buffer, n))
            return failWith (output.getError());
        progress.update (position + n);
    }

    processor.releaseResources();
    // The writer finishes first because it may still have to write through output.
    if (! writer.finish() || ! output.finish())
        return failWith (output.getError());

    // Both files complete before either replaces its target.
    std::unique_ptr<PendingFile> stateOutput;
    // stateOutput stays null without --save-state, and the commit below tests for that.
    if (options.saveStateFile)
    {
        stateOutput = std::make_unique<PendingFile> (*options.saveStateFile);
        if (! stateOutput->write (state.getData(), state.getSize()) || ! stateOutput->finish())
            return failWith (stateOutput->getError());
    }
    // The audio goes in first. If the state then fails to follow, the message has to say that the
    // audio file was already replaced.
    if (! output.commit())
        return failWith (output.getError());
    if (stateOutput != nullptr && ! stateOutput->commit())
        return failWith (stateOutput->getError() + " (" + target.getFullPathName() + " was written)");

    // Clipping and unplayed events are reported after the commits and leave the exit status at 0.
    if (writer.getNumClipped() > 0)
        warn (juce::String (writer.getNumClipped())
              + (options.bitsPerSample == 32 ? " samples exceed full scale (kept in the float file)"
                                             : " samples clipped at " + juce::String (options.bitsPerSample) + "-bit full scale"));
    if (const int unplayed = midiInput.numControllerEvents - playedControllers; unplayed > 0)
        warn (juce::String (unplayed) + " of the " + juce::String (midiInput.numControllerEvents)
              + " controller events of the MIDI file come after the end of the render and are not played");

    std::cout << target.getFullPathName() << std::endl;
    return 0;
}
} // namespace

// Keeps the exit codes apart: 2 for a command line that cannot be used, otherwise what render
// returns, or 0 after printing help or the preset list.
int main (int argc, char* argv[])
{
    // Set up before anything else, so that it is in place by the time temporary files exist.
    removeTemporaryFilesOnInterrupt();
    // Starts the framework's message handling, which the processor's parameter state depends on,
    // and has to outlive the processor created in render.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
    {
        // Named with its bytes escaped, before the framework's string functions see it.
        if (! isStrictUtf8 (argv[i], std::strlen (argv[i])))
        {
            juce::String shown;
            // Read as unsigned bytes, because plain char may be signed and bytes from 0x80 up
            // would turn negative. Printable ASCII is shown as it is and the rest as two hex
            // digits: byte 7 becomes \x07.
            for (const auto* c = reinterpret_cast<const unsigned char*> (argv[i]); *c != 0; ++c)
                shown += (*c >= 0x20 && *c < 0x7f) ? juce::String::charToString ((juce::juce_wchar) *c)
                                                   : "\\x" + juce::String::toHexString ((int) *c).paddedLeft ('0', 2).toUpperCase();
            std::cerr << "bathyra-render: argument " << i << " is not valid UTF-8 text: '" << shown << "'" << std::endl;
            return 2;
        }
        arguments.add (juce::String::fromUTF8 (argv[i]));
    }

    const auto parsed = parseRenderArguments (arguments);
    // Tested before the help and list flags, since a failed parse may have set them already.
    if (parsed.error.isNotEmpty())
    {
        std::cerr << "bathyra-render: " << parsed.error << std::endl;
        return 2;
    }

    // Help goes before the preset list when both are asked for, and neither touches a file named
    // on the command line.
    if (parsed.options.showHelp)
    {
        std::cout << renderUsage();
        return 0;
    }

    if (parsed.options.listPresets)
    {
        for (const auto& entry : loadFactoryPresetList())
            std::cout << entry.displayName << "\n";
        std::cout << std::flush;
        return 0;
    }

    return render (parsed.options);
}
