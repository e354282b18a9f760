// Writes the fuzzers' seed corpora: saved states of every factory preset (with and without a
// MIDI mapping), the factory preset documents and index, crafted hostile documents, control-change
// buffers, render tool command lines and input files. Usage: bathyra-fuzz-seeds SOURCE_DIR OUTPUT_DIR
#include "FuzzChecks.h"
#include "../tests/support/CraftedXml.h"

#include "state/FactoryPresets.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <iostream>
#include <iterator>

namespace
{
// The other two writers end up here too, so a seed of the same name from an earlier run is
// replaced and the folder is made on first use.
void write (const juce::File& folder, const juce::String& name, const void* data, size_t size)
{
    folder.createDirectory();
    folder.getChildFile (name).replaceWithData (data, size);
}

// The stored length is the UTF-8 byte count without the terminating zero, so a reader sees just
// the text.
void writeText (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    write (folder, name, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Joins the arguments with single zero bytes, none before the first or after the last: "-o" and
// "out.wav" give 2 + 1 + 7 = 10 bytes.
void writeArguments (const juce::File& folder, const juce::String& name, const juce::StringArray& arguments)
{
    juce::MemoryBlock block;
    for (int i = 0; i < arguments.size(); ++i)
    {
        // The one byte taken from the empty literal is its terminating zero, which serves as the
        // separator.
        if (i > 0)
            block.append ("", 1);
        block.append (arguments[i].toRawUTF8(), arguments[i].getNumBytesAsUTF8());
    }
    write (folder, name, block.getData(), block.getSize());
}
} // namespace

// Returns 2 for wrong usage and 1 when the preset index is missing or no state was written, so a
// calling script can tell a bad call from a bad source folder.
int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: bathyra-fuzz-seeds SOURCE_DIR OUTPUT_DIR\n";
        return 2;
    }
    // Declared before the processors so that JUCE's message manager exists for their whole
    // lifetime and shuts down after them.
    const juce::ScopedJuceInitialiser_GUI framework;
    // getChildFile takes an absolute path as it stands, so both arguments may be relative or
    // absolute.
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
            // A new processor for each state keeps the mapping learned in one pass out of the
            // other.
            CNBathyraAudioProcessor processor;
            applyPresetXml (processor.parameters, parsePresetDocument (text));
            if (mapped)
            {
                // Learning must be on before the controller arrives, and the parameter is assigned
                // before learning stops. No message loop runs here, so the timer callback is
                // called by hand between the two.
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
            // A preset file a.bthy yields the states "a" and "a_mapped".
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
    // The first two seeds send controller 20 on channel 2, the one mapped in the states above. The
    // third has controller messages cut to two bytes and one, and a system exclusive message with
    // a byte after its end marker.
    for (size_t i = 0; i < midi.size(); ++i)
        write (out.getChildFile ("midi"), "cc" + juce::String ((int) i), midi[i].data(), midi[i].size());

    const std::vector<juce::StringArray> commandLines {
        { "in.wav", "-o", "out.wav", "--set", "depth=90", "--set", "spaceMode=Deep", "--block", "64" },
        { "-o", "out.wav", "--preset", "5", "--tail", "2.5", "--bits", "24", "--set", "on=off" },
        { "--preset-file", "x.bthy", "--output", "o.wav", "--set", "wavesMode=1", "--set", "slope=2" },
        { "--list-presets" },
        { "-o", "o.wav", "--set", "input=6 dB", "--set", "mix=50 %", "--set", "output=-inf dB", "--seed", "42", "--dither", "none" },
        { "-o", "o.wav", "--set", "depth=150", "--set", "lfoRate=2.5 Hz", "--bits", "16", "--dither", "tpdf" },
    };
    for (size_t i = 0; i < commandLines.size(); ++i)
        writeArguments (out.getChildFile ("render_args"), "args" + juce::String ((int) i), commandLines[i]);

    // Crafted texts: what made the framework's parser overflow its stack or take quadratic time
    // before outside text was bounded. With the per-input timeout of fuzz/run.sh, a reader that
    // became quadratic again fails the run on these alone.
    const juce::String crafted[] = { craftedxml::deeplyNested (50000), craftedxml::withAttributes (4000),
                                     craftedxml::withAttributes (25000),
                                     "<!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]><PARAMETERS mix=\"&b;\"/>",
                                     "<PARAMETERS mix=\"1\" mix=\"2\"/>", "<PARAMETERS presetIndex=\"3\"" };
    for (int i = 0; i < (int) std::size (crafted); ++i)
    {
        // The state block is laid out by hand, because text that is not well-formed could not come
        // from a processor's own saved state.
        juce::MemoryOutputStream stateBlock;
        stateBlock.writeInt (0x21324356);
        // The length counts the zero byte written last. The unclosed PARAMETERS text has 27 bytes,
        // so 28 is stored and the whole block takes 4 + 4 + 28 = 36 bytes.
        stateBlock.writeInt (crafted[i].getNumBytesAsUTF8() + 1);
        stateBlock << crafted[i];
        stateBlock.writeByte (0);
        write (out.getChildFile ("state"), "crafted" + juce::String (i), stateBlock.getData(), stateBlock.getDataSize());
        writeText (out.getChildFile ("preset_document"), "crafted" + juce::String (i), crafted[i]);
        writeText (out.getChildFile ("user_preset"), "crafted" + juce::String (i), crafted[i]);
    }
    {
        // One array entry with 20002 members, and 50000 brackets that are opened and never closed:
        // the JSON counterparts of the wide and deep XML texts.
        juce::MemoryOutputStream members, deep;
        members << "[{\"name\":\"A\",\"filename\":\"a.bthy\"";
        for (int i = 0; i < 20000; ++i)
            members << ",\"m" << i << "\":" << i;
        members << "}]";
        writeText (out.getChildFile ("preset_index"), "crafted_members", members.toString());
        writeText (out.getChildFile ("preset_index"), "crafted_nesting", juce::String::repeatedString ("[", 50000));
    }

    // The render tool's input files: audio in each format it reads, whole, cut short and with a
    // streamed size, and MIDI files with tempo-map and SMPTE time.
    const auto inputs = out.getChildFile ("render_input");
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    // The fixed seed gives the same noise, and so the same files, on every run.
    juce::Random random (5);
    juce::AudioBuffer<float> audio (2, 300);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 300; ++i)
            audio.setSample (ch, i, random.nextFloat() * 1.6f - 0.8f);
    for (auto* format : { (juce::AudioFormat*) &wav, (juce::AudioFormat*) &aiff })
        for (const int bits : { 8, 16, 24, 32 })
        {
            // The inner scope destroys the writer before the bytes are read, since that is when
            // the header is completed and the stream flushed into the block.
            juce::MemoryBlock bytes;
            {
                // The 24-bit files are mono and the others stereo, so both layouts occur.
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    format->createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, (unsigned int) (bits == 24 ? 1 : 2), bits, {}, 0));
                // A format gives no writer for a bit depth it does not offer, and the block then
                // stays empty.
                if (writer != nullptr)
                    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            }
            const auto name = format->getFormatName().substring (0, 4).trim() + juce::String (bits);
            write (inputs, name, bytes.getData(), bytes.getSize());
            // The header still declares the full length, so the audio ends before its stated size.
            write (inputs, name + "_cut", bytes.getData(), bytes.getSize() * 2 / 3);
            if (format == &wav)
                if (auto* b = static_cast<unsigned char*> (bytes.getData()); bytes.getSize() > 8)
                {
                    // Walks the RIFF chunks from behind the 12-byte file header; each has a
                    // four-byte name, a little-endian size and its content. A 16-byte chunk at 12
                    // puts the next at 12 + 8 + 16 = 36.
                    for (size_t at = 12; at + 8 <= bytes.getSize(); at += 8 + (size_t) juce::ByteOrder::littleEndianInt (b + at + 4))
                        if (std::memcmp (b + at, "data", 4) == 0)
                        {
                            // Patches the block in place, which is why the whole and cut files are
                            // written first.
                            std::memset (b + at + 4, 0xff, 4);
                            break;
                        }
                    write (inputs, name + "_streamed", bytes.getData(), bytes.getSize());
                }
        }
    // Positive divisions are ticks per quarter note. With the top bit set, the high byte is a
    // negative frame rate and the low byte the ticks per frame: 0xe728 is 25 frames of 40 ticks,
    // 1000 ticks a second.
    for (const int division : { 96, 480, 0xe728, 0xe328, 0xe250 })
    {
        juce::MidiMessageSequence tempo, controllers;
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (600000), 0.0);
        // Times are in ticks, and the controllers run to tick 7 * 39 = 273, so the change from 100
        // to 150 beats a minute falls among them.
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (400000), 100.0);
        for (int i = 0; i < 40; ++i)
            controllers.addEvent (juce::MidiMessage::controllerEvent (1 + i % 3, 74, i * 3), 7.0 * i);
        // Added last but sorted by time, the note lands between the controllers at ticks 0 and 7.
        controllers.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 5.0);
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (division);
        midi.addTrack (tempo);
        midi.addTrack (controllers);
        juce::MemoryOutputStream file;
        // Type 1 keeps the tempo map in a track of its own, so a reader must apply it to the other
        // track.
        midi.writeTo (file, 1);
        write (inputs, "midi" + juce::String::toHexString (division), file.getData(), file.getDataSize());
    }

    std::cout << "seeds: " << states << " states in " << out.getFullPathName() << "\n";
    // A source folder without presets fails the run, even though the other seeds have been
    // written.
    return states > 0 ? 0 : 1;
}
