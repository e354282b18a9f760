#include "editor/SkinDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace SkinDrawing
{
namespace
{
// One destination pixel's samples along one axis: `weight` (of 256) on source pixel `index`, the
// rest on the next one.
struct Tap
{
    int index;
    int weight;
};

// Where the framework samples for destination pixel `d`: the source position of the pixel's
// centre, less half a source pixel, in 1/256 steps (truncated as the framework truncates).
// Positions beyond the last pair of pixels take the edge pixel whole.
Tap tapFor (int d, double origin, double ratio, int size) noexcept
{
    const int hiRes = (int)(((double)d + 0.5 - origin) * ratio * 256.0) - 128;
    const int low = hiRes >> 8;
    if (low >= 0 && low < size - 1)
        return { low, 256 - (hiRes & 255) };
    return { juce::jlimit (0, size - 1, low), 256 };
}

// How much of destination pixel `d` (0 to 255) the picture spanning [from, to) covers.
int coverage (int d, double from, double to) noexcept
{
    const double covered = juce::jmin ((double)d + 1.0, to) - juce::jmax ((double)d, from);
    return covered <= 0.0 ? 0 : juce::jmin (255, (int)(covered * 255.0 + 0.5));
}

// The framework's blend of a premultiplied pixel over an opaque one, for one channel.
inline juce::uint8 blendChannel (juce::uint32 source, juce::uint32 dest, juce::uint32 inverseAlpha) noexcept
{
    const juce::uint32 v = source + ((dest * inverseAlpha) >> 8);
    return (juce::uint8) (v > 255 ? 255 : v);
}

// Lanes above 255 limited to 255, as the framework limits a channel.
inline juce::uint64 saturate (juce::uint64 lanes) noexcept
{
    juce::uint64 result = 0;
    for (int lane = 0; lane < 4; ++lane)
        result |= (juce::uint64)juce::jmin<juce::uint64> (255, (lanes >> (16 * lane)) & 0xffff) << (16 * lane);
    return result;
}

struct Column
{
    int first, second;   // byte offsets of the two source pixels in a row
    juce::uint32 weight; // of the first, out of 256
};

struct Columns
{
    std::vector<Column> taps;
    std::vector<int> cover;       // 0 to 255
    int fullFrom = 0, fullTo = 0; // the columns the picture covers whole
};

// A resampled row holds four 16-bit lanes per column: the bytes of a pixel as they lie in memory,
// taken two at a time (bytes 0 and 2, then 1 and 3), each weighted sum scaled by 256.
constexpr int laneOf (int byteIndex) noexcept
{
    return byteIndex == 0 ? 0 : (byteIndex == 2 ? 1 : (byteIndex == 1 ? 2 : 3));
}

// A pixel's four bytes spread into the four lanes.
inline juce::uint64 lanesOf (const juce::uint8* pixel) noexcept
{
    juce::uint32 p;
    std::memcpy (&p, pixel, 4);
    const juce::uint64 x = p;
    return (x & 0x00ff00ffu) | ((x & 0xff00ff00u) << 24);
}

// An opaque pixel's three bytes, where a premultiplied pixel has them, with an opaque alpha.
inline juce::uint64 lanesOfOpaque (const juce::uint8* pixel) noexcept
{
    static_assert ((int)juce::PixelRGB::indexR == (int)juce::PixelARGB::indexR &&
                       (int)juce::PixelRGB::indexG == (int)juce::PixelARGB::indexG &&
                       (int)juce::PixelRGB::indexB == (int)juce::PixelARGB::indexB && juce::PixelARGB::indexA == 3 &&
                       juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexR == 2,
                   "pixels lie in memory as blue, green, red (and alpha)");
    juce::uint16 low;
    std::memcpy (&low, pixel, 2);
    const juce::uint64 x = low | ((juce::uint32)pixel[2] << 16) | 0xff000000u;
    return (x & 0x00ff00ffu) | ((x & 0xff00ff00u) << 24);
}

template <juce::uint64 (*lanes) (const juce::uint8*) noexcept>
void resampleRow (const juce::Image::BitmapData& source, int row, const Columns& columns, juce::uint16* out) noexcept
{
    const auto* line = source.getLinePointer (row);
    for (const auto& tap : columns.taps)
    {
        // All four channels in one multiplication each: 255 * 256 fits in every 16-bit lane.
        const juce::uint64 sum = lanes (line + tap.first) * tap.weight + lanes (line + tap.second) * (256 - tap.weight);
        std::memcpy (out, &sum, 8);
        out += 4;
    }
}

void drawStretchedFrom (juce::Image::BitmapData& dest, const juce::Image::BitmapData& source, juce::Rectangle<int> clip,
                        juce::Rectangle<float> placement, bool targetIsBlack)
{
    const double top = placement.getY (), bottom = placement.getBottom ();
    const double ratioX = source.width / (double)placement.getWidth ();
    const double ratioY = source.height / (double)placement.getHeight ();
    const int width = clip.getWidth ();

    Columns columns;
    columns.taps.resize ((size_t)width);
    columns.cover.resize ((size_t)width);
    columns.fullFrom = width;
    for (int c = 0; c < width; ++c)
    {
        const auto tap = tapFor (clip.getX () + c, placement.getX (), ratioX, source.width);
        columns.taps[(size_t)c] = { tap.index * source.pixelStride,
                                    (tap.weight == 256 ? tap.index : tap.index + 1) * source.pixelStride,
                                    (juce::uint32)tap.weight };
        columns.cover[(size_t)c] = coverage (clip.getX () + c, placement.getX (), placement.getRight ());
        if (columns.cover[(size_t)c] == 255)
        {
            columns.fullFrom = juce::jmin (columns.fullFrom, c);
            columns.fullTo = c + 1;
        }
    }

    // The two source rows the current destination row blends; destination rows go down the
    // picture, so each source row is resampled once.
    struct CachedRow
    {
        int index = -1;
        std::vector<juce::uint16> values;
    };
    CachedRow rows[2];
    for (auto& row : rows)
        row.values.resize ((size_t)width * 4);

    const auto find = [&] (int index) -> CachedRow*
    {
        for (auto& row : rows)
            if (row.index == index)
                return &row;
        return nullptr;
    };
    // Resamples a row into the slot that does not hold `keep`.
    const auto fill = [&] (int index, const CachedRow* keep) -> CachedRow*
    {
        auto* slot = keep == &rows[0] ? &rows[1] : &rows[0];
        if (source.pixelFormat == juce::Image::ARGB)
            resampleRow<lanesOf> (source, index, columns, slot->values.data ());
        else
            resampleRow<lanesOfOpaque> (source, index, columns, slot->values.data ());
        slot->index = index;
        return slot;
    };

    std::vector<juce::uint16> pixels ((size_t)width * 4);
    constexpr int a = laneOf (juce::PixelARGB::indexA), r = laneOf (juce::PixelARGB::indexR),
                  g = laneOf (juce::PixelARGB::indexG), b = laneOf (juce::PixelARGB::indexB);

    // A pixel the picture covers only partly: the framework scales it by the coverage first.
    for (int row = 0; row < clip.getHeight (); ++row)
    {
        const int y = clip.getY () + row;
        const int rowCover = coverage (y, top, bottom);
        if (rowCover == 0)
            continue;

        const auto tap = tapFor (y, top, ratioY, source.height);
        const bool blendsTwoRows = tap.weight != 256;
        auto* first = find (tap.index);
        auto* second = blendsTwoRows ? find (tap.index + 1) : nullptr;
        if (first == nullptr)
            first = fill (tap.index, second);
        if (blendsTwoRows && second == nullptr)
            second = fill (tap.index + 1, first);
        const auto* upper = first->values.data ();
        const auto* lower = blendsTwoRows ? second->values.data () : upper;
        const float w0 = (float)tap.weight, w1 = 256.0f - w0;

        auto* px = pixels.data ();
        // Below 2^24 throughout, so float arithmetic is exact here (and vectorises).
        for (size_t i = 0; i < pixels.size (); ++i)
            px[i] = (juce::uint16) (int)((w0 * (float)upper[i] + w1 * (float)lower[i] + 32768.0f) * (1.0f / 65536.0f));

        auto* line = dest.getLinePointer (row);
        const int from = rowCover == 255 ? columns.fullFrom : width;
        const int to = rowCover == 255 ? columns.fullTo : width;

        // The columns covered whole, with the framework's blend of a premultiplied pixel.
        if (targetIsBlack)
        {
            for (int c = from; c < to; ++c)
            {
                const auto* p = px + c * 4;
                auto* d = line + c * 3;
                d[juce::PixelRGB::indexR] = (juce::uint8)p[r];
                d[juce::PixelRGB::indexG] = (juce::uint8)p[g];
                d[juce::PixelRGB::indexB] = (juce::uint8)p[b];
            }
        }
        else
        {
            for (int c = from; c < to; ++c)
            {
                // All three channels at once, in the four 16-bit lanes: s + d * (256 - alpha) / 256.
                juce::uint64 picturePixel;
                std::memcpy (&picturePixel, px + c * 4, 8);
                auto* d = line + c * 3;
                const juce::uint64 target =
                    (juce::uint64)d[0] | ((juce::uint64)d[2] << 16) | ((juce::uint64)d[1] << 32);
                const juce::uint64 inverse = 256 - (picturePixel >> 48);
                juce::uint64 sum = picturePixel + (((target * inverse) >> 8) & 0x000000ff00ff00ffull);
                if ((sum & 0x0000010001000100ull) != 0)
                    sum = saturate (sum); // only for pixels that are not properly premultiplied
                d[0] = (juce::uint8)sum;
                d[1] = (juce::uint8) (sum >> 32);
                d[2] = (juce::uint8) (sum >> 16);
            }
        }

        // Pixels the picture covers only partly: the framework scales them by the coverage first.
        for (int c = 0; c < width; ++c)
        {
            if (c == from)
                c = to;
            if (c >= width)
                break;
            const int level = (columns.cover[(size_t)c] * rowCover + 127) / 255;
            if (level == 0)
                continue;
            juce::PixelARGB pixel;
            pixel.setARGB ((juce::uint8)px[c * 4 + a], (juce::uint8)px[c * 4 + r], (juce::uint8)px[c * 4 + g],
                           (juce::uint8)px[c * 4 + b]);
            auto* d = reinterpret_cast<juce::PixelRGB*> (line + c * 3);
            if (level >= 0xfe)
                d->blend (pixel);
            else
                d->blend (pixel, (juce::uint32)level);
        }
    }
}

// The framework's untransformed drawing: each picture pixel blended onto the target pixel at
// `origin` plus its position.
void copyUnscaled (juce::Image::BitmapData& dest, const juce::Image::BitmapData& source, juce::Point<int> origin,
                   juce::Rectangle<int> area)
{
    for (int y = area.getY (); y < area.getBottom (); ++y)
    {
        auto* d = dest.getPixelPointer (area.getX (), y);
        const auto* p = source.getPixelPointer (area.getX () - origin.x, y - origin.y);
        if (source.pixelFormat == juce::Image::RGB)
        {
            std::memcpy (d, p, (size_t)area.getWidth () * 3);
            continue;
        }
        for (int x = 0; x < area.getWidth (); ++x, d += 3, p += 4)
        {
            if (p[juce::PixelARGB::indexA] == 255)
            {
                d[juce::PixelRGB::indexR] = p[juce::PixelARGB::indexR];
                d[juce::PixelRGB::indexG] = p[juce::PixelARGB::indexG];
                d[juce::PixelRGB::indexB] = p[juce::PixelARGB::indexB];
                continue;
            }
            const juce::uint32 inverse = 256 - (juce::uint32)p[juce::PixelARGB::indexA];
            d[juce::PixelRGB::indexR] = blendChannel (p[juce::PixelARGB::indexR], d[juce::PixelRGB::indexR], inverse);
            d[juce::PixelRGB::indexG] = blendChannel (p[juce::PixelARGB::indexG], d[juce::PixelRGB::indexG], inverse);
            d[juce::PixelRGB::indexB] = blendChannel (p[juce::PixelARGB::indexB], d[juce::PixelRGB::indexB], inverse);
        }
    }
}
} // namespace

void drawStretched (juce::Image& target, const juce::Image& picture, juce::Rectangle<float> placement,
                    juce::Rectangle<int> clip, bool targetIsBlack)
{
    if (!target.isValid () || !picture.isValid () || placement.isEmpty ())
        return;
    jassert (target.getFormat () == juce::Image::RGB);

    clip = clip.getIntersection (target.getBounds ()).getIntersection (placement.getSmallestIntegerContainer ());
    if (clip.isEmpty ())
        return;

    const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);
    if (source.pixelFormat != juce::Image::ARGB && source.pixelFormat != juce::Image::RGB)
        return;

    // Within 0.2 % of its own size and almost on whole pixels, the framework copies the picture
    // unscaled to the nearest pixel.
    const float scaleX = placement.getWidth () / (float)source.width;
    const float scaleY = placement.getHeight () / (float)source.height;
    if (std::abs (scaleX - 1.0f) < 0.002f && std::abs (scaleY - 1.0f) < 0.002f)
    {
        const int tx = (int)(placement.getX () * 256.0f), ty = (int)(placement.getY () * 256.0f);
        if (((tx | ty) & 224) == 0)
        {
            const juce::Point<int> origin ((tx + 128) >> 8, (ty + 128) >> 8);
            const auto area = clip.getIntersection ({ origin.x, origin.y, source.width, source.height });
            if (area.isEmpty ())
                return;
            juce::Image::BitmapData dest (target, juce::Image::BitmapData::readWrite);
            copyUnscaled (dest, source, origin, area);
            return;
        }
    }

    juce::Image::BitmapData dest (target, clip.getX (), clip.getY (), clip.getWidth (), clip.getHeight (),
                                  juce::Image::BitmapData::readWrite);
    drawStretchedFrom (dest, source, clip, placement, targetIsBlack);
}

