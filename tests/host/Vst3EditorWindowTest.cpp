// The built VST3 module's editor in a real window on an X display (CI gives it Xvfb), opened
// through the framework's own VST3 hosting the way a host opens it: resized from the host side,
// drawn, and closed again, while another thread keeps processing audio.

#include <juce_audio_processors/juce_audio_processors.h>
#include "HostedVst3.h"
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cmath>
#include <functional>

namespace
{

constexpr int defaultWidth = 1152, defaultHeight = 647;
constexpr int minimumWidth = 768, minimumHeight = 431;
constexpr int maximumWidth = 1920, maximumHeight = 1079;

// Bounded waits: the message loop runs until the condition holds or the time is up; the caller
// then checks the condition itself. Generous, because a 2-core CI machine is slow to map windows.
bool pumpUntil (const std::function<bool()>& done, int maxMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + maxMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return true;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

std::unique_ptr<juce::AudioPluginInstance> loadHosted (double sampleRate, int blockSize)
{
    return hostedvst3::createInstance (sampleRate, blockSize);
}

// What a host's audio thread does while its windows come and go.
class AudioThread : public juce::Thread
{
public:
    explicit AudioThread (juce::AudioProcessor& p) : juce::Thread ("bathyra audio"), processor (p) {}
    ~AudioThread() override { stopThread (10000); }

    void run() override
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (! threadShouldExit())
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto s = (float) (0.25 * std::sin (phase));
                phase += juce::MathConstants<double>::twoPi * 220.0 / 48000.0;
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            midi.clear();
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto v = buffer.getSample (ch, i);
                    if (! std::isfinite (v))
                        nonFinite = true;
                    else
                        peak = std::max (peak.load(), std::abs (v));
                }
            ++blocks;
            wait (10);
        }
    }

    static constexpr int blockSize = 512;
    std::atomic<bool> nonFinite { false };
    std::atomic<float> peak { 0.0f };
    std::atomic<int> blocks { 0 };

private:
    juce::AudioProcessor& processor;
};

// A second connection to the display, for reading back what is really on the screen (the
// plug-in draws into its own X window, which no framework snapshot of the host side contains).
class ScreenReader
{
public:
    ScreenReader() : display (XOpenDisplay (nullptr)) {}
    ~ScreenReader()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const noexcept { return display != nullptr; }
    juce::Rectangle<int> screen() const
    {
        return { DisplayWidth (display, DefaultScreen (display)), DisplayHeight (display, DefaultScreen (display)) };
    }

    // The screen's pixels in `area` (physical pixels); null where the area is not on the screen.
    juce::Image capture (juce::Rectangle<int> area) const
    {
        area = area.getIntersection (screen());
        if (area.isEmpty())
            return {};
        XSync (display, False);
        auto* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                 (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};

        const auto channel = [] (unsigned long pixel, unsigned long mask)
        {
            if (mask == 0)
                return (juce::uint8) 0;
            int shift = 0;
            while (((mask >> shift) & 1) == 0)
                ++shift;
            const auto max = mask >> shift;
            return (juce::uint8) (((pixel & mask) >> shift) * 255 / max);
        };

        juce::Image result (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto p = XGetPixel (image, x, y);
                result.setPixelAt (x, y, juce::Colour (channel (p, image->red_mask), channel (p, image->green_mask),
                                                       channel (p, image->blue_mask)));
            }
        XDestroyImage (image);
        return result;
    }

    // Every window on the screen, at every depth.
    int countAllWindows() const
    {
        XSync (display, False);
        return countBelow (DefaultRootWindow (display));
    }

