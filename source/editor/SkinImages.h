#pragma once

#include "editor/EditorLayout.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <memory>

struct SharedSkinPictures;

// The skin's pictures. Copies share pixel data; a copy starts with its own frame numbers at 0.
// A null picture is a missing or unreadable file; nothing else marks it.
struct SkinImages
{
    using Quarters = std::array<juce::Image, 4>;

    juce::Image background;
    juce::Image glow;
    std::array<Quarters, EditorLayout::numControls> filmstrip;
    std::array<Quarters, EditorLayout::numControls> shadow; // only the controls that have a shadow
    std::array<int, EditorLayout::numControls> currentFrame{};

    SkinImages () = default;
    SkinImages (const SkinImages& other);
    SkinImages& operator= (const SkinImages& other);
    SkinImages (SkinImages&&) noexcept = default;
    SkinImages& operator= (SkinImages&&) noexcept = default;
    ~SkinImages () = default;

    // Bytes of decoded pixel data held by these pictures.
    size_t decodedBytes () const;

private:
    friend void loadSkinImages (SkinImages&, const juce::File&);

    // The process-wide decoded set this record was filled from; it is freed with its last holder.
    std::shared_ptr<const SharedSkinPictures> owner;
};

// The folder the skin pictures are read from, found from the location of the plug-in module.
juce::File findSkinFolder ();

// Fills `skin` with the pictures of `folder`. Every editor in the process that names the same folder
// shares one decoded set, so a host with many instances decodes the skin once, when the first
// editor opens (a processor decodes nothing: hosts scanning plug-ins and offline renders never pay
// for pictures nobody sees); the set is read from disk again only after its last user has gone.
// Thread-safe.
void loadSkinImages (SkinImages& skin, const juce::File& folder);

// How many skin records currently share the decoded set of `folder` (0 when none is loaded).
long skinUseCount (const juce::File& folder);
