/*
 * Derives the settings of the factory presets from their names and writes them out as preset
 * documents with a JSON index. The words of a name pick rows of trait scores, whose sums
 * designPreset turns into parameter values with a small nudge from a hash of the name.
 * factoryPresets puts the hand-voiced rows in place first and then works through the remaining
 * names in order, since each result must differ from the fixed and the earlier ones. Whole-number
 * arithmetic and a fixed hash make a run repeat byte for byte, so a changed score, coefficient or
 * name can change the files.
 */
#include "PresetBank.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace presetbank
{
namespace
{
// Used in the documents and the index alike. The files are opened in binary mode, which keeps
// these two bytes from being translated on platforms that expand line feeds.
constexpr const char* crlf = "\r\n";

// The numbers go into the documents as lfoShape, so they must keep their values. noShape stays
// inside the trait tables and is never copied into a preset.
enum LfoShape
{
    sineShape = 0,
    triangleShape = 1,
    sawShape = 2,
    squareShape = 3,
    randomShape = 4,
    noShape = -1
};

// What a word says about a sound, on a scale of roughly -3 to 3 per axis. The first word of a
// name gives its character, the second its place or kind; both add up.
struct WordTraits
{
    const char* word;
    // One point adds 5 units to depth, against 2 for haze and 1.5 taken away by glass, and lowers
    // tone by 8, before the limits apply.
    int deep;   // lower cutoff, darker return, lower waves tuning, steeper slope
    int size;   // longer space, more wet, more pre-delay
    int reach;  // pre-delay beyond what the size brings: distance, echoes, tall rooms
    int motion; // faster waves and LFO
    int churn;  // feedback, heavier waves and sweep, a little more resonance
    int glass;  // resonance, bright undamped tail, higher waves tuning
    int haze;   // damped, dull, muffled
    int width;  // waves spread
    int hush;   // gentler: less dry/wet mix and shallower modulation
    // Not summed like the scores: designPreset reads it from the rows themselves, the second
    // word's first.
    int shape;  // preferred LFO shape, or noShape
};

// clang-format off
// First words.
constexpr WordTraits characterWords[] = {
    // word          deep size reach motion churn glass haze width hush shape
    { "Abyssal",        3,   2,   0,   -1,    0,   -1,   1,   0,    0, noShape },
    { "Ancient",        1,   2,   1,   -2,    0,    0,   1,   0,    0, noShape },
    { "Bathyra's",      2,   1,   1,    0,    2,    0,   1,   0,    0, randomShape },
    { "Bitter",         0,  -1,   0,    1,    1,    2,  -1,  -1,    0, noShape },
    { "Bottomless",     3,   3,   0,   -1,    0,   -1,   1,   0,    0, noShape },
    { "Boundless",      1,   3,   1,    0,    0,    0,   0,   2,    0, noShape },
    { "Buried",         2,  -1,   0,   -1,    0,   -1,   3,  -1,    1, noShape },
    { "Cavernous",      1,   3,   2,   -1,    0,    0,   0,   1,    0, noShape },
    { "Cold",           0,   0,   0,   -1,    0,    2,  -1,   0,    0, noShape },
    { "Coral",         -1,  -1,   0,    1,    0,    1,   0,   1,    0, noShape },
    { "Cresting",      -1,   0,   0,    1,    2,    1,  -1,   1,    0, triangleShape },
    { "Crystal",       -2,   0,   0,    0,   -1,    3,  -2,   1,    0, noShape },
    { "Dark",           2,   0,   0,   -1,    0,   -1,   2,   0,    0, noShape },
    { "Deep",           3,   1,   0,   -1,    0,   -1,   1,   0,    0, noShape },
    { "Distant",        0,   2,   2,   -1,   -1,    0,   1,   1,    1, noShape },
    { "Drifting",       0,   0,   0,   -1,   -1,    0,   0,   2,    0, sineShape },
    { "Drowned",        2,   0,   0,   -1,    1,   -1,   2,   0,    0, noShape },
    { "Ebbing",         0,   0,   0,   -1,   -1,    0,   0,   0,    1, sawShape },
    { "Echoing",        0,   2,   3,    0,    1,    1,  -1,   1,    0, noShape },
    { "Emerald",        0,   0,   0,    0,    0,    2,   0,   1,    0, noShape },
    { "Endless",        1,   3,   1,   -2,    0,    0,   0,   1,    0, noShape },
    { "Fathomless",     3,   3,   0,   -1,    0,   -1,   1,   0,    0, noShape },
    { "Floating",      -1,   1,   0,   -1,   -1,    1,   0,   2,    1, sineShape },
    { "Flowing",        0,   0,   0,    1,    0,    0,   0,   1,    0, triangleShape },
    { "Frozen",        -1,   1,   0,   -3,   -1,    3,  -1,   0,    0, noShape },
    { "Gentle",         0,   0,   0,   -1,   -2,    0,   1,   0,    2, sineShape },
    { "Ghostly",        0,   2,   1,   -1,    0,    1,   1,   2,    1, noShape },
    { "Glacial",       -1,   2,   1,   -3,   -1,    3,  -1,   1,    0, noShape },
    { "Hidden",         1,  -1,   0,    0,    0,    0,   2,  -1,    1, noShape },
    { "Hollow",         0,   1,   1,    0,    0,    1,  -1,   0,    0, noShape },
    { "Icy",           -2,   0,   0,   -1,    0,    3,  -2,   0,    0, noShape },
    { "Liquid",         0,   0,   0,    1,    0,    1,   0,   1,    0, sineShape },
    { "Lost",           1,   2,   1,   -1,    0,    0,   2,   1,    1, noShape },
    { "Midnight",       2,   1,   0,   -1,    0,   -1,   1,   0,    0, noShape },
    { "Misty",          0,   1,   0,    0,   -1,   -1,   3,   1,    1, noShape },
    { "Molten",         1,   0,   0,    1,    2,   -1,   1,   0,    0, noShape },
    { "Moonlit",       -1,   1,   0,   -1,   -1,    1,   0,   1,    0, noShape },
    { "Murky",          2,   0,   0,    0,    1,   -2,   3,   0,    0, noShape },
    { "Nautical",       0,   0,   0,    0,    1,    0,   0,   1,    0, noShape },
    { "Nocturnal",      2,   1,   0,   -1,    0,   -1,   1,   0,    0, noShape },
    { "Oceanic",        1,   2,   0,    0,    1,    0,   0,   2,    0, noShape },
    { "Pearl",         -1,   0,   0,    0,   -1,    2,  -1,   0,    1, noShape },
    { "Phantom",        1,   2,   1,    0,    0,    0,   1,   2,    1, noShape },
    { "Primal",         2,   0,   0,    0,    2,   -1,   1,   0,    0, noShape },
    { "Restless",       0,   0,   0,    2,    2,    0,   0,   1,    0, randomShape },
    { "Rippling",      -1,   0,   0,    2,    0,    1,   0,   1,    0, triangleShape },
    { "Sacred",         0,   3,   2,   -2,   -1,    1,   0,   1,    0, noShape },
    { "Sapphire",       0,   1,   0,    0,   -1,    2,  -1,   1,    0, noShape },
    { "Secret",         1,  -1,   0,    0,    0,    0,   2,  -1,    1, noShape },
    { "Serene",         0,   1,   0,   -2,   -2,    0,   1,   1,    1, sineShape },
    { "Shallow",       -3,  -2,  -1,    1,    0,    2,  -1,   1,    1, noShape },
    { "Shrouded",       1,   0,   0,    0,    0,   -1,   3,   0,    1, noShape },
    { "Silent",         1,   0,   0,   -3,   -2,    0,   2,   0,    2, noShape },
    { "Slow",           0,   0,   0,   -3,   -1,    0,   0,   0,    0, noShape },
    { "Somber",         2,   1,   0,   -2,    0,   -2,   1,   0,    0, noShape },
    { "Starless",       3,   1,   0,   -1,    0,   -2,   1,   0,    0, noShape },
    { "Stormy",         1,   0,   0,    3,    3,    0,   0,   1,    0, randomShape },
    { "Submerged",      2,   0,   0,   -1,    0,   -1,   1,   0,    0, noShape },
    { "Sunken",         2,   1,   0,   -1,    0,   -1,   1,   0,    0, noShape },
    { "Surface",       -3,  -2,  -1,    1,    0,    2,  -2,   1,    2, noShape },
    { "Tidal",          0,   1,   0,    1,    2,    0,   0,   1,    0, sineShape },
    { "Turbulent",      0,   0,   0,    3,    3,    0,   0,   1,    0, randomShape },
    { "Twilight",       1,   1,   0,   -1,    0,    0,   1,   1,    0, noShape },
    { "Under",          1,   0,   0,   -1,    0,    1,   1,   0,    0, noShape },
    { "Vast",           1,   3,   1,   -1,    0,    0,   0,   2,    0, noShape },
    { "Velvet",         1,   0,   0,   -1,   -1,   -2,   2,   0,    1, noShape },
    { "Wandering",      0,   1,   0,    0,    0,    0,   0,   2,    0, randomShape },
    { "Weeping",        1,   1,   0,   -1,    0,    0,   1,   0,    0, sawShape },
    { "Whale",          2,   2,   1,   -1,    2,    0,   0,   1,    0, sineShape },
    { "Whispering",    -1,   0,   0,    0,   -1,    1,   1,   1,    2, noShape },
    { "Windless",       0,   0,   0,   -3,   -2,    0,   0,  -1,    1, noShape },
    { "Yawning",        2,   3,   1,   -2,    0,   -1,   0,   1,    0, noShape },
};

// Second words, and names of a single word.
constexpr WordTraits placeWords[] = {
    // word          deep size reach motion churn glass haze width hush shape
    { "Abyss",          3,   3,   1,   -1,    0,   -1,   1,   1,    0, noShape },
    { "Basin",          0,   0,   0,    0,    0,    0,   1,  -1,    0, noShape },
    { "Bell",           0,   1,   0,   -1,    0,    3,  -1,   0,    0, noShape },
    { "Bloom",          0,   1,   0,    0,    1,    1,   0,   2,    0, sineShape },
    { "Breath",         0,   0,   0,   -1,   -1,    0,   1,   0,    2, sineShape },
    { "Cathedral",      0,   3,   3,   -1,    0,    1,   0,   1,    0, noShape },
    { "Cavern",         1,   3,   2,   -1,    0,    0,   1,   1,    0, noShape },
    { "Chamber",        0,   3,   2,    0,    0,    0,   0,   0,    0, noShape },
    { "Chant",          0,   2,   1,   -1,    0,    2,   0,   0,    0, noShape },
    { "Chasm",          2,   3,   2,   -1,    0,   -1,   0,   1,    0, noShape },
    { "Chime",         -1,   0,   0,    1,    0,    3,  -2,   1,    0, noShape },
    { "Column",         1,   0,   0,    0,    0,    1,   0,  -3,    0, noShape },
    { "Cradle",         0,   0,   0,   -2,   -2,    0,   1,   0,    1, sineShape },
    { "Crypt",          1,   1,   1,   -1,    0,   -1,   2,  -1,    0, noShape },
    { "Current",        0,   0,   0,    1,    0,    0,   0,   1,    0, triangleShape },
    { "Depths",         3,   1,   0,   -1,    0,   -1,   1,   0,    0, noShape },
    { "Descent",        2,   1,   0,   -1,    0,    0,   0,   0,    0, sawShape },
    { "Dirge",          2,   1,   0,   -3,    0,   -1,   1,   0,    0, noShape },
    { "Dream",          0,   1,   0,   -1,   -1,    0,   1,   2,    1, sineShape },
    { "Drift",          0,   0,   0,   -1,   -1,    0,   0,   1,    0, sineShape },
    { "Echo",           0,   1,   3,    0,    2,    0,   0,   1,    0, noShape },
    { "Expanse",        0,   3,   1,    0,    0,    0,   0,   3,    0, noShape },
    { "Fathom",         2,   1,   0,    0,    0,    0,   0,   0,    0, noShape },
    { "Garden",        -1,   0,   0,    0,    0,    1,   0,   2,    0, noShape },
    { "Grotto",         1,   1,   1,    0,    0,    0,   1,   0,    0, noShape },
    { "Gulf",           1,   2,   0,    0,    0,    0,   0,   2,    0, noShape },
    { "Halls",          0,   3,   2,    0,    0,    1,   0,   1,    0, noShape },
    { "Hollow",         0,   1,   1,    0,    0,    1,  -1,   0,    0, noShape },
    { "Hymn",           0,   2,   1,   -2,   -1,    1,   0,   0,    0, noShape },
    { "Ice",           -1,   0,   0,   -2,    0,    3,  -1,   0,    0, noShape },
    { "Lagoon",        -1,   0,   0,   -1,   -1,    1,   0,   1,    0, noShape },
    { "Lair",           2,   0,   1,    0,    1,    0,   1,   0,    0, noShape },
    { "Lullaby",        0,   0,   0,   -4,   -2,    0,   1,   0,    1, sineShape },
    { "Maelstrom",      1,   0,   0,    3,    3,    0,   0,   2,    0, randomShape },
    { "Mist",           0,   1,   0,    0,   -1,   -1,   3,   1,    1, noShape },
    { "Nadir",          3,   1,   0,   -2,    0,   -1,   1,   0,    0, noShape },
    { "Nautilus",       0,   0,   0,    0,    1,    1,   0,   0,    0, sawShape },
    { "Palace",         0,   2,   1,    0,    0,    1,   0,   1,    0, noShape },
    { "Passage",        0,   1,   1,    0,    0,    0,   0,   1,    0, triangleShape },
    { "Plume",          0,   0,   0,    1,    1,    0,   0,   2,    0, sawShape },
    { "Pull",           1,   0,   0,    0,    1,    0,   0,   0,    0, sawShape },
    { "Pulse",          0,   0,   0,    2,    1,    0,   0,   0,    0, squareShape },
    { "Reef",          -1,  -1,   0,    0,    1,    1,   0,   1,    0, randomShape },
    { "Requiem",        2,   2,   1,   -2,    0,   -1,   1,   0,    0, noShape },
    { "Ridge",         -1,  -1,   0,    0,    1,    1,   0,   0,    0, noShape },
    { "Riptide",        0,   0,   0,    3,    3,    0,   0,   1,    0, squareShape },
    { "Sanctuary",      0,   2,   1,   -2,   -1,    0,   1,   1,    0, noShape },
    { "Shimmer",       -1,   0,   0,    1,    0,    3,  -2,   2,    0, noShape },
    { "Shoals",        -2,  -1,   0,    1,    1,    1,   0,   1,    0, randomShape },
    { "Sinking",        2,   0,   0,   -1,    0,    0,   0,   0,    0, sawShape },
    { "Slumber",        0,   0,   0,   -4,   -2,    0,   1,   0,    1, sineShape },
    { "Song",           0,   1,   0,    0,    1,    1,   0,   1,    0, sineShape },
    { "Sound",          0,   1,   0,    0,    0,    0,   0,   2,    0, noShape },
    { "Strait",         0,   0,   0,    1,    0,    0,   0,  -1,    0, triangleShape },
    { "Surge",          0,   0,   0,    1,    2,    0,   0,   0,    0, sawShape },
    { "Swell",          0,   0,   0,   -1,    1,    0,   0,   1,    0, sineShape },
    { "Temple",         0,   2,   2,   -1,    0,    1,   0,   0,    0, noShape },
    { "Throne",         1,   2,   1,    0,    0,    0,   0,   0,    0, noShape },
    { "Tomb",           2,   1,   0,   -2,    0,   -1,   2,  -1,    0, noShape },
    { "Trench",         3,   1,   0,   -1,    0,   -1,   1,   0,    0, noShape },
    { "Undertow",       1,   0,   0,    0,    2,    0,   0,   0,    0, sawShape },
    { "Veil",           0,   0,   0,    0,    0,    0,   2,   1,    1, noShape },
    { "Vigil",          0,   1,   0,   -2,   -1,    0,   0,   0,    0, noShape },
    { "Void",           2,   3,   1,   -2,   -1,    0,   0,   2,    0, noShape },
    { "Vortex",         0,   0,   0,    3,    3,    0,   0,   1,    0, triangleShape },
    { "Wake",           0,   0,   0,    1,    1,    0,   0,   2,    0, sawShape },
    { "Wave",           0,   0,   0,    1,    1,    0,   0,   1,    0, sineShape },
    { "Whirlpool",      0,   0,   0,    3,    3,    0,   0,   2,    0, triangleShape },
    { "Whisper",        0,   0,   0,    0,   -1,    1,   1,   1,    2, noShape },
};
// clang-format on

// clang-format off
constexpr std::array<const char*, numPresets> names {
    "Abyssal Drift", "Shallow Current", "Deep Trench", "Sunken Cathedral", "Bathyra's Lair",
    "Tidal Pull", "Under Ice", "Whale Song", "Murky Depths", "Surface Shimmer",
    "Slow Sinking", "Riptide", "Nautical Chamber", "Boundless Bloom", "Nautical Vigil",
    "Cresting Grotto", "Primal Tomb", "Yawning Trench", "Sacred Garden", "Gentle Requiem",
    "Drowned Chamber", "Sacred Trench", "Ebbing Fathom", "Pearl Song", "Floating Throne",
    "Slow Column", "Liquid Sound", "Moonlit Current", "Rippling Hollow", "Sunken Pull",
    "Cold Slumber", "Vast Descent", "Icy Column", "Submerged Sound", "Rippling Breath",
    "Rippling Veil", "Phantom Reef", "Floating Cathedral", "Bitter Palace", "Hollow Sanctuary",
    "Abyssal Chasm", "Weeping Maelstrom", "Drowned Fathom", "Nautical Wave", "Slow Chime",
    "Submerged Palace", "Emerald Lagoon", "Sunken Lullaby", "Abyssal Wake", "Ebbing Wake",
    "Turbulent Dream", "Tidal Mist", "Nocturnal Fathom", "Glacial Cathedral", "Shrouded Reef",
    "Lost Gulf", "Stormy Garden", "Pearl Ridge", "Starless Descent", "Sunken Lagoon",
    "Turbulent Halls", "Starless Cradle", "Glacial Chant", "Phantom Tomb", "Cavernous Grotto",
    "Distant Lair", "Restless Nautilus", "Shallow Column", "Distant Fathom", "Bitter Vortex",
    "Misty Palace", "Weeping Veil", "Shallow Crypt", "Molten Bloom", "Midnight Descent",
    "Cresting Pulse", "Somber Surge", "Shallow Void", "Crystal Breath", "Fathomless Maelstrom",
    "Serene Trench", "Yawning Surge", "Bottomless Throne", "Primal Breath", "Nautical Shoals",
    "Nautical Temple", "Midnight Cathedral", "Shallow Chant", "Echoing Mist", "Hidden Shoals",
    "Echoing Cavern", "Shallow Lagoon", "Vast Song", "Pearl Bloom", "Midnight Cradle",
    "Wandering Slumber", "Echoing Column", "Sapphire Strait", "Buried Grotto", "Distant Veil",
    "Ancient Undertow", "Turbulent Drift", "Deep Cathedral", "Sapphire Undertow", "Buried Maelstrom",
    "Echoing Echo", "Oceanic Void", "Tidal Lair", "Secret Sound", "Boundless Crypt",
    "Turbulent Lagoon", "Shallow Basin", "Emerald Throne", "Windless Palace", "Echoing Sanctuary",
    "Nocturnal Strait", "Hollow Bell", "Echoing Current", "Buried Nautilus", "Windless Temple",
    "Wandering Fathom", "Yawning Nadir", "Drowned Hymn", "Nautical Cradle", "Serene Ridge",
    "Starless Lullaby", "Murky Whirlpool", "Vast Grotto", "Crystal Vortex", "Twilight Swell",
    "Endless Strait", "Oceanic Whisper", "Murky Swell", "Phantom Passage", "Yawning Cavern",
    "Primal Pulse", "Fathomless Sound", "Bottomless Grotto", "Sapphire Grotto", "Velvet Slumber",
    "Nocturnal Wave", "Molten Gulf", "Whispering Halls", "Phantom Bloom", "Submerged Abyss",
    "Restless Gulf", "Whispering Maelstrom", "Shrouded Nautilus", "Ebbing Wave", "Nautical Pulse",
    "Turbulent Swell", "Cavernous Plume", "Yawning Sanctuary", "Bitter Chamber", "Twilight Passage",
    "Twilight Surge", "Hollow Surge", "Turbulent Basin", "Bitter Echo", "Secret Passage",
    "Liquid Veil", "Shallow Pulse", "Ghostly Drift", "Ancient Pull", "Silent Passage",
    "Whispering Undertow", "Cresting Chamber", "Sapphire Pull", "Twilight Song", "Boundless Void",
    "Dark Trench", "Cold Hymn", "Bottomless Drift", "Velvet Breath", "Windless Abyss",
    "Moonlit Expanse", "Lost Void", "Vast Lagoon", "Ghostly Cathedral", "Serene Sanctuary",
    "Dark Bell", "Moonlit Maelstrom", "Secret Dirge", "Slow Bell", "Drifting Surge",
    "Wandering Current", "Oceanic Whirlpool", "Drifting Trench", "Murky Bell", "Oceanic Breath",
    "Yawning Vigil", "Rippling Strait", "Coral Echo", "Slow Hymn", "Turbulent Bloom",
    "Drowned Lagoon", "Floating Ridge", "Echoing Wave", "Sacred Column", "Molten Lair",
    "Serene Current", "Bottomless Wave", "Glacial Breath", "Glacial Bell", "Wandering Basin",
    "Phantom Depths", "Moonlit Dirge", "Misty Hymn", "Nocturnal Descent", "Velvet Halls",
    "Nautical Strait", "Stormy Nadir", "Lost Column", "Distant Dirge", "Serene Cradle",
    "Shrouded Requiem", "Ebbing Descent", "Tidal Cathedral", "Icy Lair", "Misty Undertow",
    "Frozen Sanctuary", "Gentle Breath", "Shrouded Column", "Echoing Maelstrom", "Slow Chant",
    "Dark Chamber", "Boundless Chamber", "Cold Vortex", "Weeping Undertow", "Ebbing Vortex",
    "Emerald Swell", "Windless Crypt", "Sunken Palace", "Drifting Bell", "Flowing Trench",
    "Restless Lullaby", "Slow Void", "Glacial Strait", "Frozen Plume", "Whispering Vortex",
    "Murky Vortex", "Drowned Drift", "Restless Current", "Somber Slumber", "Oceanic Dirge",
    "Turbulent Pulse", "Twilight Pull", "Shrouded Maelstrom", "Shrouded Lagoon", "Endless Maelstrom",
};
// clang-format on

const WordTraits* findWord (const WordTraits* begin, const WordTraits* end, const std::string& word)
{
    for (auto* t = begin; t != end; ++t)
        if (word == t->word)
            return t;
    // A word without a row is no error: designPreset adds nothing for it, and the preset then
    // rests on the other word and the base values.
    return nullptr;
}

// Rows that ship exactly as they were voiced by hand.
struct FixedRow
{
    // Counted from 1 as in the file names; factoryPresets subtracts one for the array index, so it
    // must lie between 1 and numPresets.
    int number;
    PresetValues values;
};

// Takes amounts in whole units and scales them to the hundredths that PresetValues stores, so a
// mix of 100 becomes 10000. The mode, slope and shape indices and the two rates pass unscaled. The
// arguments are plain ints in the column order of the table, so a swapped pair would compile
// unnoticed.
PresetValues row (int mix, int wavesMode, int wavesRate, int wavesDepth, int wavesFeedback, int wavesSpread,
                  int depth, int resonance, int slope, int lfoShape, int lfoRate, int lfoDepth, int spaceMode,
                  int preDelay, int damp, int tone, int wet)
{
    PresetValues v;
    v.on = 1;
    v.input = 0;
    v.output = 0;
    v.mix = mix * 100;
    v.wavesMode = wavesMode;
    v.wavesRate = wavesRate;
    v.wavesDepth = wavesDepth * 100;
    v.wavesFeedback = wavesFeedback * 100;
    v.wavesSpread = wavesSpread * 100;
    v.depth = depth * 100;
    v.resonance = resonance * 100;
    v.slope = slope;
    v.lfoShape = lfoShape;
    v.lfoRate = lfoRate;
    v.lfoDepth = lfoDepth * 100;
    v.spaceMode = spaceMode;
    v.preDelay = preDelay * 100;
    v.damp = damp * 100;
    v.tone = tone * 100;
    v.wet = wet * 100;
    return v;
}

// Rates in hundredths of a hertz, everything else in whole units.
const std::array<FixedRow, 7>& fixedRows()
{
    // clang-format off
    //                                  mix mode rate wD  fb  sprd dep res slp shp lfoR lfoD spc pre damp tone wet
    static const std::array<FixedRow, 7> rows { {
        { 1,   row (100, 0, 15, 45, 25, 60, 80, 30, 2, 0, 10, 55, 4, 40, 75, -30, 55) },
        { 2,   row (100, 3, 60, 50, 20, 70, 40, 25, 1, 0, 30, 45, 1, 15, 45, 20, 35) },
        { 5,   row (100, 0, 40, 65, 70, 55, 75, 50, 2, 4, 30, 65, 4, 50, 70, -40, 55) },
        { 8,   row (100, 0, 30, 55, 80, 70, 65, 55, 1, 0, 12, 50, 4, 45, 65, -25, 60) },
        { 138, row (100, 0, 11, 72, 60, 46, 91, 23, 2, 4, 14, 31, 5, 40, 34, -60, 57) },
        { 168, row (100, 3, 63, 45, 0, 45, 74, 42, 2, 0, 53, 52, 5, 100, 73, -45, 34) },
        { 250, row (90, 1, 16, 32, 30, 71, 92, 43, 1, 0, 6, 36, 2, 10, 52, -31, 61) },
    } };
    // clang-format on
    return rows;
}

// A small fixed hash and mixer, so the bank never depends on a library's random numbers.
class Variation
{
public:
    // Seeds the sequence from the name and the salt. Salt 0 leaves the plain name hash; the factor
    // is odd, so for one name different salts give different seeds.
    Variation (const std::string& name, std::uint32_t salt)
    {
        std::uint32_t h = 2166136261u; // FNV-1a
        // The cast to unsigned char matters where char is signed: a byte above 127 would otherwise
        // be sign-extended and hash differently from platform to platform. Unsigned overflow wraps
        // by definition.
        for (char c : name)
            h = (h ^ static_cast<unsigned char> (c)) * 16777619u;
        state = h ^ (salt * 0x9E3779B9u);
    }

    // A whole number in [-spread, spread].
    int within (int spread)
    {
        // The remainder runs from 0 to 2 * spread, and subtracting spread centres it: with spread
        // 4 it is 0 to 8 and becomes -4 to 4. spread must not be negative.
        return static_cast<int> (next() % static_cast<std::uint32_t> (2 * spread + 1)) - spread;
    }

private:
    // Steps the state by an odd constant and scrambles a copy of it, so the state itself passes
    // through all 32-bit values before it repeats. Each call uses up one number, which makes the
    // order of calls part of the result.
    std::uint32_t next()
    {
        state += 0x9E3779B9u;
        std::uint32_t z = state;
        z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
        z = (z ^ (z >> 13)) * 0xC2B2AE35u;
        return z ^ (z >> 16);
    }

    std::uint32_t state;
};

// C++ division cuts towards zero, which would round negative scores upwards. This one rounds down:
// -150 / 200 gives 0 with a remainder, and since the signs differ the result is -1. b must not be
// zero.
int floorDiv (int a, int b)
{
    const int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Nearest multiple of step, halves going up.
int snap (int value, int step) { return floorDiv (2 * value + step, 2 * step) * step; }

int clampTo (int value, int lo, int hi) { return std::min (hi, std::max (lo, value)); }

// A value in hundredths, snapped to whole units (or coarser steps) inside [lo, hi] whole units.
int wholeUnits (int hundredths, int lo, int hi, int stepUnits = 1)
{
    // Snaps first and clamps second. The limits passed in this code are multiples of their step,
    // so a clamped value stays on the grid. With 2349 and a step of 5 units, snap gives floorDiv
    // (5198, 1000) * 500 = 2500, which is 25 units.
    return clampTo (snap (hundredths, 100 * stepUnits), 100 * lo, 100 * hi);
}

// A choice index from a score in tenths.
int choiceIndex (int tenths, int last) { return clampTo (snap (tenths, 10) / 10, 0, last); }

// The rate ladder in ten-thousandths of a hertz for motion -7 to 7: a factor of 1.4 per step
// towards the slow end, 1.6 towards the fast end, so calm names stay distinguishable while the
// stormy ones get truly fast.
constexpr int wavesRateSteps[] = { 332,  465,  651,   911,   1276,  1786,  2500, 3500,
                                   5600, 8960, 14336, 22938, 36700, 58720, 93952 };
// Same pattern around the middle entry, which is 0.22 Hz for motion 0. Both ladders need 15
// entries, because rateHundredths adds 7 to a motion from -7 to 7 to get the index.
constexpr int lfoRateSteps[] = { 209,  292,  409,  573,   802,   1122,  1571, 2200,
                                 3520, 5632, 9011, 14418, 23069, 36910, 59056 };

// Scales a ladder step by a percentage and returns hundredths of a hertz within [lo, hi]. Motion 0
// with a nudge of 12 gives 3500 * 112 = 392000 for the waves, and (392000 + 5000) / 10000 = 39, or
// 0.39 Hz.
int rateHundredths (const int* steps, int motion, int percentNudge, int lo, int hi)
{
    // The word tables produce sums from -7 to 6; the clamp keeps the index inside the ladder if
    // new words go further.
    const int base = steps[clampTo (motion, -7, 7) + 7];
    const long long scaled = static_cast<long long> (base) * (100 + percentNudge); // 1e-6 Hz
    // Adding 5000 rounds to the nearest hundredth. With the limits designPreset passes, motion 5
    // and more ends at the upper one even with the lowest nudge: 36700 * 88 comes to 323, above
    // the 299 for the waves.
    return clampTo (static_cast<int> ((scaled + 5000) / 10000), lo, hi);
}

std::size_t documentLength (const PresetValues& v);
} // namespace

// Compares through the table that also drives presetDocument, so equal presets are those with the
// same document. A field left out of the table would be neither compared nor written.
bool PresetValues::operator== (const PresetValues& o) const
{
    for (const auto& a : documentAttributes())
        if (this->*(a.member) != o.*(a.member))
            return false;
    return true;
}

// The order of the rows is the order of the attributes in the document. The format column decides
// the spelling: the on switch and the choices as plain integers, amounts and rates with two
// decimals.
const std::array<DocumentAttribute, 20>& documentAttributes()
{
    using F = ValueFormat;
    using P = PresetValues;
    static const std::array<DocumentAttribute, 20> attributes { {
        { ParameterIDs::on, F::integer, &P::on },
        { ParameterIDs::input, F::hundredths, &P::input },
        { ParameterIDs::mix, F::hundredths, &P::mix },
        { ParameterIDs::output, F::hundredths, &P::output },
        { ParameterIDs::wavesMode, F::integer, &P::wavesMode },
        { ParameterIDs::wavesRate, F::hundredths, &P::wavesRate },
        { ParameterIDs::wavesDepth, F::hundredths, &P::wavesDepth },
        { ParameterIDs::wavesFeedback, F::hundredths, &P::wavesFeedback },
        { ParameterIDs::wavesSpread, F::hundredths, &P::wavesSpread },
        { ParameterIDs::depth, F::hundredths, &P::depth },
        { ParameterIDs::resonance, F::hundredths, &P::resonance },
        { ParameterIDs::slope, F::integer, &P::slope },
        { ParameterIDs::lfoShape, F::integer, &P::lfoShape },
        { ParameterIDs::lfoRate, F::hundredths, &P::lfoRate },
        { ParameterIDs::lfoDepth, F::hundredths, &P::lfoDepth },
        { ParameterIDs::spaceMode, F::integer, &P::spaceMode },
        { ParameterIDs::preDelay, F::hundredths, &P::preDelay },
        { ParameterIDs::damp, F::hundredths, &P::damp },
        { ParameterIDs::tone, F::hundredths, &P::tone },
        { ParameterIDs::wet, F::hundredths, &P::wet },
    } };
    return attributes;
}

const std::array<const char*, numPresets>& presetNames() { return names; }

// Joins a three-digit number and the preset name: 5 and "Bathyra's Lair" give
// 005_Bathyras_Lair.bthy. The number keeps the files apart even if two names were to end up with
// the same letters.
std::string presetFileName (int number, const std::string& name)
{
    char prefix[16];
    std::snprintf (prefix, sizeof (prefix), "%03d_", number);
    std::string result (prefix);
    for (char c : name)
    {
        // Fixed ASCII ranges keep the result independent of the locale, which isalnum would not.
        // Other characters, such as the apostrophe, are dropped.
        const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c == ' ')
            result += '_';
        else if (letterOrDigit)
            result += c;
    }
    return result + ".bthy";
}

// The same name and variation give the same values. "Deep" and "Trench" add up to deep 6, size 2,
// motion -2, glass -2 and haze 2. Depth becomes 6000 + 3000 + 300 + 400 = 9700; a nudge of up to
// 400 either way leaves it above the limit, so it ends at 92 units. The wave rate starts from
// 0.1786 Hz and lands between 0.16 and 0.20 Hz.
PresetValues designPreset (const std::string& name, std::uint32_t variation)
{
    WordTraits sum {};
    const auto add = [&sum] (const WordTraits* t) {
        if (t == nullptr)
            return;
        sum.deep += t->deep;
        sum.size += t->size;
        sum.reach += t->reach;
        sum.motion += t->motion;
        sum.churn += t->churn;
        sum.glass += t->glass;
        sum.haze += t->haze;
        sum.width += t->width;
        sum.hush += t->hush;
    };

    // Splits at the first space. A single word such as "Riptide" counts as the second word and is
    // looked up among the places; the empty first word matches no row. "Hollow" stands in both
    // tables, so its position decides which row applies.
    const auto space = name.find (' ');
    const std::string first = space == std::string::npos ? std::string() : name.substr (0, space);
    const std::string second = space == std::string::npos ? name : name.substr (space + 1);
    const auto* character = findWord (std::begin (characterWords), std::end (characterWords), first);
    const auto* place = findWord (std::begin (placeWords), std::end (placeWords), second);
    add (character);
    add (place);

    // The draws below are taken in statement order, so moving, adding or removing one shifts the
    // nudges of those after it. With no more than one per statement, the order in which a compiler
    // evaluates arguments has no influence. The lfoShape step draws just when neither word has a
    // shape and churn is below 4; -1 and 0 then give a sine and 1 a triangle.
    Variation n (name, variation);
    const int deep = sum.deep, size = sum.size, reach = sum.reach, motion = sum.motion, churn = sum.churn;
    const int glass = sum.glass, haze = sum.haze, width = sum.width, hush = sum.hush;

    PresetValues v;
    v.on = 1;
    v.input = 0;
    v.output = 0;

    // A partly dry blend keeps the gentle, airy presets from swallowing the source.
    v.mix = hush <= 1 ? 10000 : hush == 2 ? 9000 : hush == 3 ? 8500 : 8000;

    // Filter and tone: depth is the strongest cue in a name, glass and haze shade it.
    v.depth = wholeUnits (6000 + 500 * deep - 150 * glass + 200 * haze + n.within (400), 30, 92);
    // For Deep Trench this is 3000 - 1000 - 300 = 1700; a low nudge would lead to 13 units, and
    // the lower limit holds it at 15.
    v.resonance = wholeUnits (3000 + 500 * glass + 250 * churn - 150 * haze + n.within (400), 15, 55);
    // Scores are in tenths of an index. Deep Trench scores 8 + 12 + 4 + 6 = 30, which is index 3
    // before the clamp and 2 after it.
    v.slope = choiceIndex (8 + 2 * deep + 2 * haze - 3 * glass + n.within (4), 2);

    // Waves: deep names tune the resonator low, glassy ones high; churn feeds it back.
    v.wavesMode = choiceIndex (18 - 6 * deep + 5 * glass - 2 * haze + n.within (4), 3);
    v.wavesRate = rateHundredths (wavesRateSteps, motion, n.within (12), 5, 299);
    v.wavesDepth = wholeUnits (5000 + 800 * churn + 200 * deep - 500 * hush + n.within (500), 20, 85);
    // Feedback climbs steeply once the water gets rough.
    const int roughness = churn > 0 ? 200 * churn * churn : 0;
    // Before size and nudge, a churn of 1 gives 1500 + 1000 + 200 = 2700, and a churn of 4 gives
    // 1500 + 4000 + 3200 = 8700, already past the limit of 80 units. A churn of -2 leads below
    // zero and ends at no feedback.
    v.wavesFeedback = wholeUnits (1500 + 1000 * churn + roughness + 200 * size + n.within (600), 0, 80, 5);
    v.wavesSpread = wholeUnits (5600 + 700 * width + 100 * size + n.within (600), 30, 90);

    // Sweep: the place's own movement wins over the character's; otherwise mostly smooth.
    if (place != nullptr && place->shape != noShape)
        v.lfoShape = place->shape;
    else if (character != nullptr && character->shape != noShape)
        v.lfoShape = character->shape;
    else
        v.lfoShape = churn >= 4 ? randomShape : (n.within (1) < 1 ? sineShape : triangleShape);
    v.lfoRate = rateHundredths (lfoRateSteps, motion, n.within (12), 3, 197);
    v.lfoDepth = wholeUnits (4500 + 400 * churn + 150 * motion - 400 * hush + n.within (500), 20, 70);

    // Space: size picks the decay, reach and size push the pre-delay, deep water adds tail.
    v.spaceMode = choiceIndex (20 + 7 * size + 2 * deep + 2 * reach + n.within (4), 5);
    // Both limits are in use: "Shallow Basin" comes to 1500 - 1600 - 1200 = -1300 and gets no
    // pre-delay, while "Echoing Cavern" comes to 1500 + 4000 + 6000 = 11500 and stops at 100.
    v.preDelay = wholeUnits (1500 + 800 * size + 1200 * reach + n.within (700), 0, 100, 5);
    v.damp = wholeUnits (5300 + 150 * deep + 450 * haze - 450 * glass + n.within (500), 30, 80);
    // Centred on zero, so negative values are normal here. Deep Trench comes to -4800 - 1600 -
    // 1200 = -7600 and stops at -60.
    v.tone = wholeUnits (-800 * deep + 800 * glass - 600 * haze + n.within (600), -60, 50);
    v.wet = wholeUnits (4000 + 550 * size + 150 * deep - 300 * hush + n.within (400), 25, 70);
    return v;
}

std::vector<PresetValues> factoryPresets()
{
    std::vector<PresetValues> bank (numPresets);
    std::vector<bool> isFixed (numPresets, false);
    for (const auto& r : fixedRows())
    {
        bank[static_cast<std::size_t> (r.number - 1)] = r.values;
        isFixed[static_cast<std::size_t> (r.number - 1)] = true;
    }

    // Looks at fixed rows wherever they stand and at designed ones before self; later slots hold
    // no design yet. For preset 3 that means 1, 2, 5, 8, 138, 168 and 250.
    const auto clashes = [&] (const PresetValues& candidate, std::size_t self) {
        for (std::size_t j = 0; j < bank.size(); ++j)
            if (j != self && (isFixed[j] || j < self) && bank[j] == candidate)
                return true;
        return false;
    };

    // Each choice depends on the earlier ones, so changing one preset can push a later one to
    // another variation.
    for (std::size_t i = 0; i < bank.size(); ++i)
    {
        if (isFixed[i])
            continue;

        // The documents stay within 348 to 353 bytes, like the hand-voiced ones.
        for (std::uint32_t variation = 0;; ++variation)
        {
            // Variation 0 comes first. The search ends only with a candidate that passes, so the
            // formulas and limits have to leave one within reach for each name.
            const auto candidate = designPreset (names[i], variation);
            // The length varies with the digits: 5.00 takes one byte less than 50.00, 100.00 one
            // more, and a minus sign adds one. The nudges of a new variation move it in this way.
            const auto length = documentLength (candidate);
            if (length >= 348 && length <= 353 && ! clashes (candidate, i))
            {
                bank[i] = candidate;
                break;
            }
        }
    }
    return bank;
}

// Prints the sign apart from the digits, because -5 / 100 is 0 and would lose it: -5 becomes
// "-0.05" and 4375 becomes "43.75".
std::string formatHundredths (int hundredths)
{
    // Widened before the sign change, since the lowest int has no positive counterpart in its own
    // type.
    const long long magnitude = hundredths < 0 ? -static_cast<long long> (hundredths) : hundredths;
    char text[32];
    std::snprintf (text, sizeof (text), "%s%lld.%02lld", hundredths < 0 ? "-" : "", magnitude / 100, magnitude % 100);
    return text;
}

// Writes one self-closing element with the parameters as attributes. The values need no escaping,
// because they consist of digits, a point and a minus sign.
std::string presetDocument (const PresetValues& values)
{
    std::string text = "<?xml version='1.0' encoding='UTF-8'?>";
    text += crlf;
    text += "<";
    text += StateNames::root;
    for (const auto& a : documentAttributes())
    {
        const int value = values.*(a.member);
        text += ' ';
        text += a.name;
        text += "=\"";
        text += a.format == ValueFormat::integer ? std::to_string (value) : formatHundredths (value);
        text += '"';
    }
    text += " />";
    text += crlf;
    return text;
}

namespace
{
std::size_t documentLength (const PresetValues& v) { return presetDocument (v).size(); }

// Escapes quotation marks and backslashes, which is enough for the plain ASCII names in the list;
// control characters would go through as they are.
std::string jsonString (const std::string& s)
{
    std::string out = "\"";
    for (char c : s)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}
} // namespace

// The layout the framework's own JSON writer produces: CR LF, two spaces per level, ": " after
// each key and no line break after the closing bracket.
std::string presetIndexJson()
{
    std::string text = "[";
    text += crlf;
    for (int i = 0; i < numPresets; ++i)
    {
        const std::string name = names[static_cast<std::size_t> (i)];
        text += "  {";
        text += crlf;
        // The index counts from 0 and the file name from 1, so preset 5 has index 4 and a file
        // name that starts with 005.
        text += "    \"index\": " + std::to_string (i) + "," + crlf;
        text += "    \"name\": " + jsonString (name) + "," + crlf;
        text += "    \"filename\": " + jsonString (presetFileName (i + 1, name)) + crlf;
        text += "  }";
        if (i + 1 < numPresets)
            text += ",";
        text += crlf;
    }
    text += "]";
    return text;
}

std::vector<BankFile> factoryBankFiles()
{
    std::vector<BankFile> files;
    files.push_back ({ "presets.json", presetIndexJson() });

    // Fetched once before the loop, since each call designs the whole bank again.
    const auto bank = factoryPresets();
    for (int i = 0; i < numPresets; ++i)
    {
        const auto index = static_cast<std::size_t> (i);
        // Uses the same naming function as the index, so its entries and the files agree.
        files.push_back ({ "presets/" + presetFileName (i + 1, names[index]), presetDocument (bank[index]) });
    }
    return files;
}

// Stops with false at the first failure it sees and leaves the files written before it in place.
// Files of the same name are overwritten; others in the folder stay.
bool writeFactoryBank (const std::string& resourcesDir)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // An existing folder is no error, and passing the error code reports a failed creation there
    // instead of as an exception.
    fs::create_directories (fs::path (resourcesDir) / "presets", error);
    if (error)
        return false;

    for (const auto& file : factoryBankFiles())
    {
        std::ofstream out (fs::path (resourcesDir) / file.relativePath, std::ios::binary | std::ios::trunc);
        out.write (file.contents.data(), static_cast<std::streamsize> (file.contents.size()));
        // Covers a failed open as well, because writing to a stream that did not open leaves its
        // failure flag set.
        if (! out)
            return false;
    }
    return true;
}

} // namespace presetbank