    // The size of the most deeply nested window under `top` (the largest, if several): in a
    // host window that is the plug-in's own window, embedded in the host's embedding window.
    juce::Rectangle<int> deepestWindowUnder (::Window top) const
    {
        XSync (display, False);
        int bestDepth = -1;
        juce::Rectangle<int> best;
        std::function<void (::Window, int)> visit = [&] (::Window w, int depth)
        {
            XWindowAttributes attributes {};
            if (depth > 0 && XGetWindowAttributes (display, w, &attributes) != 0 && attributes.map_state == IsViewable)
            {
                const juce::Rectangle<int> size (attributes.width, attributes.height);
                if (depth > bestDepth || (depth == bestDepth && size.getWidth() * size.getHeight() > best.getWidth() * best.getHeight()))
                {
                    bestDepth = depth;
                    best = size;
                }
            }
            for (auto child : children (w))
                visit (child, depth + 1);
        };
        visit (top, 0);
        return bestDepth >= 2 ? best : juce::Rectangle<int>();
    }

private:
    std::vector<::Window> children (::Window w) const
    {
        ::Window root = 0, parent = 0, *list = nullptr;
        unsigned int count = 0;
        std::vector<::Window> result;
        if (XQueryTree (display, w, &root, &parent, &list, &count) != 0 && list != nullptr)
        {
            result.assign (list, list + count);
            XFree (list);
        }
        return result;
    }

    int countBelow (::Window w) const
    {
        int n = 0;
        for (auto child : children (w))
            n += 1 + countBelow (child);
        return n;
    }

    Display* display = nullptr;
};

struct PixelCounts
{
    int total = 0, bright = 0, nonBlack = 0;
    float brightFraction() const { return total > 0 ? (float) bright / (float) total : 0.0f; }
    float nonBlackFraction() const { return total > 0 ? (float) nonBlack / (float) total : 0.0f; }
};

PixelCounts countPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    PixelCounts counts;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const int sum = c.getRed() + c.getGreen() + c.getBlue();
            ++counts.total;
            counts.bright += sum > 3 * 128 ? 1 : 0;
            counts.nonBlack += sum > 3 * 12 ? 1 : 0;
        }
    return counts;
}

// The skin is a dark scene with two pale glass panels either side of the centre that reach
// above and below the middle of the window: every quarter of a correctly drawn editor holds some
// of their light, while the host side of the window is black.
void expectSkinDrawnOverTheWholeEditor (const juce::Image& shot)
{
    ASSERT_TRUE (shot.isValid());
    const auto whole = countPixels (shot, shot.getBounds());
    EXPECT_GT (whole.nonBlackFraction(), 0.5f) << "the window is mostly black";
    EXPECT_GT (whole.brightFraction(), 0.05f) << "no pale panels on the screen";

    const int w = shot.getWidth() / 2, h = shot.getHeight() / 2;
    const juce::Rectangle<int> quarters[] = { { 0, 0, w, h }, { w, 0, w, h }, { 0, h, w, h }, { w, h, w, h } };
    for (auto q : quarters)
    {
        SCOPED_TRACE (testing::Message() << "quarter at " << q.getX() << ", " << q.getY());
        EXPECT_GT (countPixels (shot, q).brightFraction(), 0.01f);
    }
}

