// Side-by-side cost of Bathyra and peer reverbs, measured in one process and one run.
//
// A plain host: it loads the built Bathyra VST3 bundle through the framework's VST3 hosting and the
// peers through its LV2 hosting, feeds every plug-in the same stereo noise at default settings, and
// runs them in alternating rounds on the calling thread (pin the process to one core with taskset).
// Each block's thread CPU time is taken; a round's cost is its median block scaled to one second of
// audio, and the figure printed is the median over the rounds. Where the kernel gives this process
// a hardware instruction counter, instructions per second of audio and their ratio are printed too
// ("n/a" otherwise; callgrind gives steady instruction counts instead, see the README).
//
//   bathyra_compare [--rate HZ] [--block N] [--channels 1|2] [--seconds S] [--rounds R]
//                   [--vst3 [NAME=]BUNDLE]... [--peer NAME=URI]... [--no-peers] [--only NAME]

#include <juce_audio_processors/juce_audio_processors.h>

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
struct Options
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    int channels = 2;
    double seconds = 10.0;
    int rounds = 5;
    std::vector<std::pair<std::string, std::string>> vst3; // name, bundle
    std::vector<std::pair<std::string, std::string>> peers; // name, LV2 URI
    std::string only;
};

const std::pair<const char*, const char*> defaultPeers[] = {
    { "Dragonfly Plate", "urn:dragonfly:plate" },
    { "Calf Reverb", "http://calf.sourceforge.net/plugins/Reverb" },
};

[[noreturn]] void usage (const char* problem)
{
    std::fprintf (stderr,
                  "bathyra_compare: %s\n"
                  "usage: bathyra_compare [--rate HZ] [--block N] [--channels 1|2] [--seconds S] [--rounds R]\n"
                  "                       [--vst3 [NAME=]BUNDLE]... [--peer NAME=URI]... [--no-peers] [--only NAME]\n",
                  problem);
    std::exit (2);
}

std::pair<std::string, std::string> namedValue (const std::string& text, const std::string& defaultName)
{
    const auto eq = text.find ('=');
    if (eq == std::string::npos || text.rfind ("urn:", 0) == 0 || text.find ("://") < eq)
        return { defaultName, text };
    return { text.substr (0, eq), text.substr (eq + 1) };
}

Options parse (int argc, char** argv)
{
    Options o;
    bool peersGiven = false, noPeers = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
                usage (("missing value after " + a).c_str());
            return argv[++i];
        };
        auto number = [&] (double low, double high)
        {
            const auto text = value();
            char* end = nullptr;
            const double v = std::strtod (text.c_str(), &end);
            if (end == text.c_str() || *end != '\0' || ! (v >= low && v <= high))
                usage ((a + " wants a number from " + std::to_string (low) + " to " + std::to_string (high)).c_str());
            return v;
        };

        if (a == "--rate")
            o.sampleRate = number (8000.0, 384000.0);
        else if (a == "--block")
            o.blockSize = (int) number (1.0, 16384.0);
        else if (a == "--channels")
            o.channels = (int) number (1.0, 2.0);
        else if (a == "--seconds")
            o.seconds = number (0.01, 3600.0);
        else if (a == "--rounds")
            o.rounds = (int) number (1.0, 1000.0);
        else if (a == "--vst3")
            o.vst3.push_back (namedValue (value(), "Bathyra"));
        else if (a == "--peer")
        {
            o.peers.push_back (namedValue (value(), ""));
            if (o.peers.back().first.empty())
                o.peers.back().first = o.peers.back().second;
            peersGiven = true;
        }
        else if (a == "--no-peers")
            noPeers = true;
        else if (a == "--only")
            o.only = value();
        else if (a == "--help" || a == "-h")
            usage ("side-by-side CPU cost of Bathyra and peer plug-ins");
        else
            usage (("unknown option " + a).c_str());
    }

    // The bundle this build made (<bundle>/Contents/<architecture>/<module>) runs first, unless a
    // bundle given without a name (or named Bathyra) takes its place.
    const bool replaced = std::any_of (o.vst3.begin(), o.vst3.end(), [] (const auto& v) { return v.first == "Bathyra"; });
    if (! replaced)
        o.vst3.emplace (o.vst3.begin(), "Bathyra", juce::File (BATHYRA_VST3_MODULE_FILE)
                                            .getParentDirectory()
                                            .getParentDirectory()
                                            .getParentDirectory()
                                            .getFullPathName()
                                            .toStdString());
    if (! peersGiven && ! noPeers)
        for (const auto& [name, uri] : defaultPeers)
            o.peers.emplace_back (name, uri);
    if (noPeers)
        o.peers.clear();
    return o;
}

double threadSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Instructions retired by this thread in user mode, where the kernel offers the counter. */
class InstructionCounter
{
public:
    InstructionCounter()
    {
        perf_event_attr attr {};
        attr.size = sizeof (attr);
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd = (int) syscall (SYS_perf_event_open, &attr, 0, -1, -1, 0);
    }

    ~InstructionCounter()
    {
        if (fd >= 0)
            close (fd);
    }

    InstructionCounter (const InstructionCounter&) = delete;
    InstructionCounter& operator= (const InstructionCounter&) = delete;

    bool available() const noexcept { return fd >= 0; }

    std::optional<double> read() const noexcept
    {
        long long count = 0;
        if (fd < 0 || ::read (fd, &count, sizeof (count)) != (ssize_t) sizeof (count))
            return std::nullopt;
        return (double) count;
    }

private:
    int fd = -1;
};

struct Contender
{
    std::string name, kind;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> buffer;
    std::vector<double> roundCost;         // CPU seconds per audio second, one per round
    std::vector<double> roundInstructions; // instructions per audio second, one per round
    double outputRms = 0.0;
};

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& fileOrUri,
                                                 const Options& o, std::string& problem)
{
    if (! format.fileMightContainThisPluginType (fileOrUri))
    {
        problem = "not a " + format.getName().toStdString() + " plug-in";
        return nullptr;
    }
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, fileOrUri);
    if (found.isEmpty())
    {
        problem = "not installed";
        return nullptr;
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], o.sampleRate, o.blockSize, error);
    if (instance == nullptr)
    {
        problem = "failed to load: " + error.toStdString();
        return nullptr;
    }

    const auto set = o.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! instance->setBusesLayout (layout))
    {
        problem = std::string ("does not take a ") + (o.channels == 1 ? "mono" : "stereo") + " layout";
        return nullptr;
    }
    instance->setRateAndBufferSizeDetails (o.sampleRate, o.blockSize);
    instance->prepareToPlay (o.sampleRate, o.blockSize);
    return instance;
}

/** Uniform noise of half full scale, the same for every plug-in. */
juce::AudioBuffer<float> makeInput (const Options& o, int numBlocks)
{
    juce::AudioBuffer<float> input (o.channels, numBlocks * o.blockSize);
    juce::Random random (15);
    for (int ch = 0; ch < o.channels; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);
    return input;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Kept out of line under one name, so that callgrind can count exactly this:
// valgrind --tool=callgrind --toggle-collect='*processMeasuredBlock*' ...
__attribute__ ((noinline)) void processMeasuredBlock (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer,
                                                     juce::MidiBuffer& midi)
{
    plugin.processBlock (buffer, midi);
}

/** One round: every block of the input through the plug-in, each block's thread CPU time taken. */
void runRound (Contender& c, const juce::AudioBuffer<float>& input, const Options& o, const InstructionCounter& counter,
               bool measured)
{
    const int numBlocks = input.getNumSamples() / o.blockSize;
    std::vector<double> blockSeconds;
    blockSeconds.reserve ((size_t) numBlocks);
    juce::MidiBuffer midi;
    double sumSquares = 0.0;

    const auto instructionsBefore = counter.read();
    for (int b = 0; b < numBlocks; ++b)
    {
        for (int ch = 0; ch < c.buffer.getNumChannels(); ++ch)
            c.buffer.copyFrom (ch, 0, input, std::min (ch, o.channels - 1), b * o.blockSize, o.blockSize);
        midi.clear();

        const double start = threadSeconds();
        processMeasuredBlock (*c.instance, c.buffer, midi);
        blockSeconds.push_back (threadSeconds() - start);

        if (b == numBlocks - 1)
            for (int ch = 0; ch < o.channels; ++ch)
                for (int i = 0; i < o.blockSize; ++i)
                    sumSquares += (double) c.buffer.getSample (ch, i) * c.buffer.getSample (ch, i);
    }
    const auto instructionsAfter = counter.read();

    if (! measured)
        return;
    const double blocksPerSecond = o.sampleRate / o.blockSize;
    c.roundCost.push_back (median (blockSeconds) * blocksPerSecond);
    if (instructionsBefore && instructionsAfter)
        c.roundInstructions.push_back ((*instructionsAfter - *instructionsBefore) / (numBlocks / blocksPerSecond));
    c.outputRms = std::sqrt (sumSquares / (o.channels * o.blockSize));
}

std::string format (const char* pattern, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}
} // namespace