juce::Rectangle<int> visibleBounds (const juce::Image& picture, juce::Rectangle<int> within)
{
    within = within.getIntersection (picture.getBounds ());
    if (within.isEmpty () || !picture.hasAlphaChannel ())
        return within;

    const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);
    int x0 = within.getRight (), x1 = within.getX () - 1, y0 = within.getBottom (), y1 = within.getY () - 1;
    for (int y = within.getY (); y < within.getBottom (); ++y)
        for (int x = within.getX (); x < within.getRight (); ++x)
            if (data.getPixelPointer (x, y)[juce::PixelARGB::indexA] != 0)
            {
                x0 = juce::jmin (x0, x);
                x1 = juce::jmax (x1, x);
                y0 = juce::jmin (y0, y);
                y1 = juce::jmax (y1, y);
            }
    if (x1 < x0)
        return {};
    return { x0, y0, x1 - x0 + 1, y1 - y0 + 1 };
}

juce::Rectangle<int> affectedPixels (const juce::Image& picture, juce::Rectangle<float> placement,
                                     juce::Rectangle<int> sourceArea)
{
    if (!picture.isValid () || sourceArea.isEmpty () || placement.isEmpty ())
        return {};

    // A destination pixel samples the two source pixels around its centre: it is changed when one
    // of them lies in the area. One pixel more on each side covers the rounding.
    const double scaleX = placement.getWidth () / (double)picture.getWidth ();
    const double scaleY = placement.getHeight () / (double)picture.getHeight ();
    const auto span = [] (double origin, double scale, int from, int to)
    {
        const int first = (int)std::floor (origin + ((double)from - 0.5) * scale - 0.5) - 1;
        const int last = (int)std::ceil (origin + ((double)to + 0.5) * scale - 0.5) + 1;
        return juce::Range<int> (first, last);
    };
    const auto xs = span (placement.getX (), scaleX, sourceArea.getX (), sourceArea.getRight ());
    const auto ys = span (placement.getY (), scaleY, sourceArea.getY (), sourceArea.getBottom ());
    return juce::Rectangle<int> (xs.getStart (), ys.getStart (), xs.getLength (), ys.getLength ())
        .getIntersection (placement.getSmallestIntegerContainer ());
}