class Vst3EditorWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (screen.isOpen()) << "no X display (run under xvfb-run)";
        instance = loadHosted (48000.0, AudioThread::blockSize);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->hasEditor());

        instance->setPlayConfigDetails (2, 2, 48000.0, AudioThread::blockSize);
        instance->prepareToPlay (48000.0, AudioThread::blockSize);
        juce::AudioBuffer<float> block (2, AudioThread::blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < 8; ++i)
        {
            block.clear();
            block.setSample (0, 0, 0.5f);
            block.setSample (1, 0, 0.5f);
            instance->processBlock (block, midi);
        }

        audio = std::make_unique<AudioThread> (*instance);
        audio->startThread();
    }

    void TearDown() override
    {
        closeEditor();
        if (audio != nullptr)
        {
            // The thread must have run through the windows' whole lives without bad output.
            pumpUntil ([this] { return audio->blocks.load() > 0; });
            audio->stopThread (10000);
            EXPECT_GT (audio->blocks.load(), 0);
            EXPECT_FALSE (audio->nonFinite.load());
            EXPECT_GT (audio->peak.load(), 0.01f) << "the hosted instance gave silence";
            audio.reset();
        }
        if (instance != nullptr)
        {
            instance->releaseResources();
            instance.reset();
        }
        pump (50);
    }

    // Puts the hosted editor into a window at the screen's top left, shown and drawn.
    void openEditor()
    {
        editor.reset (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (instance->getActiveEditor(), editor.get());

        window = std::make_unique<juce::DocumentWindow> ("Bathyra", juce::Colours::black,
                                                         juce::DocumentWindow::closeButton, true);
        window->setUsingNativeTitleBar (false);
        window->setResizable (true, false);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);

        ASSERT_TRUE (pumpUntil ([this] { return editor->isShowing() && pluginWindowSize() == editorSizeOnScreen(); }))
            << "the plug-in's window never matched the editor: " << pluginWindowSize().toString()
            << " for " << editorSizeOnScreen().toString();
        pump (300);
    }

    // Host side first: the editor goes while its window still exists (the plug-in's window is
    // a child of it), and the hosting wrapper tells the instance it is going.
    void closeEditor()
    {
        if (window != nullptr)
            window->setVisible (false);
        editor.reset();
        window.reset();
        pump (100);
    }

    // Resizes the window from the host side so that its content area asks for `w` x `h`.
    void resizeWindowContent (int w, int h)
    {
        window->setContentComponentSize (w, h);
        pumpUntil ([this] { return pluginWindowSize() == editorSizeOnScreen(); });
        editor->repaint();
        pump (300);
    }

    float scale() const
    {
        if (auto* peer = window->getPeer())
            return (float) peer->getPlatformScaleFactor();
        return 1.0f;
    }

    juce::Rectangle<int> editorSizeOnScreen() const
    {
        return (editor->getLocalBounds().toFloat() * scale()).getSmallestIntegerContainer();
    }

    juce::Rectangle<int> editorAreaOnScreen() const
    {
        return (editor->getScreenBounds().toFloat() * scale()).getSmallestIntegerContainer();
    }

    juce::Rectangle<int> pluginWindowSize() const
    {
        if (window == nullptr || window->getPeer() == nullptr)
            return {};
        return screen.deepestWindowUnder ((::Window) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle());
    }

    bool editorFullyOnScreen() const { return screen.screen().contains (editorAreaOnScreen()); }

    // The plug-in paints from its own message handling: read the screen until its skin shows.
    juce::Image captureEditor()
    {
        juce::Image shot;
        pumpUntil ([&]
        {
            shot = screen.capture (editorAreaOnScreen());
            return shot.isValid() && countPixels (shot, shot.getBounds()).brightFraction() > 0.05f;
        });
        return shot;
    }

    ScreenReader screen;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<AudioThread> audio;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

} // namespace

TEST_F (Vst3EditorWindowTest, OpensAtTheDefaultSizeWithTheSkinDrawn)
{
    openEditor();
    ASSERT_NE (window, nullptr);

    // 1152 x 647 is not exactly 16:9, and the module's size check keeps the height and fits the
    // width to the ratio when the host first sizes the view, so a pixel of width may go.
    EXPECT_NEAR (editor->getWidth(), defaultWidth, 1);
    EXPECT_EQ (editor->getHeight(), defaultHeight);
    EXPECT_EQ (window->getContentComponent(), editor.get());
    EXPECT_EQ (pluginWindowSize(), editorSizeOnScreen());
    ASSERT_TRUE (editorFullyOnScreen());

    const auto shot = captureEditor();
    ASSERT_TRUE (shot.isValid());
    EXPECT_EQ (shot.getBounds(), editorSizeOnScreen());

    // One folder, overwritten by every run, so that runs leave no trail of screenshots behind.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("bathyra-window-test");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = folder.getChildFile ("editor-window.png");
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));
    }
    std::printf ("screenshot: %s\n", file.getFullPathName().toRawUTF8());
    const auto reloaded = juce::ImageFileFormat::loadFrom (file);
    EXPECT_EQ (reloaded.getBounds(), shot.getBounds());

    expectSkinDrawnOverTheWholeEditor (shot);
}