int main (int argc, char** argv)
{
    const Options o = parse (argc, argv);
    // Nothing here opens a window; without a display no plug-in tries to reach one.
    unsetenv ("DISPLAY");
    juce::ScopedJuceInitialiser_GUI framework;

    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    std::vector<Contender> contenders;

    auto add = [&] (juce::AudioPluginFormat& fmt, const std::string& name, const std::string& what)
    {
        if (! o.only.empty() && o.only != name)
            return;
        std::string problem;
        auto instance = load (fmt, juce::String (what), o, problem);
        if (instance == nullptr)
        {
            std::printf ("skipped %s (%s): %s\n", name.c_str(), what.c_str(), problem.c_str());
            return;
        }
        Contender c;
        c.name = name;
        c.kind = fmt.getName().toStdString();
        const int bufferChannels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        c.buffer.setSize (std::max (bufferChannels, o.channels), o.blockSize);
        c.instance = std::move (instance);
        contenders.push_back (std::move (c));
    };

    for (const auto& [name, bundle] : o.vst3)
        add (vst3, name, juce::File::getCurrentWorkingDirectory().getChildFile (bundle).getFullPathName().toStdString());
    for (const auto& [name, uri] : o.peers)
        add (lv2, name, uri);

    if (contenders.empty())
    {
        std::printf ("nothing to measure\n");
        return 1;
    }

    const int numBlocks = std::max (1, (int) std::lround (o.seconds * o.sampleRate / o.blockSize));
    const auto input = makeInput (o, numBlocks);
    const InstructionCounter counter;
    const double audioSeconds = numBlocks * o.blockSize / o.sampleRate;

    std::printf ("%s %.0f Hz, blocks of %d, %.2f s of noise per round, %d rounds, alternating; thread CPU time\n",
                 o.channels == 1 ? "mono" : "stereo", o.sampleRate, o.blockSize, audioSeconds, o.rounds);

    // A warm-up round (caches, lazily built tables, first-block work), then the measured rounds.
    // Each round starts with a different plug-in, so that none always runs after the same neighbour.
    for (int round = 0; round <= o.rounds; ++round)
        for (size_t k = 0; k < contenders.size(); ++k)
            runRound (contenders[(k + (size_t) round) % contenders.size()], input, o, counter, round > 0);

    std::printf ("\n%-22s %-6s %10s %10s %10s %9s %16s %11s\n", "plug-in", "format", "ms/audio s", "min", "max",
                 "RT factor", "instr./audio s", "output RMS");
    for (const auto& c : contenders)
    {
        const double cost = median (c.roundCost);
        const auto [low, high] = std::minmax_element (c.roundCost.begin(), c.roundCost.end());
        const std::string instructions = c.roundInstructions.empty() ? "n/a" : format ("%.4g", median (c.roundInstructions));
        std::printf ("%-22s %-6s %10.3f %10.3f %10.3f %8.1fx %16s %11.4f\n", c.name.c_str(), c.kind.c_str(), 1.0e3 * cost,
                     1.0e3 * *low, 1.0e3 * *high, cost > 0.0 ? 1.0 / cost : 0.0, instructions.c_str(), c.outputRms);
    }

    if (contenders.size() > 1)
    {
        const auto& first = contenders.front();
        std::printf ("\nratios, %s over each other plug-in (above 1: %s costs more)\n", first.name.c_str(), first.name.c_str());
        for (size_t k = 1; k < contenders.size(); ++k)
        {
            const auto& other = contenders[k];
            const double timeRatio = median (first.roundCost) / median (other.roundCost);
            const std::string instructionRatio =
                first.roundInstructions.empty() || other.roundInstructions.empty()
                    ? "n/a (no hardware instruction counter here)"
                    : format ("%.3f", median (first.roundInstructions) / median (other.roundInstructions));
            std::printf ("  %-20s CPU time %.3f, instructions %s\n", other.name.c_str(), timeRatio, instructionRatio.c_str());
        }
    }

    for (auto& c : contenders)
        c.instance->releaseResources();
    contenders.clear();
    return 0;
}
