#pragma once

// The factory preset bank: the names in list order, the word-driven value design and the exact
// text of presets.json and of every preset document. Plain C++17 so that the generator, the
// tests and any platform produce the same bytes.

#include "dsp/ParameterDefaults.h"
#include "state/ParameterIds.h"
#include "state/StateNames.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace presetbank
{
inline constexpr int numPresets = 250;

// Choice and switch parameters hold their index; every other value is held in hundredths of its
// unit (dB, %, Hz, ms), so no floating-point conversion ever reaches the written text.
// A default in hundredths of its unit, rounded to the nearest.
constexpr int hundredthsOf (float value) { return (int) (value * 100.0f + (value < 0.0f ? -0.5f : 0.5f)); }

struct PresetValues
{
    int on = ParameterDefaults::on ? 1 : 0;
    int input = hundredthsOf (ParameterDefaults::input);
    int mix = hundredthsOf (ParameterDefaults::mix);
    int output = hundredthsOf (ParameterDefaults::output);
    int wavesMode = ParameterDefaults::wavesMode;
    int wavesRate = hundredthsOf (ParameterDefaults::wavesRate);
    int wavesDepth = hundredthsOf (ParameterDefaults::wavesDepth);
    int wavesFeedback = hundredthsOf (ParameterDefaults::wavesFeedback);
    int wavesSpread = hundredthsOf (ParameterDefaults::wavesSpread);
    int depth = hundredthsOf (ParameterDefaults::depth);
    int resonance = hundredthsOf (ParameterDefaults::resonance);
    int slope = ParameterDefaults::slope;
    int lfoShape = ParameterDefaults::lfoShape;
    int lfoRate = hundredthsOf (ParameterDefaults::lfoRate);
    int lfoDepth = hundredthsOf (ParameterDefaults::lfoDepth);
    int spaceMode = ParameterDefaults::spaceMode;
    int preDelay = hundredthsOf (ParameterDefaults::preDelay);
    int damp = hundredthsOf (ParameterDefaults::damp);
    int tone = hundredthsOf (ParameterDefaults::tone);
    int wet = hundredthsOf (ParameterDefaults::wet);

    bool operator== (const PresetValues& other) const;
    bool operator!= (const PresetValues& other) const { return ! (*this == other); }
};

enum class ValueFormat
{
    integer,   // written as a plain integer: "1", "3"
    hundredths // written with two decimals: "0.15", "-30.00"
};

struct DocumentAttribute
{
    const char* name;
    ValueFormat format;
    int PresetValues::*member;
};

// The twenty attributes of a preset document, in document order.
const std::array<DocumentAttribute, 20>& documentAttributes();

// The preset names in list order; number n (1-based) is element n - 1.
const std::array<const char*, numPresets>& presetNames();

// "005_Bathyras_Lair.bthy" for number 5, "Bathyra's Lair".
std::string presetFileName (int number, const std::string& name);

// The values derived from the words of a name. Different variation numbers give different
// deterministic nudges of the same design; the bank takes the first one that differs from every
// other preset and keeps the document within 348 to 353 bytes.
PresetValues designPreset (const std::string& name, std::uint32_t variation);

// All 250 presets in list order: the rows that are fixed verbatim plus the designed ones.
std::vector<PresetValues> factoryPresets();

// "-30.00" for -3000, "0.15" for 15.
std::string formatHundredths (int hundredths);

std::string presetDocument (const PresetValues& values);
std::string presetIndexJson();

struct BankFile
{
    std::string relativePath; // "presets.json" or "presets/001_Abyssal_Drift.bthy"
    std::string contents;
};

// presets.json first, then the 250 documents in list order.
std::vector<BankFile> factoryBankFiles();

// Writes every bank file below resourcesDir (creating its presets/ folder). Returns false if any
// file could not be written.
bool writeFactoryBank (const std::string& resourcesDir);

} // namespace presetbank