TEST_F (Vst3EditorWindowTest, HostResizesStayWithinTheLimitsAtSixteenByNine)
{
    openEditor();
    ASSERT_NE (window, nullptr);

    struct Request
    {
        int w, h;
        int expectedW, expectedH; // 0: no single answer, only the limits and the ratio
        const char* what;
    };
    // The largest 16:9 size within 1920 x 1079 is about 1918 x 1079; the smallest at least
    // 768 x 431 is 768 x 432.
    const Request requests[] = {
        { 1536, 864, 1536, 864, "inside the limits at 16:9" },
        { 3000, 2000, 1918, 1079, "beyond the maximum" },
        { 400, 200, 768, 432, "below the minimum" },
        { 1600, 700, 0, 0, "inside the limits, too wide" },
        { 900, 900, 0, 0, "inside the limits, too tall" },
        { 1152, 647, defaultWidth, defaultHeight, "back to the default" },
    };

    for (const auto& r : requests)
    {
        SCOPED_TRACE (testing::Message() << r.what << ": " << r.w << " x " << r.h);
        resizeWindowContent (r.w, r.h);
        const int w = editor->getWidth(), h = editor->getHeight();
        SCOPED_TRACE (testing::Message() << "got " << w << " x " << h);
        std::printf ("%s: %d x %d gave %d x %d\n", r.what, r.w, r.h, w, h);

        EXPECT_GE (w, minimumWidth);
        EXPECT_LE (w, maximumWidth);
        EXPECT_GE (h, minimumHeight);
        EXPECT_LE (h, maximumHeight);
        EXPECT_NEAR ((double) h, w * 9.0 / 16.0, 1.0) << "not 16:9";

        if (r.expectedW > 0)
        {
            EXPECT_NEAR (w, r.expectedW, 2);
            EXPECT_NEAR (h, r.expectedH, 2);
        }
        else
        {
            EXPECT_TRUE (w == r.w || h == r.h) << "neither side of the request was kept";
        }

        // The window follows its content, and the plug-in's own window follows the editor.
        EXPECT_EQ (window->getContentComponent()->getBounds().getWidth(), w);
        EXPECT_EQ (pluginWindowSize(), editorSizeOnScreen());

        if (editorFullyOnScreen())
            expectSkinDrawnOverTheWholeEditor (captureEditor());
    }
}

TEST_F (Vst3EditorWindowTest, OpensAndClosesRepeatedlyLeavingNoWindowsBehind)
{
    // The first cycle creates what the framework keeps for the process (on both sides of the
    // module boundary); every later cycle must give all of its windows back.
    openEditor();
    closeEditor();
    const int baseline = screen.countAllWindows();

    for (int cycle = 0; cycle < 4; ++cycle)
    {
        SCOPED_TRACE (testing::Message() << "cycle " << cycle);
        if (cycle == 2)
        {
            // A new instance of the module for the later cycles, as when a host replaces one.
            TearDown();
            SetUp();
            ASSERT_NE (instance, nullptr);
        }

        openEditor();
        ASSERT_NE (window, nullptr);
        EXPECT_GT (screen.countAllWindows(), baseline);
        resizeWindowContent (1536, 864);
        EXPECT_EQ (editor->getWidth(), 1536);
        expectSkinDrawnOverTheWholeEditor (captureEditor());

        closeEditor();
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
        pumpUntil ([&] { return screen.countAllWindows() <= baseline; });
        EXPECT_EQ (screen.countAllWindows(), baseline);

        // A closed editor leaves the instance able to give a new one.
        EXPECT_TRUE (instance->hasEditor());
    }
}

int main (int argc, char** argv)
{
    // Several threads talk to the display (the module's framework copy has its own connection),
    // and a display without a window manager answers some requests with errors whose default
    // handler would end the process.
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
