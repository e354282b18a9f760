// bathyra-snapshot: builds the processor and its editor offscreen and writes a PNG of the window.
//   bathyra-snapshot -o editor.png [--size 1152x647] [--preset N | --preset file.bthy]
//                    [--set ID=VALUE]... [--level 0..1] [--skin FOLDER]
#include "../render/RenderOptions.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <iostream>

namespace
{
// Builds the processor and its editor without showing a window, brings them into the requested
// state and writes the painted editor as a PNG. run reads the arguments in full before it creates
// anything, then loads the preset, applies the single settings on top of it, feeds the level and
// finally sizes, ticks and paints the editor. Errors leave run through failWith, whose 1 becomes
// the exit code.
int failWith (const juce::String& message)
{
    std::cerr << "bathyra-snapshot: " << message << std::endl;
    return 1;
}

juce::String usage ()
{
    return "usage: bathyra-snapshot -o OUTPUT.png [--size WIDTHxHEIGHT] [--preset NUMBER|FILE.bthy]\n"
           "                        [--set ID=VALUE]... [--level 0..1] [--skin FOLDER]\n"
           "  --size    window size, default 1152x647 (the editor's limits apply: 768x431 to 1920x1079)\n"
           "  --preset  a factory preset by its number (1 = the first) or a user preset file\n"
           "  --set     a parameter in its own units, after the preset; repeatable\n"
           "  --level   output level shown by the glow, default 0\n"
           "  --skin    folder of the skin pictures, default the build's generated skin\n";
}

// The folder compiled into the program counts only if it holds the base picture; otherwise the
// search in findSkinFolder decides. run calls this before it reads the arguments, so --skin simply
// replaces the result.
juce::File defaultSkinFolder ()
{
#ifdef BATHYRA_DEFAULT_SKIN_DIR
    if (juce::File (BATHYRA_DEFAULT_SKIN_DIR).getChildFile ("Bathyra_Base.png").existsAsFile ())
        return juce::File (BATHYRA_DEFAULT_SKIN_DIR);
#endif
    return findSkinFolder ();
}

int run (const juce::StringArray& args)
{
    juce::File output;
    int width = 1152, height = 647;
    juce::String preset;
    std::vector<std::pair<juce::String, juce::String>> settings;
    float level = 0.0f;
    juce::File skinFolder = defaultSkinFolder ();

    for (int i = 0; i < args.size (); ++i)
    {
        const auto& arg = args[i];
        // Captures i by reference, so taking a value also moves the loop past it. With nothing
        // left it gives an empty string, which the branches for --size, --set and --level reject.
        const auto next = [&] () -> juce::String { return i + 1 < args.size () ? args[++i] : juce::String (); };

        if (arg == "-h" || arg == "--help")
        {
            std::cout << usage ();
            return 0;
        }
        if (arg == "-o" || arg == "--output")
            output = juce::File::getCurrentWorkingDirectory ().getChildFile (next ());
        else if (arg == "--size")
        {
            const auto text = next ();
            // The search for x ignores case, so 1152X647 works too. Without an x the height text
            // is empty: 800 gives width 800 and height 0, which the range check below refuses.
            width = text.upToFirstOccurrenceOf ("x", false, true).getIntValue ();
            height = text.fromFirstOccurrenceOf ("x", false, true).getIntValue ();
            if (width < 768 || height < 431 || width > 1920 || height > 1079)
                return failWith ("size must lie within 768x431 and 1920x1079, not '" + text + "'");
        }
        else if (arg == "--preset")
            preset = next ();
        else if (arg == "--set")
        {
            const auto text = next ();
            if (!text.contains ("="))
                return failWith ("--set needs ID=VALUE, not '" + text + "'");
            // Splits at the first equals sign only, so a=b=c gives the id a and the value b=c. The
            // id is not checked until the processor exists.
            settings.emplace_back (text.upToFirstOccurrenceOf ("=", false, false),
                                   text.fromFirstOccurrenceOf ("=", false, false));
        }
        else if (arg == "--level")
        {
            const auto number = parseNumber (next ());
            if (!number || *number < 0.0 || *number > 1.0)
                return failWith ("--level needs a number from 0 to 1");
            level = (float)*number;
        }
        else if (arg == "--skin")
            skinFolder = juce::File::getCurrentWorkingDirectory ().getChildFile (next ());
        else
            return failWith ("unexpected argument '" + arg + "'\n" + usage ());
    }

    if (output == juce::File ())
        return failWith ("no output file (-o)\n" + usage ());

    CNBathyraAudioProcessor processor (CNBathyraAudioProcessorEditor::create);
    processor.skinFolder = skinFolder;
    // 512 is also the length of the block that the level step sends through processBlock, so the
    // two must change together.
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditor ());
    // created keeps ownership; this pointer only gives access to the members of the concrete
    // editor class and must not be used after the reset at the end.
    auto* editor = dynamic_cast<CNBathyraAudioProcessorEditor*> (created.get ());
    if (editor == nullptr)
        return failWith ("the processor made no editor");

