/*
 * Turns the command line into a RenderOptions and resolves the preset names and parameter values
 * it carries. parseRenderArguments opens no file: it checks syntax and numeric ranges, but keeps
 * the preset name and the --set values as text, because they can only be judged against the preset
 * list and the live parameters. The renderer hands them to findFactoryPreset and
 * applyParameterSetting once those exist. parseNumber is the number reader shared by the parser
 * and both resolvers. Failures travel back as message text, empty on success, so printing and exit
 * codes stay with the caller.
 */
#include "RenderOptions.h"
#include "state/Utf8.h"
#include "state/Parameters.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Lets std::strtod read as far as it can and then insists that it reached the end of the text,
// which is what separates a number from text that merely starts with one.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    // The string needs a name of its own: end points into its buffer and is compared with it
    // below, so a temporary would leave the pointer dangling.
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);
    // "12abc" stops at the "a" and is refused here. "inf" and "nan" are read to the end by strtod,
    // and "1e999" overflows to infinity, so the finite test is what turns those away. Callers can
    // therefore compare and round the result without thinking of NaN.
    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// The defaults and limits in this text are typed by hand. They repeat the initialisers in
// RenderOptions and the range checks in parseRenderArguments, so a change to either has to be made
// here too.
juce::String renderUsage()
{
    return "Usage: bathyra-render [INPUT] -o OUTPUT.wav [options]\n"
           "\n"
           "Runs an audio file through the Bathyra effect at the file's own sample rate and\n"
           "channel count (mono or stereo) and writes the result as a WAV file.\n"
           "INPUT is a WAV or AIFF file, recognised by its content whatever its name.\n"
           "Without INPUT, a built-in 6-second stereo test phrase at 48 kHz is rendered\n"
           "(synthesised by the tool: a plucked chord sequence over a soft kick and hi-hat\n"
           "pattern).\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE    the WAV file to write (required for a render)\n"
           "  --preset NAME|NUMBER start from a factory preset, by number (5), display name\n"
           "                       (\"005 - Bathyra's Lair\") or name (\"Bathyra's Lair\")\n"
           "  --preset-file FILE   start from a user preset file (.bthy), applied after --preset\n"
           "  --set ID=VALUE       set a parameter in its own units, as typed into the plug-in:\n"
           "                       --set depth=90, --set \"input=6 dB\", --set \"mix=50 %\",\n"
           "                       --set spaceMode=4 or --set spaceMode=Deep (repeatable); a\n"
           "                       value outside the parameter's range is refused; applied after\n"
           "                       the presets, whatever the argument order\n"
           "  --state FILE         start from a plug-in state block (as a host saves it, or as\n"
           "                       --save-state writes it), applied before --preset and --set\n"
           "  --save-state FILE    write the plug-in state block the render starts from,\n"
           "                       once the render has succeeded (without -o, only the state)\n"
           "  --midi FILE.mid      play a standard MIDI file into the render: all tracks merged,\n"
           "                       timed by its tempo map; controller messages drive the\n"
           "                       parameters mapped with --map, as MIDI learn does in a host\n"
           "  --map CC:CH=ID       map controller CC (0 to 127) on channel CH (1 to 16) to a\n"
           "                       parameter, e.g. --map 74:1=depth (repeatable; added to the\n"
           "                       mappings of --state, replacing any for the same controller\n"
           "                       or parameter; saved by --save-state)\n"
           "  --list-presets       print the factory presets, one per line, and exit\n"
           "  --block N            host block size in samples, 1 to 65536 (default 512)\n"
           "  --tail SECONDS       render this much reverb tail after the input ends (default 0)\n"
           "  --bits 16|24|32      output sample format: 16/24-bit PCM or 32-bit float (default 32)\n"
           "  --dither tpdf|none   16/24-bit output: triangular dither of one step, then\n"
           "                       rounding to the nearest step (tpdf, the default), or\n"
           "                       rounding alone (none)\n"
           "  --seed N             seeds the Random LFO shape and the dither (default 1): the\n"
           "                       same command and seed give the same bytes\n"
           "  -h, --help           show this text\n"
           "\n"
           "Parameters: on input mix output wavesMode wavesRate wavesDepth wavesFeedback\n"
           "wavesSpread depth resonance slope lfoShape lfoRate lfoDepth spaceMode preDelay\n"
           "damp tone wet\n"
           "\n"
           "Exit status: 0 on success (warnings, such as clipped samples or an input cut\n"
           "short, go to standard error), 1 when the render fails, 2 for a bad command line.\n"
           "The outputs are written to temporary files and replace the old files only when\n"
           "complete; an interrupted or failed render leaves them as they were.\n";
}

