#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A window without a screen: its peer only remembers what the component inside asked to have
// repainted, so that a test or benchmark can paint exactly that, as a host's window would.
class RecordingPeer : public juce::ComponentPeer
{
public:
    RecordingPeer (juce::Component& owner, int styleFlagsWanted) : ComponentPeer (owner, styleFlagsWanted) {}

    juce::RectangleList<int> takeDirtyRegion ()
    {
        auto region = dirty;
        dirty.clear ();
        return region;
    }

    void* getNativeHandle () const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds () const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition ().toFloat (); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition ().toFloat (); }
    void setMinimised (bool) override {}
    bool isMinimised () const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen () const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin ().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent () const override { return {}; }
    juce::BorderSize<int> getFrameSize () const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (ComponentPeer*) override {}
    bool isFocused () const override { return false; }
    void grabFocus () override {}
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
    void repaint (const juce::Rectangle<int>& area) override
    {
        dirty.add (area.getIntersection (bounds.withZeroOrigin ()));
    }
    void performAnyPendingRepaintsNow () override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines () override { return { "Software Renderer" }; }

private:
    juce::Rectangle<int> bounds;
    juce::RectangleList<int> dirty;
};

// The host's window around an editor, on a RecordingPeer once it is added to the desktop.
class RecordingWindow : public juce::Component
{
public:
    juce::ComponentPeer* createNewPeer (int styleFlagsWanted, void*) override
    {
        peer = new RecordingPeer (*this, styleFlagsWanted);
        return peer;
    }

    // What the peer does with a region its window asked to have repainted.
    void paintInto (juce::Image& screen, const juce::RectangleList<int>& region)
    {
        juce::Graphics g (screen);
        g.reduceClipRegion (region);
        paintEntireComponent (g, true);
    }

    RecordingPeer* peer = nullptr;
};
