#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdlib>

// How far two pictures lie apart in `area`: the largest difference of a colour channel, and the
// mean over all channels, in levels of 0 to 255.
struct PixelDifference
{
    int largest = 0;
    double mean = 0.0;
};

inline PixelDifference comparePixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    PixelDifference d;
    double total = 0.0;
    for (int y = area.getY (); y < area.getBottom (); ++y)
        for (int x = area.getX (); x < area.getRight (); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            for (const int delta : { std::abs (p.getRed () - q.getRed ()), std::abs (p.getGreen () - q.getGreen ()),
                                     std::abs (p.getBlue () - q.getBlue ()) })
            {
                d.largest = std::max (d.largest, delta);
                total += delta;
            }
        }
    d.mean = area.isEmpty () ? 0.0 : total / (3.0 * area.getWidth () * area.getHeight ());
    return d;
}
