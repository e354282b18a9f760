/*
 * Decodes the skin's PNG files once per folder and gives the same pixels to each record that asks
 * for that folder. loadSkinImages looks the folder up in a process-wide registry of weak pointers,
 * has decodeFolder fill a new set on several threads when none is alive, then copies the picture
 * handles into the caller's record with a strong pointer to the set. The registry itself keeps
 * nothing alive, so a set expires when its last holder goes. One mutex guards the registry, for
 * loading and for skinUseCount alike.
 */
#include "editor/SkinImages.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

struct SharedSkinPictures
{
    // The `owner` inside stays null, because a set holding a strong pointer to itself would never
    // be freed.
    SkinImages pictures;
};

namespace
{
constexpr int maxDecodingThreads = 8;

// Leaves `owner` and `currentFrame` to the caller: a copy-constructed record has zeros from the
// initialiser, an assigned one keeps the frame numbers it had.
void copyPictures (SkinImages& to, const SkinImages& from)
{
    to.background = from.background;
    to.glow = from.glow;
    to.filmstrip = from.filmstrip;
    to.shadow = from.shadow;
}

juce::Image readPicture (const juce::File& file)
{
    if (!file.existsAsFile ())
        return {};
    return juce::ImageFileFormat::loadFrom (file);
}

void decodeFolder (SkinImages& skin, const juce::File& folder)
{
    using namespace EditorLayout;

    std::vector<std::pair<juce::Image*, juce::File>> pictures;
    pictures.emplace_back (&skin.background, folder.getChildFile ("Bathyra_Base.png"));
    pictures.emplace_back (&skin.glow, folder.getChildFile ("Bathyra_Glow.png"));

    const auto strips = folder.getChildFile ("Filmstrips");
    for (size_t i = 0; i < controlSpecs.size (); ++i)
        for (int n = 1; n <= 4; ++n)
            pictures.emplace_back (&skin.filmstrip[i][(size_t)n - 1],
                                   strips.getChildFile (juce::String (controlSpecs[i].assetName) + "_filmstrip_q"
                                                        + juce::String (n) + ".png"));

    for (const auto& spec : shadowSpecs)
    {
        // Slots follow the control's index, not the position in shadowSpecs, so a control without
        // a spec keeps four null pictures.
        const auto i = (size_t)spec.controlIndex;
        for (int n = 1; n <= 4; ++n)
            pictures.emplace_back (&skin.shadow[i][(size_t)n - 1],
                                   strips.getChildFile (juce::String (controlSpecs[i].assetName)
                                                        + "_shadow_filmstrip_q" + juce::String (n) + ".png"));
    }

    // Decoding is nearly all the time the first editor of a process takes to open; the pictures
    // are separate files, so a few threads decode them side by side.
    std::atomic<size_t> next{ 0 };
    // The atomic increment gives each index to one thread, so no two write the same picture, and
    // the list no longer changes once the threads run.
    const auto decodeSome = [&pictures, &next]
    {
        for (auto i = next++; i < pictures.size (); i = next++)
            *pictures[i].first = readPicture (pictures[i].second);
    };
    // hardware_concurrency may return 0 when it cannot tell; the limit turns that into 1, which
    // means no helpers and all decoding on the calling thread. With 4, three helpers start and the
    // caller is the fourth.
    const auto threads = (size_t)juce::jlimit (1, maxDecodingThreads, (int)std::thread::hardware_concurrency ());
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back (decodeSome);
    decodeSome ();
    // The helpers use locals of this function by reference, so they must finish before it returns.
    for (auto& helper : helpers)
        helper.join ();
}

struct Registry
{
    std::mutex lock;
    std::map<juce::String, std::weak_ptr<const SharedSkinPictures>> loaded;
};

Registry& registry ()
{
    static Registry instance;
    return instance;
}

juce::String keyFor (const juce::File& folder)
{
    return folder.getFullPathName ();
}

size_t bytesOf (const juce::Image& image)
{
    if (!image.isValid ())
        return 0;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    return (size_t)data.lineStride * (size_t)data.height;
}
} // namespace

SkinImages::SkinImages (const SkinImages& other) : owner (other.owner)
{
    copyPictures (*this, other);
}

SkinImages& SkinImages::operator= (const SkinImages& other)
{
    if (this != &other)
    {
        copyPictures (*this, other);
        owner = other.owner;
    }
    return *this;
}

size_t SkinImages::decodedBytes () const
{
    size_t total = bytesOf (background) + bytesOf (glow);
    for (const auto* set : { &filmstrip, &shadow })
        for (const auto& quarters : *set)
            for (const auto& image : quarters)
                total += bytesOf (image);
    return total;
}

juce::File findSkinFolder ()
{
    const auto module = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto a = module.getParentDirectory ();
    const auto b = a.getParentDirectory ();

    // A module at X/Contents/MacOS/plugin finds X/Contents/Resources here.
    if (auto resources = b.getChildFile ("Resources"); resources.isDirectory ())
        return resources;
    if (auto resources = a.getChildFile ("Resources"); resources.isDirectory ())
        return resources;
    return a;
}

void loadSkinImages (SkinImages& skin, const juce::File& folder)
{
    auto& reg = registry ();
    std::shared_ptr<const SharedSkinPictures> shared;

    {
        // Held while decoding, so instances created together wait for one decode instead of
        // each decoding the whole skin.
        const std::lock_guard<std::mutex> guard (reg.lock);

        for (auto it = reg.loaded.begin (); it != reg.loaded.end ();)
            it = it->second.expired () ? reg.loaded.erase (it) : std::next (it);

        // A folder not seen before gets an empty weak pointer, which locks to null just as an
        // expired one does.
        auto& slot = reg.loaded[keyFor (folder)];
        shared = slot.lock ();
        if (shared == nullptr)
        {
            auto fresh = std::make_shared<SharedSkinPictures> ();
            decodeFolder (fresh->pictures, folder);
            shared = fresh;
            slot = shared;
        }
    }

    copyPictures (skin, shared->pictures);
    skin.owner = std::move (shared);
}

long skinUseCount (const juce::File& folder)
{
    auto& reg = registry ();
    const std::lock_guard<std::mutex> guard (reg.lock);
    const auto it = reg.loaded.find (keyFor (folder));
    return it == reg.loaded.end () ? 0 : it->second.use_count ();
}