    auto& strip = editor->getTaskbar ();
    if (preset.isNotEmpty ())
    {
        auto& presets = strip.getPresetManager ();
        // Digits alone mean a factory preset, counted from 1: 3 loads index 2, and 0 becomes -1
        // and is refused. A file whose name is all digits can still be reached as ./3.
        if (preset.containsOnly ("0123456789"))
        {
            const int index = preset.getIntValue () - 1;
            if (index < 0 || index >= presets.getPresetNames ().size ())
                return failWith ("no factory preset number " + preset);
            presets.loadPreset (index);
        }
        else
        {
            const auto file = juce::File::getCurrentWorkingDirectory ().getChildFile (preset);
            if (!file.existsAsFile ())
                return failWith ("no preset file " + file.getFullPathName ());
            presets.loadPresetFromFile (file);
        }
        strip.refreshPresetDisplay ();
    }

    for (const auto& [id, valueText] : settings)
    {
        // Settings are applied in command-line order, and the first error ends the run before any
        // picture is written.
        const auto error = applyParameterSetting (processor.parameters, id, valueText);
        if (error.isNotEmpty ())
            return failWith (error);
    }

    // One block at the requested level sets the output meter the glow follows; the parameters
    // are put back afterwards.
    if (level > 0.0f)
    {
        // getValue returns the normalised value that setValueNotifyingHost takes, so the restore
        // below needs no conversion. Both loops rely on the same parameter order.
        std::vector<float> saved;
        for (auto* parameter : processor.getParameters ())
            saved.push_back (parameter->getValue ());

        auto& parameters = processor.parameters;
        // mix goes straight to the normalised bottom of its range. input and output need 0 in
        // their own units, which can lie elsewhere: in a linear range from -24 to 24 it would be
        // 0.5.
        parameters.getParameter ("mix")->setValueNotifyingHost (0.0f);
        for (const auto* id : { "input", "output" })
            parameters.getParameter (id)->setValueNotifyingHost (parameters.getParameter (id)->convertTo0to1 (0.0f));

        juce::AudioBuffer<float> block (2, 512);
        // Every sample holds the same value, so peak and RMS of the block agree: a level of 0.5
        // gives 0.5 for both.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), level, 512);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);

        for (int i = 0; i < processor.getParameters ().size (); ++i)
            processor.getParameters ()[i]->setValueNotifyingHost (saved[(size_t)i]);
    }

    editor->setSize (width, height);
    // No message loop runs here to deliver timer callbacks, so the editor's callback is called by
    // hand before painting.
    for (int tick = 0; tick < 40; ++tick)
        editor->timerCallback ();

    // The window is opaque, so the file needs no alpha channel.
    const auto image =
        editor->createComponentSnapshot (editor->getLocalBounds (), true, 1.0f).convertedToFormat (juce::Image::RGB);

    // The picture is first written beside its target, editor.png as .editor.png.part, so a failed
    // write leaves an existing output untouched. A leftover part file must go first, because
    // FileOutputStream appends to a file that already exists.
    const auto temp = output.getSiblingFile ("." + output.getFileName () + ".part");
    temp.deleteFile ();
    bool written = false;
    {
        // The inner scope closes the stream before the file is moved. Flushing comes before the
        // status check because buffered data may fail only when it reaches the disk.
        juce::FileOutputStream stream (temp);
        written = stream.openedOk () && juce::PNGImageFormat ().writeImageToStream (image, stream);
        stream.flush ();
        written = written && !stream.getStatus ().failed ();
    }
    if (!written || !temp.moveFileTo (output))
    {
        temp.deleteFile ();
        return failWith ("could not write " + output.getFullPathName ());
    }

    // The processor has to forget its active editor while the object still exists, so this call
    // must stay ahead of the reset.
    processor.editorBeingDeleted (editor);
    created.reset ();
    std::cout << output.getFullPathName () << " (" << width << "x" << height << ")" << std::endl;
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return run (args);
}