void addLight (juce::Image& target, const juce::Image& base, const juce::Image& light, juce::Point<int> lightOrigin,
               int amount, juce::Rectangle<int> area)
{
    area = area.getIntersection (target.getBounds ())
               .getIntersection (base.getBounds ())
               .getIntersection (light.getBounds () + lightOrigin);
    if (area.isEmpty ())
        return;
    jassert (target.getFormat () == juce::Image::RGB && base.getFormat () == juce::Image::RGB &&
             light.getFormat () == juce::Image::RGB);

    juce::Image::BitmapData out (target, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData in (base, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData add (light, juce::Image::BitmapData::readOnly);
    const auto k = (juce::uint16)juce::jlimit (0, 256, amount);
    const int bytes = area.getWidth () * 3;

    for (int y = area.getY (); y < area.getBottom (); ++y)
    {
        auto* __restrict t = out.getPixelPointer (area.getX (), y);
        const auto* __restrict b = in.getPixelPointer (area.getX (), y);
        const auto* __restrict l = add.getPixelPointer (area.getX () - lightOrigin.x, y - lightOrigin.y);
        // 255 * 256 + 128 fits in 16 bits, so this runs sixteen bytes at a time.
        for (int i = 0; i < bytes; ++i)
        {
            const auto lift = (juce::uint16) ((juce::uint16) (l[i] * k + 128) >> 8);
            const auto v = (juce::uint16) (b[i] + lift);
            t[i] = (juce::uint8) (v > 255 ? 255 : v);
        }
    }
}

void copyPixels (juce::Image& target, const juce::Image& base, juce::Rectangle<int> area)
{
    area = area.getIntersection (target.getBounds ()).getIntersection (base.getBounds ());
    if (area.isEmpty ())
        return;
    jassert (target.getFormat () == base.getFormat ());

    juce::Image::BitmapData out (target, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData in (base, juce::Image::BitmapData::readOnly);
    const auto bytes = (size_t)(area.getWidth () * in.pixelStride);
    for (int y = area.getY (); y < area.getBottom (); ++y)
        std::memcpy (out.getPixelPointer (area.getX (), y), in.getPixelPointer (area.getX (), y), bytes);
}

int brightestColour (const juce::Image& picture, juce::Rectangle<int> area)
{
    area = area.getIntersection (picture.getBounds ());
    if (area.isEmpty ())
        return 0;

    // Blue, green and red are the first three bytes of either format (see lanesOfOpaque).
    const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);
    juce::uint8 brightest = 0;
    for (int y = area.getY (); y < area.getBottom (); ++y)
    {
        const auto* p = data.getPixelPointer (area.getX (), y);
        for (int x = 0; x < area.getWidth (); ++x, p += data.pixelStride)
            brightest = std::max ({ brightest, p[0], p[1], p[2] });
    }
    return brightest;
}
} // namespace SkinDrawing