// Walks the arguments once, left to right, and stops at the first error. --set and --map
// accumulate; a repeated --preset, --preset-file, --state, --save-state, --midi or input file is
// refused; for -o, --block, --tail, --bits, --dither and --seed the last one given wins. --help
// does not end the walk, so "--help --block 0" still reports the bad block size.
ParsedArguments parseRenderArguments (const juce::StringArray& arguments)
{
    ParsedArguments result;
    auto& options = result.options;
    bool haveOutput = false;

    // Returns a copy of the result with the error filled in. The options in it hold whatever was
    // read before the failure, so a caller has to look at the error first.
    auto fail = [&result] (const juce::String& message) {
        result.error = message;
        return result;
    };

    // The framework's string functions run past the end of malformed UTF-8 (argv is raw bytes).
    for (int i = 0; i < arguments.size(); ++i)
        if (const auto* raw = arguments[i].toRawUTF8(); ! isStrictUtf8 (raw, std::strlen (raw)))
            return fail ("argument " + juce::String (i + 1) + " is not valid UTF-8 text");

    for (int i = 0; i < arguments.size(); ++i)
    {
        // Refers to the array element rather than to the index, so messages still name the option
        // after needValue has moved i on to its value.
        const auto& arg = arguments[i];

        // Takes the next argument whatever it looks like, which is how "--seed -5" works; it also
        // means "-o --help" names a file "--help". Advancing i here keeps the loop from reading
        // the value again as an option or input file. When nothing follows, value stays empty.
        auto needValue = [&] (juce::String& value) {
            if (i + 1 >= arguments.size())
                return false;
            value = arguments[++i];
            return true;
        };

        juce::String value;

        if (arg == "-h" || arg == "--help")
        {
            options.showHelp = true;
        }
        else if (arg == "-o" || arg == "--output")
        {
            if (! needValue (value) || value.isEmpty())
                return fail (arg + " needs a file name");
            // getChildFile resolves a relative name against the working directory and takes an
            // absolute path as it is.
            options.outputFile = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            haveOutput = true;
        }
        else if (arg == "--set")
        {
            if (! needValue (value))
                return fail ("--set needs ID=VALUE");
            // Splits at the first "=", so a value may contain further ones. Without any "=" this
            // call returns the whole text, hence the separate contains test below. An empty value,
            // as in "depth=", passes here and is left to applyParameterSetting.
            const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
            if (! value.contains ("=") || id.isEmpty())
                return fail ("--set needs ID=VALUE, got '" + value + "'");
            // Kept in command-line order: when a parameter is set twice, the later setting is
            // applied last and wins.
            options.settings.push_back ({ id, value.fromFirstOccurrenceOf ("=", false, false).trim() });
        }
        else if (arg == "--preset")
        {
            if (! needValue (value) || value.trim().isEmpty())
                return fail ("--preset needs a preset number or name");
            // A non-empty string doubles as the "already given" mark, which works because a blank
            // name was refused just above.
            if (options.preset.isNotEmpty())
                return fail ("--preset given more than once");
            options.preset = value.trim();
        }
        else if (arg == "--preset-file")
        {
            if (! needValue (value) || value.isEmpty())
                return fail ("--preset-file needs a file name");
            if (options.presetFile)
                return fail ("--preset-file given more than once");
            options.presetFile = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (arg == "--state" || arg == "--save-state" || arg == "--midi")
        {
            if (! needValue (value) || value.isEmpty())
                return fail (arg + " needs a file name");
            // Binds to the field of the option at hand, so one repeat check and one assignment
            // serve three options.
            auto& target = arg == "--state" ? options.stateFile : arg == "--midi" ? options.midiFile : options.saveStateFile;
            if (target)
                return fail (arg + " given more than once");
            target = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (arg == "--map")
        {
            if (! needValue (value))
                return fail ("--map needs CC:CHANNEL=PARAMETER");
            // "74:1=depth" splits into "74:1" and "depth", then into controller 74 and channel 1.
            // Missing separators yield the whole text or an empty one, which the combined test
            // below catches; it also has to test both optionals before it dereferences them.
            const auto numbers = value.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto id = value.fromFirstOccurrenceOf ("=", false, false).trim();
            const auto cc = parseNumber (numbers.upToFirstOccurrenceOf (":", false, false));
            const auto channel = parseNumber (numbers.fromFirstOccurrenceOf (":", false, false));
            if (! value.contains ("=") || ! numbers.contains (":") || id.isEmpty() || ! cc || ! channel
                || *cc != std::floor (*cc) || *channel != std::floor (*channel))
                return fail ("--map needs CC:CHANNEL=PARAMETER, e.g. 74:1=depth, got '" + value + "'");
            if (*cc < 0 || *cc > 127)
                return fail ("--map controller must be 0 to 127, got '" + value + "'");
            if (*channel < 1 || *channel > 16)
                return fail ("--map channel must be 1 to 16, got '" + value + "'");
            // The ID is checked here, with letter case significant, because addControllerMappings
            // writes it into the state as plain text without looking it up.
            if (std::none_of (allParameterIds.begin(), allParameterIds.end(), [&id] (const char* known) { return id == known; }))
                return fail ("unknown parameter '" + id + "' in --map");
            // Mappings that clash with each other are kept as given; addControllerMappings settles
            // them in this order.
            options.controllerMappings.push_back ({ (int) *cc, (int) *channel, id });
        }
        else if (arg == "--list-presets")
        {
            options.listPresets = true;
        }
        else if (arg == "--block")
        {
            if (! needValue (value))
                return fail ("--block needs a number of samples");
            const auto n = parseNumber (value);
            // The range is tested on the double before the cast, since converting a double too
            // large for int is undefined. "1e3" passes as 1000, while "2.5" fails the floor
            // comparison.
            if (! n || *n != std::floor (*n) || *n < 1 || *n > 65536)
                return fail ("--block must be a whole number from 1 to 65536, got '" + value + "'");
            options.blockSize = (int) *n;
        }
        else if (arg == "--tail")
        {
            if (! needValue (value))
                return fail ("--tail needs a number of seconds");
            const auto seconds = parseNumber (value);
            if (! seconds || *seconds < 0 || *seconds > 3600)
                return fail ("--tail must be a number of seconds from 0 to 3600, got '" + value + "'");
            options.tailSeconds = *seconds;
        }
        else if (arg == "--bits")
        {
            if (! needValue (value))
                return fail ("--bits needs 16, 24 or 32");
            // Compared as text, so "24.0" or " 16" is refused and the conversion below can meet
            // only these three spellings.
            if (value != "16" && value != "24" && value != "32")
                return fail ("--bits must be 16, 24 or 32, got '" + value + "'");
            options.bitsPerSample = value.getIntValue();
        }
        else if (arg == "--dither")
        {
            // The value is empty when the argument is missing or blank, and the message then
            // leaves out the "got" part.
            if (! needValue (value) || (value != "tpdf" && value != "none"))
                return fail ("--dither must be tpdf or none" + (value.isEmpty() ? juce::String() : ", got '" + value + "'"));
            options.tpdfDither = value == "tpdf";
        }
        else if (arg == "--seed")
        {
            if (! needValue (value))
                return fail ("--seed needs a whole number");
            const auto text = value.trim().toStdString();
            char* end = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so a value left
            // from an earlier call would look like a range error.
            errno = 0;
            const auto seed = std::strtoll (text.c_str(), &end, 10);
            // The empty test is needed on its own: with no text, end equals both the start and the
            // end of the string, and the seed would pass as 0. Negative seeds are accepted.
            if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE)
                return fail ("--seed must be a whole number, got '" + value + "'");
            options.seed = (juce::int64) seed;
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
        {
            // A lone "-" does not come here; the length test sends it on to be taken as an input
            // file name.
            return fail ("unknown option '" + arg + "' (see --help)");
        }
        else
        {
            if (options.inputFile)
                return fail ("more than one input file given ('" + arg + "')");
            options.inputFile = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
        }
    }

    // --save-state alone is enough, since render can write just the state. Help and the preset
    // list need no output at all.
    if (! options.showHelp && ! options.listPresets && ! haveOutput && ! options.saveStateFile)
        return fail ("no output file given (use -o OUTPUT.wav)");

    return result;
}

// Tries the number, then the full display name, then the part after " - ". A display name anywhere
// in the list thus goes before a short name, and among equal names the first entry wins.
int findFactoryPreset (const std::vector<PresetEntry>& presets, const juce::String& numberOrName)
{
    const auto text = numberOrName.trim();
    const int count = (int) presets.size();

    // Text made of digits alone is settled here: "005" gives index 4, while "0" or a number beyond
    // the list gives -1 without a search by name. The comparison is made on the double, so a very
    // long digit string cannot overflow before the cast.
    if (const auto number = parseNumber (text); number && text.containsOnly ("0123456789"))
        return *number >= 1 && *number <= count ? (int) *number - 1 : -1;

    for (int i = 0; i < count; ++i)
        if (presets[(size_t) i].displayName.equalsIgnoreCase (text))
            return i;

    for (int i = 0; i < count; ++i)
        if (presets[(size_t) i].displayName.fromFirstOccurrenceOf (" - ", false, false).equalsIgnoreCase (text))
            return i;

    return -1;
}

// The parameter's class decides how the text is read; each branch leaves a value in the
// parameter's own units, which the last step normalises. On an error this parameter is left
// untouched, but settings applied by earlier calls stay.
juce::String applyParameterSetting (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID,
                                    const juce::String& valueText)
{
    // IDs from --set meet their first check here, as the parser stores them unverified.
    auto* parameter = parameters.getParameter (parameterID);
    if (parameter == nullptr)
        return "unknown parameter '" + parameterID + "'";

    float value = 0.0f;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        // Names go before indices, so a choice whose name is itself a number is found by that
        // name. Letter case is ignored.
        const int byName = choice->choices.indexOf (valueText, true);
        if (byName >= 0)
            value = (float) byName;
        else if (const auto index = parseNumber (valueText); index && *index == std::floor (*index)
                                                             && *index >= 0 && *index < choice->choices.size())
            value = (float) *index;
        else
            return "'" + valueText + "' is not a choice of " + parameterID + " (" + choice->choices.joinIntoString (", ")
                   + ", or 0 to " + juce::String (choice->choices.size() - 1) + ")";
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
    {
        const auto word = valueText.trim().toLowerCase();
        if (word == "1" || word == "on" || word == "true")
            value = 1.0f;
        else if (word == "0" || word == "off" || word == "false")
            value = 0.0f;
        else
            return "'" + valueText + "' is not a value of " + parameterID + " (use on/off or 1/0)";
    }
    else
    {
        // The unit the plug-in shows with the value, which may be typed after the number.
        const auto shownValue = parameter->getText (0.5f, 0);
        // Takes what follows the last space: "45.0 dB" gives "dB", and a text without a space
        // means that no unit is known and none is stripped.
        const auto unit = shownValue.containsChar (' ') ? shownValue.fromLastOccurrenceOf (" ", false, false) : juce::String();
        auto number = valueText.trim();
        // "6 dB" and "6dB" both come down to "6"; the trim removes the space left in the first.
        if (unit.isNotEmpty() && number.endsWithIgnoreCase (unit))
            number = number.dropLastCharacters (unit.length()).trimEnd();

        const auto range = parameter->getNormalisableRange();
        // "-inf" is accepted for dB parameters only and stands for the bottom of the range.
        // parseNumber would refuse it as not finite.
        const auto parsed = unit == "dB" && number.equalsIgnoreCase ("-inf") ? std::optional<double> (range.start)
                                                                              : parseNumber (number);
        if (! parsed)
            return "'" + valueText + "' is not a number (for " + parameterID + (unit.isNotEmpty() ? ", in " + unit : "") + ")";

        // Prints 20.000 as "20" and 0.500 as "0.5". Zeros go before the dot, so 100.000 stops at
        // "100." and loses only the dot.
        auto shortest = [] (float v) {
            auto text = juce::String ((double) v, 3);
            return text.containsChar ('.') ? text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".") : text;
        };
        // Checked here because convertTo0to1 would pull the value to the nearest legal one without
        // a word.
        if (*parsed < range.start || *parsed > range.end)
            return parameterID + "=" + valueText + " is outside the range of " + parameterID + " (" + shortest (range.start)
                   + " to " + shortest (range.end) + (unit.isNotEmpty() ? " " + unit : "") + ")";
        value = (float) *parsed;
    }

    // The host-facing value runs from 0 to 1: index 2 of five choices, a range of 0 to 4, becomes
    // 0.5.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    return {};
}
