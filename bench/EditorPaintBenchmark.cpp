// What the editor costs the host's message thread: a full repaint and the first paint after a
// resize, each with the glow at rest and lit, and one timer tick while audio plays (the tick itself
// and the repaint of whatever it invalidated). Everything is painted offscreen with the software
// renderer into an opaque image of the window's size, as a host window's repaint does.
//
//   bathyra_editor_bench [--skin FOLDER] [--repetitions N] [--ticks N]   (default: the build's skin)
//
// One line per figure: "editor-paint full-glow-lit 1920x1079 median 11.2 ms". Pin it to one quiet
// core (taskset -c N) and compare medians of builds run alternately on the same machine.
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "support/RecordingPeer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now () - start).count ();
}

double median (std::vector<double> values)
{
    std::sort (values.begin (), values.end ());
    const auto n = values.size ();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

struct Bench
{
    explicit Bench (const juce::File& skinFolder)
    {
        processor.skinFolder = skinFolder;
        processor.setRateAndBufferSizeDetails (48000.0, blockSize);
        processor.prepareToPlay (48000.0, blockSize);

        // Dry signal at unity gain: the output level is the level fed in.
        auto& parameters = processor.parameters;
        parameters.getParameter ("mix")->setValueNotifyingHost (0.0f);
        for (const auto* id : { "input", "output" })
            parameters.getParameter (id)->setValueNotifyingHost (parameters.getParameter (id)->convertTo0to1 (0.0f));

        editor.reset (dynamic_cast<CNBathyraAudioProcessorEditor*> (processor.createEditor ()));
        window.addAndMakeVisible (*editor);
        resize (1152, 647);
        window.setVisible (true);
        window.addToDesktop (0);
    }

    ~Bench ()
    {
        window.removeFromDesktop ();
        window.removeChildComponent (editor.get ());
        processor.editorBeingDeleted (editor.get ());
        editor.reset ();
    }

    void resize (int width, int height)
    {
        editor->setSize (width, height);
        window.setSize (width, height);
        if (!screen.isValid () || screen.getWidth () != width || screen.getHeight () != height)
            screen = juce::Image (juce::Image::RGB, width, height, true);
    }

    void paint (const juce::RectangleList<int>& region) { window.paintInto (screen, region); }

    void paintAll () { paint (juce::RectangleList<int> (window.getLocalBounds ())); }

    void feedLevel (float level)
    {
        for (int ch = 0; ch < block.getNumChannels (); ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), level, blockSize);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
    }

    // Ticks until the glow has settled on the given level.
    void settleGlow (float level)
    {
        for (int tick = 0; tick < 60; ++tick)
        {
            feedLevel (level);
            editor->timerCallback ();
        }
        (void)window.peer->takeDirtyRegion ();
    }

    double timeFullRepaint (int repetitions)
    {
        paintAll ();
        std::vector<double> times;
        for (int r = 0; r < repetitions; ++r)
        {
            const auto start = Clock::now ();
            paintAll ();
            times.push_back (millisecondsSince (start));
        }
        return median (times);
    }

    // The host resizes the window and paints it: the size changes by one step of a drag and back.
    double timeResize (int width, int height, int repetitions)
    {
        std::vector<double> times;
        for (int r = 0; r < repetitions; ++r)
        {
            resize (width - 16, height - 9);
            const auto start = Clock::now ();
            resize (width, height);
            paintAll ();
            times.push_back (millisecondsSince (start));
        }
        (void)window.peer->takeDirtyRegion ();
        return median (times);
    }

    // Music: a level that swells and falls with every beat. The host runs three blocks per tick
    // (33 ms at 48 kHz); only the editor's tick and its repaint are timed.
    double timePlayingTicks (int ticks)
    {
        juce::Random random (17);
        std::vector<double> times;
        paintAll ();
        (void)window.peer->takeDirtyRegion ();
        for (int tick = 0; tick < ticks + 10; ++tick)
        {
            const float beat = (float)(tick % 8) / 8.0f;
            for (int b = 0; b < 3; ++b)
                feedLevel (juce::jlimit (0.0f, 1.0f, (1.0f - beat) * 0.8f + random.nextFloat () * 0.2f));

            const auto start = Clock::now ();
            editor->timerCallback ();
            const auto region = window.peer->takeDirtyRegion ();
            if (!region.isEmpty ())
                paint (region);
            if (tick >= 10)
                times.push_back (millisecondsSince (start));
        }
        return median (times);
    }

    static constexpr int blockSize = 512;
    CNBathyraAudioProcessor processor { CNBathyraAudioProcessorEditor::create };
    RecordingWindow window;
    std::unique_ptr<CNBathyraAudioProcessorEditor> editor;
    juce::Image screen;
    juce::AudioBuffer<float> block{ 2, blockSize };
};

void report (const char* what, int width, int height, double milliseconds)
{
    std::printf ("editor-paint %s %dx%d median %.1f ms\n", what, width, height, milliseconds);
    std::fflush (stdout);
}

} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI framework;

    auto skin = juce::File (BATHYRA_DEFAULT_SKIN_DIR);
    int repetitions = 25, ticks = 150;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--skin" && i + 1 < argc)
            skin = juce::File::getCurrentWorkingDirectory ().getChildFile (argv[++i]);
        else if (arg == "--repetitions" && i + 1 < argc)
            repetitions = juce::jmax (1, juce::String (argv[++i]).getIntValue ());
        else if (arg == "--ticks" && i + 1 < argc)
            ticks = juce::jmax (1, juce::String (argv[++i]).getIntValue ());
        else
        {
            std::fprintf (stderr, "usage: bathyra_editor_bench [--skin FOLDER] [--repetitions N] [--ticks N]\n");
            return 2;
        }
    }
    if (!skin.getChildFile ("Bathyra_Base.png").existsAsFile ())
    {
        std::fprintf (stderr, "bathyra_editor_bench: no skin pictures in %s\n", skin.getFullPathName ().toRawUTF8 ());
        return 1;
    }

    Bench bench (skin);
    const struct
    {
        int width, height;
    } sizes[] = { { 768, 431 }, { 1152, 647 }, { 1920, 1079 } };

    for (const auto& size : sizes)
    {
        bench.resize (size.width, size.height);

        bench.settleGlow (0.0f);
        report ("full-glow-rest", size.width, size.height, bench.timeFullRepaint (repetitions));
        bench.settleGlow (1.0f);
        report ("full-glow-lit", size.width, size.height, bench.timeFullRepaint (repetitions));
        bench.settleGlow (0.0f);
        report ("resize", size.width, size.height, bench.timeResize (size.width, size.height, repetitions));
        bench.settleGlow (1.0f);
        report ("resize-glow-lit", size.width, size.height, bench.timeResize (size.width, size.height, repetitions));
        bench.settleGlow (0.0f);
        report ("tick-playing", size.width, size.height, bench.timePlayingTicks (ticks));
    }
    return 0;
}
