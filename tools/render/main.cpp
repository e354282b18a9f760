// bathyra-render: runs audio through the plug-in's processor offline, block by block, exactly as a
// host would, and writes the result as a WAV file.
#include "RenderOptions.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
int failWith (const juce::String& message)
{
    std::cerr << "bathyra-render: " << message << std::endl;
    return 1;
}

// The built-in input: a plucked minor-seventh arpeggio over a soft kick and hi-hat, 6 s at 48 kHz.
juce::AudioBuffer<float> makeTestPhrase (double sampleRate)
{
    const int length = (int) (6.0 * sampleRate);
    juce::AudioBuffer<float> phrase (2, length);
    phrase.clear();

    const double notes[] = { 110.0, 130.81, 164.81, 196.0, 220.0, 196.0, 164.81, 130.81 };
    const double beat = 0.375;
    juce::Random noise (20261221);

    for (int step = 0; step < 16; ++step)
    {
        const auto start = (int) (step * beat * sampleRate);
        const double f = notes[step % 8] * (step >= 8 ? 1.5 : 1.0);
        const float pan = 0.3f + 0.4f * (float) ((step * 5) % 8) / 7.0f;

        for (int i = 0; start + i < length && i < (int) (1.5 * sampleRate); ++i)
        {
            const double t = i / sampleRate;
            double v = 0.0;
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

// All tracks in one time-ordered list, timed in seconds through the file's tempo map.
juce::String readMidiFile (const juce::File& file, juce::MidiMessageSequence& events)
{
    if (! file.existsAsFile())
        return "MIDI file not found: " + file.getFullPathName();
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return "cannot read MIDI file " + file.getFullPathName();
    juce::MidiFile midi;
    if (! midi.readFrom (stream, true))
        return "cannot read MIDI file " + file.getFullPathName() + " (not a standard MIDI file, or damaged)";
    midi.convertTimestampTicksToSeconds();
    for (int track = 0; track < midi.getNumTracks(); ++track)
        events.addSequence (*midi.getTrack (track), 0.0); // a stable sort: ties keep track order
    return {};
}

juce::String loadStateFile (CNBathyraAudioProcessor& processor, const juce::File& file)
{
    if (! file.existsAsFile())
        return "state file not found: " + file.getFullPathName();
    juce::MemoryBlock block;
    if (file.getSize() > (1 << 26) || ! file.loadFileAsData (block))
        return "cannot read state file " + file.getFullPathName();
    // The processor ignores a bad block silently, as a host expects; a user asked for this one.
    const auto document = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (document == nullptr || ! document->hasTagName (processor.parameters.state.getType()))
        return "cannot read state file " + file.getFullPathName() + " (not a Bathyra state block)";
    processor.setStateInformation (block.getData(), (int) block.getSize());
    return {};
}

// The mappings go in through the state, the way a host's project brings them: the MIDI learn
// manager rebuilds its list from the MIDI_MAPPINGS child on every restore. As when learning, a
// controller on a channel drives one parameter and a parameter follows one controller.
void addControllerMappings (CNBathyraAudioProcessor& processor, const std::vector<RenderOptions::ControllerMapping>& added)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto document = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (document == nullptr)
        return;
    auto* element = document->getChildByName ("MIDI_MAPPINGS");
    if (element == nullptr)
        element = document->createNewChildElement ("MIDI_MAPPINGS");

    for (const auto& mapping : added)
    {
        for (auto* map = element->getFirstChildElement(); map != nullptr;)
        {
            auto* next = map->getNextElement();
            if ((map->getIntAttribute ("cc", -1) == mapping.controllerNumber && map->getIntAttribute ("ch", -1) == mapping.channel)
                || map->getStringAttribute ("param") == mapping.parameterID)
                element->removeChildElement (map, true);
            map = next;
        }
        auto* map = element->createNewChildElement ("MAP");
        map->setAttribute ("cc", mapping.controllerNumber);
        map->setAttribute ("ch", mapping.channel);
        map->setAttribute ("param", mapping.parameterID);
    }

    juce::MemoryBlock updated;
    juce::AudioProcessor::copyXmlToBinary (*document, updated);
    processor.setStateInformation (updated.getData(), (int) updated.getSize());
}

class ProgressBar
{
public:
    ProgressBar (juce::int64 totalSamples, double sampleRate)
        : total (totalSamples), enabled (isatty (STDERR_FILENO) != 0 && totalSamples > (juce::int64) (20.0 * sampleRate))
    {
    }

    void update (juce::int64 done)
    {
        if (! enabled || total <= 0)
            return;
        const int percent = (int) (100 * done / total);
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        const int filled = percent * 40 / 100;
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
    int lastPercent = -1;
};

int render (const RenderOptions& options)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> phrase;
    double sampleRate = 48000.0;
    int channels = 2;
    juce::int64 inputLength = 0;

    if (options.inputFile)
    {
        const auto& file = *options.inputFile;
        if (! file.existsAsFile())
            return failWith ("input file not found: " + file.getFullPathName());
        reader.reset (formats.createReaderFor (file));
        if (reader == nullptr)
            return failWith ("cannot read " + file.getFullPathName() + " (not a WAV or AIFF file, or damaged)");
        if (reader->numChannels < 1 || reader->numChannels > 2)
            return failWith ("input has " + juce::String (reader->numChannels)
                             + " channels; only mono and stereo files are supported");
        if (! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 768000.0))
            return failWith ("input sample rate " + juce::String (reader->sampleRate) + " Hz is not supported");
        sampleRate = reader->sampleRate;
        channels = (int) reader->numChannels;
        inputLength = reader->lengthInSamples;
    }
    else
    {
        phrase = makeTestPhrase (sampleRate);
        inputLength = phrase.getNumSamples();
    }

    juce::MidiMessageSequence midiEvents;
    if (options.midiFile)
        if (auto error = readMidiFile (*options.midiFile, midiEvents); error.isNotEmpty())
            return failWith (error);

    CNBathyraAudioProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return failWith ("the processor refused the channel layout");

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
        auto document = readPresetDocument (findEmbeddedResource (presets[(size_t) index].fileName));
        if (document == nullptr)
            return failWith ("factory preset '" + presets[(size_t) index].displayName + "' is damaged");
        applyPresetXml (processor, std::move (document));
    }

    if (options.presetFile)
    {
        const auto& file = *options.presetFile;
        // The same rules as the plug-in's own preset loading.
        if (! file.getFileName().endsWithIgnoreCase (".bthy"))
            return failWith ("preset file must have the .bthy extension: " + file.getFullPathName());
        if (! file.existsAsFile())
            return failWith ("preset file not found: " + file.getFullPathName());
        auto document = readPresetFile (file);
        if (document == nullptr)
            return failWith ("cannot read preset file " + file.getFullPathName() + " (no PARAMETERS document)");
        applyPresetXml (processor, std::move (document));
    }

    for (const auto& setting : options.settings)
        if (auto error = applyParameterSetting (processor.parameters, setting.parameterID, setting.valueText);
            error.isNotEmpty())
            return failWith (error);

    // Saved before rendering: the state the render starts from, without what MIDI moves later.
    if (options.saveStateFile)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        if (! options.saveStateFile->replaceWithData (state.getData(), state.getSize()))
            return failWith ("cannot write state file " + options.saveStateFile->getFullPathName());
        if (options.outputFile == juce::File())
        {
            std::cout << options.saveStateFile->getFullPathName() << std::endl;
            return 0;
        }
    }

    const auto& target = options.outputFile;
    if (target.isDirectory())
        return failWith ("output path is a folder: " + target.getFullPathName());
    if (! target.getParentDirectory().isDirectory())
        return failWith ("output folder does not exist: " + target.getParentDirectory().getFullPathName());

    // Written to a temporary file beside the target and moved into place only when complete.
    juce::TemporaryFile temporary (target);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (! stream->openedOk())
            return failWith ("cannot write to " + target.getFullPathName());

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, options.bitsPerSample, {}, 0));
        if (writer == nullptr)
            return failWith ("cannot create a " + juce::String (options.bitsPerSample) + "-bit WAV file");
        stream.release(); // the writer owns it now

        const int block = options.blockSize;
        processor.setRateAndBufferSizeDetails (sampleRate, block);
        processor.prepareToPlay (sampleRate, block);

        const auto tailLength = (juce::int64) std::llround (options.tailSeconds * sampleRate);
        const auto totalLength = inputLength + tailLength;
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;
        ProgressBar progress (totalLength, sampleRate);
        int nextMidiEvent = 0;

        for (juce::int64 position = 0; position < totalLength; position += block)
        {
            const int n = (int) std::min<juce::int64> (block, totalLength - position);
            buffer.setSize (channels, n, false, false, true);
            buffer.clear();

            const auto fromInput = (int) juce::jlimit<juce::int64> (0, n, inputLength - position);
            if (fromInput > 0)
            {
                if (reader != nullptr)
                {
                    if (! reader->read (&buffer, 0, fromInput, position, true, true))
                        return failWith ("read error in " + options.inputFile->getFullPathName());
                }
                else
                {
                    for (int ch = 0; ch < channels; ++ch)
                        buffer.copyFrom (ch, 0, phrase, ch, (int) position, fromInput);
                }
            }

            // Each event goes into the block that holds its time.
            midi.clear();
            for (; nextMidiEvent < midiEvents.getNumEvents(); ++nextMidiEvent)
            {
                const auto& message = midiEvents.getEventPointer (nextMidiEvent)->message;
                const auto sample = std::max<juce::int64> (0, (juce::int64) std::floor (message.getTimeStamp() * sampleRate));
                if (sample >= position + n)
                    break;
                if (! message.isMetaEvent())
                    midi.addEvent (message, (int) (sample - position));
            }

            // Learned controller values take effect in the block that carries them, as in a host.
            processor.processBlock (buffer, midi);

            if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
                return failWith ("write error on " + target.getFullPathName());
            progress.update (position + n);
        }

        processor.releaseResources();
        if (! writer->flush())
            return failWith ("write error on " + target.getFullPathName());
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return failWith ("cannot replace " + target.getFullPathName());

    std::cout << target.getFullPathName() << std::endl;
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseRenderArguments (arguments);
    if (parsed.error.isNotEmpty())
    {
        std::cerr << "bathyra-render: " << parsed.error << std::endl;
        return 2;
    }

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
