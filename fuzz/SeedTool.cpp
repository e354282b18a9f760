// Writes the fuzzers' seed corpora: saved states of every factory preset (with and without a
// MIDI mapping), the factory preset documents and index, control-change buffers and render tool
// command lines. Usage: bathyra-fuzz-seeds SOURCE_DIR OUTPUT_DIR
#include "FuzzChecks.h"

#include "presets/FactoryPresets.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
void write (const juce::File& folder, const juce::String& name, const void* data, size_t size)
{
    folder.createDirectory();
    folder.getChildFile (name).replaceWithData (data, size);
}

void writeText (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    write (folder, name, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void writeArguments (const juce::File& folder, const juce::String& name, const juce::StringArray& arguments)
{
    juce::MemoryBlock block;
    for (int i = 0; i < arguments.size(); ++i)
    {
        if (i > 0)
            block.append ("", 1);
        block.append (arguments[i].toRawUTF8(), arguments[i].getNumBytesAsUTF8());
    }
    write (folder, name, block.getData(), block.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: bathyra-fuzz-seeds SOURCE_DIR OUTPUT_DIR\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI framework;
    const juce::File source (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));

    const auto presetFolder = source.getChildFile ("resources/presets");
    const auto indexFile = source.getChildFile ("resources/presets.json");
    if (! indexFile.existsAsFile())
    {
        std::cerr << "no preset index in " << source.getFullPathName() << "\n";
        return 1;
    }
    writeText (out.getChildFile ("preset_index"), "presets.json", indexFile.loadFileAsString());

    int states = 0;
    for (const auto& file : presetFolder.findChildFiles (juce::File::findFiles, false, "*.bthy"))
    {
        const auto text = file.loadFileAsString();
        writeText (out.getChildFile ("preset_document"), file.getFileName(), text);
        writeText (out.getChildFile ("user_preset"), file.getFileName(), text);

        for (const bool mapped : { false, true })
        {
            CNBathyraAudioProcessor processor;
            applyPresetXml (processor, parsePresetDocument (text));
            if (mapped)
            {
                auto& learn = processor.midiLearnManager;
                learn.startLearning();
                juce::MidiBuffer cc;
                cc.addEvent (juce::MidiMessage::controllerEvent (2, 20, 64), 0);
                learn.processMidi (cc);
                learn.timerCallback();
                learn.assignLearnedController ("depth");
                learn.stopLearning();
            }
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            write (out.getChildFile ("state"), file.getFileNameWithoutExtension() + (mapped ? "_mapped" : ""),
                   state.getData(), state.getSize());
            ++states;
        }
    }

    // Events as the MIDI target reads them: position, length, bytes; the first byte picks learning.
    const std::vector<std::vector<std::uint8_t>> midi {
        { 0, 0, 3, 0xb1, 20, 100, 5, 3, 0xb0, 7, 1 },
        { 1, 0, 3, 0xb1, 20, 3, 9, 3, 0x91, 60, 100 },
        { 0, 0, 2, 0xb1, 20, 3, 1, 0xb1, 4, 6, 0xf0, 1, 2, 3, 0xf7, 0 },
    };
    for (size_t i = 0; i < midi.size(); ++i)
        write (out.getChildFile ("midi"), "cc" + juce::String ((int) i), midi[i].data(), midi[i].size());

    const std::vector<juce::StringArray> commandLines {
        { "in.wav", "-o", "out.wav", "--set", "depth=90", "--set", "spaceMode=Deep", "--block", "64" },
        { "-o", "out.wav", "--preset", "5", "--tail", "2.5", "--bits", "24", "--set", "on=off" },
        { "--preset-file", "x.bthy", "--output", "o.wav", "--set", "wavesMode=1", "--set", "slope=2" },
        { "--list-presets" },
    };
    for (size_t i = 0; i < commandLines.size(); ++i)
        writeArguments (out.getChildFile ("render_args"), "args" + juce::String ((int) i), commandLines[i]);

    std::cout << "seeds: " << states << " states in " << out.getFullPathName() << "\n";
    return states > 0 ? 0 : 1;
}
