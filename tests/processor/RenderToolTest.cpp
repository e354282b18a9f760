// Runs the built bathyra-render executable the way a user does.
#include "state/FactoryPresets.h"
#include "support/CraftedXml.h"
#include "support/ProcessorHarness.h"
#include "support/ProgramRun.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Puts the executable's path in front of the arguments and hands the list to runProgram. The
// arguments are juce::String text, so a test that needs raw bytes, a file size limit or a signal
// uses spawnRender instead.
ProgramRun runRender (const juce::StringArray& arguments)
{
    juce::StringArray command { BATHYRA_RENDER_PATH };
    command.addArray (arguments);
    return runProgram (command);
}

// The format takes over the released stream: the reader owns it on success, and the final true has
// the format delete it when the data is not a WAV. The result is then null, so callers check it
// before use.
std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

// Writes the test's samples at the given rate and depth. At 32 bits JUCE writes floating point
// WAV, so the samples survive unchanged and a render can be compared with an in-process run on the
// same buffer; 16 and 24 bits round them.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits)
{
    // JUCE opens an existing file for output at its end, so without the deletion old contents
    // would stay in front of the new header.
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.release(), rate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test is marked as failed but goes on. The writer owns the stream from here and
    // completes the file when it is destroyed on return.
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// Runs the tool with raw byte arguments in a child process of its own, which may get a file size
// limit (with SIGXFSZ ignored, so that writes beyond it fail as on a full disk) and may be sent a
// signal by `whileRunning`. Gives the wait status and what the tool printed.
struct Spawned
{
    // Stays -1 when no child was started. The wait macros read that as neither a normal exit nor a
    // signal, so exitCode() gives -1 and signal() gives 0.
    int status = -1;
    juce::String output;

    // Gives -1 for a child ended by a signal, so a test that expects 0, 1 or 2 fails in that case
    // as well.
    int exitCode() const { return WIFEXITED (status) ? WEXITSTATUS (status) : -1; }
    // Gives 0 when the child exited by itself, even with an error code; a test can thus tell a
    // tool that died of the signal from one that caught it and returned.
    int signal() const { return WIFSIGNALED (status) ? WTERMSIG (status) : 0; }
};

// Forks, joins the child's stdout and stderr in one pipe, and executes the tool. The parent first
// runs `whileRunning`, then reads the pipe to its end and collects the status. Nothing reads the
// pipe during the callback, so a child that printed more than the pipe holds would stall until the
// callback returns.
Spawned spawnRender (const std::vector<std::string>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY,
                     const std::function<void (pid_t)>& whileRunning = {})
{
    // Holds the bytes that argv points into, so it must not change or go out of scope before the
    // exec. It is filled before the fork because allocating memory in the child is not
    // async-signal-safe.
    std::vector<std::string> all { BATHYRA_RENDER_PATH };
    all.insert (all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    // execv finds the end of the argument list by this null pointer.
    argv.push_back (nullptr);

    Spawned result;
    int pipeEnds[2];
    // On failure the default result goes back, with exit code -1 and no output.
    if (::pipe (pipeEnds) != 0)
        return result;

    // From here to the exec the child uses only what was prepared above. If the exec fails it ends
    // with code 127 through _exit, which runs no exit handlers and flushes no buffers copied from
    // the test process.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // Only async-signal-safe calls between fork and exec.
        ::dup2 (pipeEnds[1], STDOUT_FILENO);
        ::dup2 (pipeEnds[1], STDERR_FILENO);
        ::close (pipeEnds[0]);
        ::close (pipeEnds[1]);
        // RLIM_INFINITY means that no limit was asked for; the child then keeps the limit and the
        // SIGXFSZ handling it inherited.
        if (fileSizeLimit != RLIM_INFINITY)
        {
            // These values stand only if getrlimit fails. Otherwise it overwrites both, and the
            // hard limit in force is kept, which an unprivileged process may not raise.
            rlimit limit { fileSizeLimit, RLIM_INFINITY };
            ::getrlimit (RLIMIT_FSIZE, &limit);
            // Only the soft limit is lowered. It is what the kernel enforces on writes, and both
            // it and the ignored SIGXFSZ carry over through the exec into the tool.
            limit.rlim_cur = fileSizeLimit;
            ::setrlimit (RLIMIT_FSIZE, &limit);
            ::signal (SIGXFSZ, SIG_IGN);
        }
        // An ignored signal stays ignored across exec. If the test runner was started with SIGINT
        // ignored, as background jobs of a shell can be, the tool would inherit that and the
        // interruption test could not end it.
        for (int s : { SIGINT, SIGTERM })
            ::signal (s, SIG_DFL);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    ::close (pipeEnds[1]);
    // The fork failed. The write end is already closed, so only the read end is left to release,
    // and the result keeps status -1.
    if (pid < 0)
    {
        ::close (pipeEnds[0]);
        return result;
    }

    // Runs in the parent with the child's pid while the tool works. It must return by itself,
    // since reading and waiting start only afterwards.
    if (whileRunning)
        whileRunning (pid);

    // Output is drained before waitpid. In the other order a child with more output than the pipe
    // holds would block in write while the parent waits for it to end.
    juce::MemoryOutputStream output;
    char piece[4096];
    // A read of 0 bytes means that every write end is closed, which can only happen because the
    // parent closed its own copy above. A read interrupted by a signal is repeated; any other
    // error ends the loop with what has arrived.
    for (ssize_t n; (n = ::read (pipeEnds[0], piece, sizeof (piece))) != 0;)
        if (n > 0)
            output.write (piece, (size_t) n);
        else if (errno != EINTR)
            break;
    ::close (pipeEnds[0]);
    ::waitpid (pid, &result.status, 0);
    result.output = output.toString();
    return result;
}

// Turns JUCE text into the UTF-8 byte strings that spawnRender takes, so a table of ordinary
// commands can also be run under a file size limit.
std::vector<std::string> bytesOf (const juce::StringArray& arguments)
{
    std::vector<std::string> out;
    for (const auto& a : arguments)
        out.push_back (a.toStdString());
    return out;
}

// The temporary files a render makes beside its targets.
int temporaryFilesIn (const juce::File& folder)
{
    // The search does not enter subfolders. Tests use the count both ways: above 0 shows that a
    // render has begun writing, and 0 afterwards shows that it cleaned up.
    return folder.findChildFiles (juce::File::findFiles, false, "*_temp*").size();
}

juce::String deeplyNested (int depth) { return craftedxml::deeplyNested (depth); }
juce::String withAttributes (int count) { return craftedxml::withAttributes (count); }

// Wraps any text, even XML that a reader must refuse, in a binary state block: a four-byte marker,
// a four-byte length, the UTF-8 text and a zero byte. The length counts the zero byte, so "<A/>"
// gives length 5 and a block of 4 + 4 + 4 + 1 = 13 bytes.
juce::MemoryBlock stateBlockOf (const juce::String& xml)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (xml.getNumBytesAsUTF8() + 1);
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Gives each test a new folder of its own, since googletest builds a fresh fixture object for
// every test. Tests may therefore reuse names such as out.wav and count the files in the folder
// without seeing each other's.
class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name in the system's temporary folder and creates
        // nothing, so the directory has to be made here. If that fails, the fatal assertion keeps
        // the test body from running.
        folder = juce::File::createTempFile ("bathyra-render-test");
        ASSERT_TRUE (folder.createDirectory());
    }
    // Runs after failed tests too. By default symbolic links are not followed, so a link such as
    // the one to /dev/zero is removed itself and its target is left alone.
    void TearDown() override { folder.deleteRecursively(); }

    // Only builds the absolute name; the file need not exist, which lets tests name missing inputs
    // and outputs yet to be written.
    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    juce::File folder;
};
} // namespace

TEST_F (RenderTool, DefaultInputRendersAnAudiblyProcessedFloatWav)
{
    const auto out = path ("default.wav");
    const auto result = runRender ({ "-o", out });
    // The output is passed on so that a failure shows what the tool printed; the test stops here
    // because there would be no file to read.
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains (out));

    auto reader = openWav (juce::File (out));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    // The built-in phrase lasts 6 seconds, so 288000 frames mean that no tail is added unless
    // --tail asks for one.
    EXPECT_EQ (reader->lengthInSamples, 6 * 48000);

    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    EXPECT_TRUE (allFinite (audio));
    // The lower bound on channel 0's RMS level catches a silent or nearly silent render. The upper
    // bound on the peak of both channels allows values above 1.0, which a float file can hold, but
    // catches a runaway effect.
    EXPECT_GT (audio.getRMSLevel (0, 0, audio.getNumSamples()), 0.005f);
    EXPECT_LT (audio.getMagnitude (0, audio.getNumSamples()), 2.0f);
}

TEST_F (RenderTool, FileInputKeepsRateAndChannelsAndTailAndBitsApply)
{
    const auto in = folder.getChildFile ("mono.wav");
    // The input differs from the defaults in rate, channel count and depth. The output must take
    // the first two from the file, while its depth comes from --bits, 16 and not 24.
    writeWav (in, makeSine (1, 22050, 220.0, 44100.0, 0.5f), 44100.0, 24);

    const auto out = path ("mono-out.wav");
    // A block of 333 divides neither the input nor the whole render: 22050 = 66 * 333 + 72, so the
    // input ends inside a block, and 88200 = 264 * 333 + 288, so the last block is short.
    const auto result = runRender ({ in.getFullPathName(), "-o", out, "--tail", "1.5", "--bits", "16", "--block", "333" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    auto reader = openWav (juce::File (out));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    // The tail of 1.5 s at 44100 Hz adds 66150 frames to the 22050 of the input, 88200 in all.
    EXPECT_EQ (reader->lengthInSamples, 22050 + 66150);
}

TEST_F (RenderTool, RenderIsTheProcessorRunInHostBlocksAndChoicesParseByNameOrIndex)
{
    const auto in = folder.getChildFile ("noise.wav");
    const auto noise = makeNoise (2, 9000, 0.4f);
    // Written at 32 bits so that the tool reads exactly the samples in `noise`, which the harness
    // below processes directly.
    writeWav (in, noise, 48000.0, 32);

    const auto byName = path ("by-name.wav");
    const auto byIndex = path ("by-index.wav");
    // The choice by name here and by index 4 in the next command must give the same file. 9000
    // frames in blocks of 256 leave a last block of 40, so a partial block is covered as well.
    ASSERT_EQ (runRender ({ in.getFullPathName(), "-o", byName, "--set", "spaceMode=Deep", "--set", "depth=90", "--block", "256" }).exitCode, 0);
    ASSERT_EQ (runRender ({ in.getFullPathName(), "-o", byIndex, "--set", "spaceMode=4", "--set", "depth=90", "--block", "256" }).exitCode, 0);
    EXPECT_TRUE (juce::File (byName).hasIdenticalContentTo (juce::File (byIndex)));

    // Rate, channels, block size and parameter values repeat those of the commands, so the
    // comparison is between the tool and the bare processor under equal conditions.
    ProcessorHarness h (2, 48000.0, 256);
    h.set ("spaceMode", 4.0f);
    h.set ("depth", 90.0f);
    const auto expected = h.run (noise);

    auto reader = openWav (juce::File (byName));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> rendered (2, 9000);
    reader->read (&rendered, 0, 9000, 0, true, true);
    // The tool may add nothing of its own to the signal. The output is 32-bit float by default, so
    // no rounding to an integer format has to be allowed for.
    EXPECT_LT (maxAbsDifference (expected, rendered), 1e-6f);
}

// Runs a table of faulty commands and checks exit code, message and line count for each. In this
// table 2 marks a command line that is malformed and 1 a well-formed one whose file or parameter
// value is refused. Many rows name existing.wav as the output, so a tool that opened its output
// before checking the rest would destroy the text in it.
TEST_F (RenderTool, BadInputGivesAOneLineErrorAndLeavesNoOutput)
{
    const auto notAudio = folder.getChildFile ("text.wav");
    notAudio.replaceWithText ("this is not a wave file");
    const auto existing = folder.getChildFile ("existing.wav");
    existing.replaceWithText ("keep me");

    // Inputs that are not regular files, or not in a format the tool reads, in a folder of their own.
    const auto specials = folder.getChildFile ("specials");
    ASSERT_TRUE (specials.createDirectory());
    const auto fifo = specials.getChildFile ("fifo.wav");
    // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here.
    // The tool must therefore recognise it before opening, or the test would hang.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto directory = specials.getChildFile ("folder.wav");
    ASSERT_TRUE (directory.createDirectory());
    const auto doubles = specials.getChildFile ("doubles.wav");
    {
        // Builds a valid WAV with 64-bit float samples by hand, so that only the sample format can
        // be the reason for refusing it.
        juce::MemoryOutputStream wav;
        wav.write ("RIFF", 4);
        // The RIFF size counts what follows it: 4 for "WAVE", 24 for the format chunk with its
        // header, 8 for the data header and 160 of samples, 196 in all. The file is 8 bytes
        // longer.
        wav.writeInt (4 + 24 + 8 + 160);
        wav.write ("WAVEfmt ", 8);
        // The format chunk, with two 16-bit fields packed into one little-endian int where needed,
        // the first in the low half: size 16; format 3 (float) and 2 channels; the rate; 768000
        // bytes per second; 16 bytes per frame and 64 bits per sample. The 160 data bytes are thus
        // 10 frames.
        for (const int field : { 16, 3 | (2 << 16), 48000, 48000 * 16, 16 | (64 << 16) })
            wav.writeInt (field);
        wav.write ("data", 4);
        wav.writeInt (160);
        wav.writeRepeatedByte (0, 160);
        ASSERT_TRUE (doubles.replaceWithData (wav.getData(), wav.getDataSize()));
    }

    const struct
    {
        juce::StringArray arguments;
        int exitCode;
        // A part of the expected output; the tool may print more around it, such as the path
        // concerned.
        const char* message;
    } cases[] = {
        { {}, 2, "no output file given" },
        { { "--dither", "rectangular", "-o", "x.wav" }, 2, "--dither must be tpdf or none, got 'rectangular'" },
        { { "--seed", "1.5", "-o", "x.wav" }, 2, "--seed must be a whole number, got '1.5'" },
        { { fifo.getFullPathName(), "-o", path ("out.wav") }, 1, "(a FIFO (named pipe), not a regular file)" },
        { { directory.getFullPathName(), "-o", path ("out.wav") }, 1, "(a folder, not a file)" },
        { { doubles.getFullPathName(), "-o", path ("out.wav") }, 1, "(unsupported format: 64-bit float WAV" },
        { { "-o", existing.getFullPathName(), "--set", "depth=150" }, 1, "depth=150 is outside the range of depth (0 to 100 %)" },
        { { "-o", existing.getFullPathName(), "--set", "input=-30 dB" }, 1, "outside the range of input (-24 to 24 dB)" },
        { { "-o", existing.getFullPathName(), "--set", "depth=50 Hz" }, 1, "'50 Hz' is not a number (for depth, in %)" },
        { { "-o" }, 2, "-o needs a file name" },
        { { "--frobnicate", "-o", "x.wav" }, 2, "unknown option '--frobnicate'" },
        { { "--block", "0", "-o", "x.wav" }, 2, "--block must be a whole number" },
        { { "--bits", "12", "-o", "x.wav" }, 2, "--bits must be 16, 24 or 32" },
        { { "--tail", "soon", "-o", "x.wav" }, 2, "--tail must be a number" },
        { { "--set", "depth", "-o", "x.wav" }, 2, "--set needs ID=VALUE" },
        { { path ("missing.wav"), "-o", path ("out.wav") }, 1, "input file not found" },
        { { notAudio.getFullPathName(), "-o", path ("out.wav") }, 1, "cannot read" },
        { { "-o", existing.getFullPathName(), "--set", "bogus=1" }, 1, "unknown parameter 'bogus'" },
        { { "-o", existing.getFullPathName(), "--set", "depth=deep" }, 1, "'deep' is not a number" },
        { { "-o", existing.getFullPathName(), "--set", "slope=96 dB/oct" }, 1, "is not a choice of slope" },
        { { "-o", existing.getFullPathName(), "--set", "on=maybe" }, 1, "is not a value of on" },
        { { "-o", notAudio.getChildFile ("out.wav").getFullPathName() }, 1, "output folder does not exist" },
        { { "-o", folder.getFullPathName() }, 1, "output path is a folder" },
    };

    for (const auto& c : cases)
    {
        // Names the command in every failure below, since all rows share the same check lines.
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = runRender (c.arguments);
        // These checks do not stop the test, so one wrong row does not hide the results of the
        // rows after it.
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        // trim removes the final line break, so any '\n' still found means that a second line was
        // printed, for instance a usage text after the error.
        EXPECT_EQ (result.output.trim().indexOfChar ('\n'), -1) << "one line expected";
    }

    EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    // The two are text.wav and existing.wav. The special inputs sit in a subfolder that this
    // search does not enter, so they do not disturb the count.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 2); // no temporary files left behind
}

TEST_F (RenderTool, HelpDescribesTheBuiltInInput)
{
    const auto result = runRender ({ "--help" });
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_TRUE (result.output.contains ("Usage: bathyra-render"));
    EXPECT_TRUE (result.output.contains ("built-in 6-second stereo test phrase"));
}

TEST_F (RenderTool, ListPresetsPrintsTheFactoryListWithoutAnOutputFile)
{
    const auto result = runRender ({ "--list-presets" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    juce::StringArray lines;
    // Without trimEnd the final line break would add an empty last line to the array.
    lines.addLines (result.output.trimEnd());
    juce::StringArray expected;
    for (const auto& entry : loadFactoryPresetList())
        expected.add (entry.displayName);
    // Fatal, because the check on lines[4] below needs at least five entries. Preset numbers start
    // at 1, so number 5 is at index 4.
    ASSERT_EQ (lines.size(), 250);
    EXPECT_EQ (lines, expected);
    EXPECT_EQ (lines[4], "005 - Bathyra's Lair");
}

// Checks two rules: a factory preset may be given by number, padded number, full display name or
// bare name in any case; and settings apply in the order factory preset, preset file, --set,
// whatever their order on the command line.
TEST_F (RenderTool, FactoryPresetByNumberOrNameAndPresetFileApplyBeforeSettings)
{
    const auto in = folder.getChildFile ("noise.wav");
    const auto noise = makeNoise (2, 9000, 0.4f);
    writeWav (in, noise, 48000.0, 32);

    const auto userPreset = folder.getChildFile ("Murk.bthy");
    // Sets only two parameters, so the factory preset beneath it stays in effect for the others.
    userPreset.replaceWithText ("<PARAMETERS><PARAM id=\"depth\" value=\"20\"/><PARAM id=\"spaceMode\" value=\"0\"/></PARAMETERS>");

    // The first way puts --set before --preset. If options applied in the order typed, the preset
    // could overwrite wet=40 and its file would differ from the rest.
    const juce::StringArray ways[] = {
        { "--set", "wet=40", "--preset", "5" },
        { "--preset", "005", "--set", "wet=40" },
        { "--preset", "005 - Bathyra's Lair", "--set", "wet=40" },
        { "--preset", "bathyra's lair", "--set", "wet=40" },
    };
    juce::File first;
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.joinIntoString (" "));
        // Each pass finds the earlier files in place and so gets a new name, which keeps the first
        // output for comparison.
        const auto out = folder.getNonexistentChildFile ("preset", ".wav");
        juce::StringArray arguments { in.getFullPathName(), "-o", out.getFullPathName() };
        arguments.addArray (way);
        const auto result = runRender (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        // An empty File marks that nothing has been rendered yet; the first output becomes the
        // reference for the other three ways.
        if (first == juce::File())
            first = out;
        else
            EXPECT_TRUE (out.hasIdenticalContentTo (first));
    }

    const auto layered = path ("layered.wav");
    // The options stand here in the reverse of the order in which they must act: --set, then the
    // preset file, then the factory preset.
    ASSERT_EQ (runRender ({ in.getFullPathName(), "-o", layered, "--set", "wet=40", "--preset-file", userPreset.getFullPathName(),
                            "--preset", "Bathyra's Lair" })
                   .exitCode,
               0);

    // Repeats the expected order of application on a bare processor: factory preset, then the
    // user's file if asked for, then wet. Each call builds a new harness, so no state from the
    // first run reaches the second.
    auto render = [&] (bool withFile) {
        ProcessorHarness h (2, 48000.0, 512);
        applyPresetXml (h.processor.parameters, readPresetDocument (findEmbeddedResource ("005_Bathyras_Lair.bthy")));
        if (withFile)
            applyPresetXml (h.processor.parameters, readPresetFile (userPreset));
        h.set ("wet", 40.0f);
        return h.run (noise);
    };

    auto read = [] (const juce::File& file) {
        auto reader = openWav (file);
        juce::AudioBuffer<float> audio (2, 9000);
        if (reader != nullptr)
            reader->read (&audio, 0, 9000, 0, true, true);
        return audio;
    };

    EXPECT_LT (maxAbsDifference (render (false), read (first)), 1e-6f);
    EXPECT_LT (maxAbsDifference (render (true), read (juce::File (layered))), 1e-6f);
    // Shows that the preset file really changes the sound. Without this check, both comparisons
    // above could pass with a file that had no effect at all.
    EXPECT_GT (maxAbsDifference (read (first), read (juce::File (layered))), 1e-3f);
}

TEST_F (RenderTool, BadPresetOptionsGiveAOneLineError)
{
    const auto existing = folder.getChildFile ("existing.wav");
    existing.replaceWithText ("keep me");
    const auto out = existing.getFullPathName();
    const auto notAPreset = folder.getChildFile ("other.bthy");
    notAPreset.replaceWithText ("<PRESET depth=\"3\"/>");
    const auto xmlFile = folder.getChildFile ("preset.xml");
    // The root element is the expected one, so the refusal must come from the .xml extension.
    xmlFile.replaceWithText ("<PARAMETERS depth=\"3\"/>");
    const auto deep = folder.getChildFile ("deep.bthy");
    // 50000 levels against a permitted 8. The tool has to answer with its one line of error
    // instead of exhausting the stack by following the nesting.
    deep.replaceWithText (deeplyNested (50000));
    const auto attributes = folder.getChildFile ("attributes.bthy");
    attributes.replaceWithText (withAttributes (100000));
    const auto zero = folder.getChildFile ("zero.bthy");
    // Makes zero.bthy a link to /dev/zero. The name has the right extension, but reading it would
    // not reach an end, so the tool has to look at what the link points to before reading.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zero, true));
    const auto fifo = folder.getChildFile ("fifo.bthy");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // The numbers 0 and 251 lie just outside the 250 presets, and 5.5 must not be cut to preset 5.
    // A missing value or a repeated --preset is a malformed command and gives 2; presets and files
    // that are refused give 1.
    const struct
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        { { "-o", out, "--preset" }, 2, "--preset needs a preset number or name" },
        { { "-o", out, "--preset", "1", "--preset", "2" }, 2, "--preset given more than once" },
        { { "-o", out, "--preset-file" }, 2, "--preset-file needs a file name" },
        { { "-o", out, "--preset", "0" }, 1, "unknown preset '0'" },
        { { "-o", out, "--preset", "251" }, 1, "unknown preset '251'" },
        { { "-o", out, "--preset", "No Such Place" }, 1, "unknown preset 'No Such Place'" },
        { { "-o", out, "--preset", "5.5" }, 1, "unknown preset '5.5'" },
        { { "-o", out, "--preset-file", xmlFile.getFullPathName() }, 1, "must have the .bthy extension" },
        { { "-o", out, "--preset-file", path ("missing.bthy") }, 1, "preset file not found" },
        { { "-o", out, "--preset-file", notAPreset.getFullPathName() }, 1, "cannot read preset file" },
        { { "-o", out, "--preset-file", deep.getFullPathName() }, 1, "(elements nested more than 8 deep)" },
        { { "-o", out, "--preset-file", attributes.getFullPathName() }, 1, "(more than 64 attributes on <PARAMETERS>)" },
        { { "-o", out, "--preset-file", zero.getFullPathName() }, 1, "(a device, not a regular file)" },
        { { "-o", out, "--preset-file", fifo.getFullPathName() }, 1, "(a FIFO (named pipe), not a regular file)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = runRender (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_EQ (result.output.trim().indexOfChar ('\n'), -1) << "one line expected";
    }
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
}

namespace
{
// A format-1 file: the tempo map in the first track (97 bpm, then 120 bpm from tick 48), and in
// the second a note and a controller ramp on channel 3, controller 74: one event every other tick.
constexpr int rampTicksPerQuarter = 96;
// The events fall on ticks 1, 3, ... 59. The tempo changes at tick 48, so 24 events come before it
// and 6 after it, and none falls on the change itself.
constexpr int rampEvents = 30;

// Odd ticks only: event 23 is at 47 and event 24 at 49, on either side of the tempo change.
int rampTick (int i) { return 2 * i + 1; }
// Spreads the whole controller range over the events with integer division: event 0 gives 0, event
// 1 gives 127 / 29 = 4, and event 29 gives exactly 127.
int rampValue (int i) { return i * 127 / (rampEvents - 1); }

// Worked out from the tempo map here, not by the framework.
double rampSeconds (int tick)
{
    // Tempo is given in microseconds per quarter note, and 618557 is about 97 bpm. A tick
    // therefore lasts about 6.443 ms before tick 48 and 5.208 ms after it. Tick 59 comes at
    // 0.30928 + 11 * 0.005208 = 0.3666 s, sample 17595 at 48 kHz.
    const double slow = 618557.0e-6 / rampTicksPerQuarter, fast = 500000.0e-6 / rampTicksPerQuarter;
    return tick <= 48 ? tick * slow : 48 * slow + (tick - 48) * fast;
}

// The event times given here are ticks, not seconds. In a format-1 file the tempo track governs
// the other tracks, so a reader that applied tempo per track would place the ramp wrongly.
void writeControllerRamp (const juce::File& file)
{
    juce::MidiMessageSequence tempo, ramp;
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (618557), 0.0);
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 48.0);
    ramp.addEvent (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100), 0.0);
    for (int i = 0; i < rampEvents; ++i)
        ramp.addEvent (juce::MidiMessage::controllerEvent (3, 74, rampValue (i)), rampTick (i));

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (rampTicksPerQuarter);
    midi.addTrack (tempo);
    midi.addTrack (ramp);
    // FileOutputStream also appends to an existing file, so an old one has to go first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    ASSERT_TRUE (midi.writeTo (stream, 1));
}

// The buffer is cleared first, so a file that gives no reader or fewer frames than asked yields
// silence rather than leftover memory, and the comparison with real audio fails cleanly.
juce::AudioBuffer<float> readWav (const juce::File& file, int channels, int length)
{
    juce::AudioBuffer<float> audio (channels, length);
    audio.clear();
    if (auto reader = openWav (file))
        reader->read (&audio, 0, length, 0, true, true);
    return audio;
}
} // namespace

// Renders the same noise without MIDI, with the ramp mapped to mix, and with the mapping on the
// wrong channel, then rebuilds the driven case block by block in process. The result depends on
// each event landing in the right block, and so on the tempo map being read correctly.
TEST_F (RenderTool, ControllerRecordingDrivesAMappedParameterAsInAHost)
{
    const double rate = 48000.0;
    const int block = 256;
    const auto in = folder.getChildFile ("noise.wav");
    const auto noise = makeNoise (2, 24000, 0.4f);
    writeWav (in, noise, rate, 32);
    const auto ramp = folder.getChildFile ("ramp.mid");
    writeControllerRamp (ramp);

    const auto plain = path ("plain.wav");
    const auto driven = path ("driven.wav");
    const auto otherChannel = path ("other-channel.wav");
    // All three commands share input, block size and depth, so the files can differ only through
    // the MIDI options.
    const juce::StringArray common { in.getFullPathName(), "--block", juce::String (block), "--set", "depth=70" };

    auto render = [&] (const juce::String& out, const juce::StringArray& extra) {
        auto arguments = common;
        arguments.addArray ({ "-o", out });
        arguments.addArray (extra);
        const auto result = runRender (arguments);
        EXPECT_EQ (result.exitCode, 0) << result.output;
    };
    render (plain, {});
    render (driven, { "--midi", ramp.getFullPathName(), "--map", "74:3=mix" });
    render (otherChannel, { "--midi", ramp.getFullPathName(), "--map", "74:4=mix" });

    EXPECT_TRUE (juce::File (otherChannel).hasIdenticalContentTo (juce::File (plain))) << "channel 4 is not channel 3";

    // The same processor driven in process: the mapping learnt the user's way, each event in
    // the block that holds its time. The values act in their own block; when the manager's timer
    // then tells the parameter (here after every fifth block, as a message thread might) changes
    // nothing.
    ProcessorHarness h (2, rate, block);
    // Has to match the --set depth=70 of the commands.
    h.set ("depth", 70.0f);
    auto& manager = h.processor.midiLearnManager;
    // The order matters: learning must be on when the controller message passes through
    // processMidi, the timer callback then runs by hand, and only after that is the learnt
    // controller tied to mix. The message uses channel 3 and controller 74, the same as the ramp.
    manager.startLearning();
    juce::MidiBuffer touch;
    touch.addEvent (juce::MidiMessage::controllerEvent (3, 74, 0), 0);
    manager.processMidi (touch);
    manager.timerCallback();
    manager.assignLearnedController ("mix");
    manager.stopLearning();
    // If learning failed there would be no mapping, and the loop below would compare an undriven
    // signal.
    ASSERT_EQ (manager.getMappings().size(), 1u);

    // Starts as a copy of the input and is processed in place, so `noise` stays as it was.
    juce::AudioBuffer<float> expected (noise);
    for (int start = 0; start < expected.getNumSamples(); start += block)
    {
        // 24000 frames make 93 blocks of 256 and a last one of 192.
        const int n = std::min (block, expected.getNumSamples() - start);
        juce::MidiBuffer midi;
        // Picks the events whose sample falls in this block and gives them as offsets from its
        // start. Event 0, at tick 1, comes at 6.443 ms, sample 309; that is block 1 at offset 53.
        for (int i = 0; i < rampEvents; ++i)
            if (const auto sample = (int) std::floor (rampSeconds (rampTick (i)) * rate); sample >= start && sample < start + n)
                midi.addEvent (juce::MidiMessage::controllerEvent (3, 74, rampValue (i)), sample - start);
        // Refers to the memory of `expected` from `start` on, so processBlock writes its result
        // straight into that buffer.
        juce::AudioBuffer<float> view (expected.getArrayOfWritePointers(), 2, start, n);
        h.processor.processBlock (view, midi);
        if ((start / block) % 5 == 4)
            manager.timerCallback();
    }
    manager.timerCallback();
    EXPECT_FLOAT_EQ (h.processor.parameters.getRawParameterValue ("mix")->load(), 100.0f) << "the ramp ends at 127";

    const auto renderedPlain = readWav (juce::File (plain), 2, noise.getNumSamples());
    const auto renderedDriven = readWav (juce::File (driven), 2, noise.getNumSamples());
    EXPECT_LT (maxAbsDifference (renderedDriven, expected), 1e-6f);
    // Guards the comparison above: if the ramp were ignored by both the tool and the processor,
    // they would agree just as well.
    EXPECT_GT (maxAbsDifference (renderedDriven, renderedPlain), 1e-3f) << "the ramp changed nothing";
}

// Follows a state through a round trip: the first command saves settings and a mapping, the second
// gets them only from that file and must produce the same audio and the same state bytes. Later
// commands check that the mapping is active, not just stored, and what overrides it.
TEST_F (RenderTool, SavedStateRestoresTheSameSettingsAndMappings)
{
    const auto in = folder.getChildFile ("noise.wav");
    writeWav (in, makeNoise (2, 12000, 0.4f), 48000.0, 32);
    const auto ramp = folder.getChildFile ("ramp.mid");
    writeControllerRamp (ramp);
    const auto input = in.getFullPathName();
    const auto first = folder.getChildFile ("first.state");
    const auto second = folder.getChildFile ("second.state");

    auto run = [] (const juce::StringArray& arguments) {
        const auto result = runRender (arguments);
        EXPECT_EQ (result.exitCode, 0) << arguments.joinIntoString (" ") << ": " << result.output;
    };
    run ({ input, "-o", path ("a.wav"), "--set", "depth=90", "--set", "spaceMode=Deep", "--map", "74:3=mix",
           "--save-state", first.getFullPathName() });
    run ({ input, "-o", path ("b.wav"), "--state", first.getFullPathName(), "--save-state", second.getFullPathName() });

    ASSERT_TRUE (first.existsAsFile());
    EXPECT_TRUE (second.hasIdenticalContentTo (first));
    EXPECT_TRUE (juce::File (path ("b.wav")).hasIdenticalContentTo (juce::File (path ("a.wav"))));

    juce::MemoryBlock block;
    ASSERT_TRUE (first.loadFileAsData (block));
    // Decodes the file with JUCE's own reader, so the state must be in the block format that a
    // host gets from a plugin and not merely one the tool can read back.
    const auto document = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (document, nullptr);
    EXPECT_DOUBLE_EQ (document->getChildByAttribute ("id", "depth")->getDoubleAttribute ("value"), 90.0);
    // A choice is stored by its index: "Deep" on the command line becomes 4.
    EXPECT_DOUBLE_EQ (document->getChildByAttribute ("id", "spaceMode")->getDoubleAttribute ("value"), 4.0);
    auto* map = document->getChildByName ("MIDI_MAPPINGS") != nullptr ? document->getChildByName ("MIDI_MAPPINGS")->getFirstChildElement() : nullptr;
    ASSERT_NE (map, nullptr);
    EXPECT_EQ (map->getIntAttribute ("cc"), 74);
    EXPECT_EQ (map->getIntAttribute ("ch"), 3);
    EXPECT_EQ (map->getStringAttribute ("param"), "mix");

    // The mapping in the state drives the render like one given with --map.
    run ({ input, "-o", path ("c.wav"), "--state", first.getFullPathName(), "--midi", ramp.getFullPathName() });
    run ({ input, "-o", path ("d.wav"), "--set", "depth=90", "--set", "spaceMode=Deep", "--map", "74:3=mix", "--midi",
           ramp.getFullPathName() });
    EXPECT_TRUE (juce::File (path ("c.wav")).hasIdenticalContentTo (juce::File (path ("d.wav"))));
    // The same settings without the MIDI file must sound different; otherwise c and d could be
    // equal merely because neither render used the ramp.
    EXPECT_FALSE (juce::File (path ("c.wav")).hasIdenticalContentTo (juce::File (path ("a.wav"))));

    // --set applies after --state, and a new --map for the same parameter replaces the old one.
    const auto third = folder.getChildFile ("third.state");
    // With neither an input nor -o the tool only writes the state; --save-state alone is enough of
    // an output.
    run ({ "--state", first.getFullPathName(), "--set", "depth=20", "--map", "7:1=mix", "--save-state", third.getFullPathName() });
    juce::MemoryBlock thirdBlock;
    ASSERT_TRUE (third.loadFileAsData (thirdBlock));
    const auto changed = juce::AudioProcessor::getXmlFromBinary (thirdBlock.getData(), (int) thirdBlock.getSize());
    ASSERT_NE (changed, nullptr);
    EXPECT_DOUBLE_EQ (changed->getChildByAttribute ("id", "depth")->getDoubleAttribute ("value"), 20.0);
    // Not named on this command line, so the value must still be the one from the loaded state.
    EXPECT_DOUBLE_EQ (changed->getChildByAttribute ("id", "spaceMode")->getDoubleAttribute ("value"), 4.0);
    auto* mappings = changed->getChildByName ("MIDI_MAPPINGS");
    ASSERT_NE (mappings, nullptr);
    // One entry, not two: the old 74:3 mapping of mix is gone and has not been joined by the new
    // one.
    ASSERT_EQ (mappings->getNumChildElements(), 1);
    EXPECT_EQ (mappings->getFirstChildElement()->getIntAttribute ("cc"), 7);
    EXPECT_EQ (mappings->getFirstChildElement()->getIntAttribute ("ch"), 1);
}

TEST_F (RenderTool, BadMidiAndStateOptionsGiveAOneLineError)
{
    const auto existing = folder.getChildFile ("existing.wav");
    existing.replaceWithText ("keep me");
    const auto out = existing.getFullPathName();
    const auto text = folder.getChildFile ("text.mid");
    // Starts with the right four letters, so looking at those alone is not enough to refuse it.
    text.replaceWithText ("MThd but not really a MIDI file");
    const auto notAState = folder.getChildFile ("text.state");
    notAState.replaceWithText ("PARAMETERS");
    const auto foreign = folder.getChildFile ("foreign.state");
    {
        juce::MemoryBlock block;
        // A block that decodes without trouble but has a foreign root element; it must get the
        // same message as a file that is no block at all.
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("PRESET"), block);
        foreign.replaceWithData (block.getData(), block.getSize());
    }
    const auto nowhere = folder.getChildFile ("no-folder").getChildFile ("x.state").getFullPathName();

    // Writes a block under the fixture's folder and returns its full path, ready for the table of
    // commands.
    auto writeState = [this] (const char* name, const juce::MemoryBlock& block) {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (block.getData(), block.getSize());
        return file.getFullPathName();
    };
    juce::MemoryBlock saved;
    {
        CNBathyraAudioProcessor processor;
        // A genuine state from a new processor, used as the base for a damaged one. The processor
        // is gone again before any command runs.
        processor.getStateInformation (saved);
    }
    auto lastByteOfText = saved;
    // The last byte of the block is the terminating zero, so size - 2 is the last byte of the
    // text. No valid UTF-8 text contains 0xc0, so a single byte makes the difference from a good
    // state.
    static_cast<char*> (lastByteOfText.getData())[saved.getSize() - 2] = (char) 0xc0;
    const auto deepState = writeState ("deep.state", stateBlockOf (deeplyNested (50000)));
    const auto attributeState = writeState ("attributes.state", stateBlockOf (withAttributes (4000)));
    const auto badByteState = writeState ("bad-byte.state", lastByteOfText);
    // Harmless XML with 1048576 spaces between its tags, so that size alone can be the reason for
    // refusal.
    const auto largeState = writeState ("large.state", stateBlockOf ("<PARAMETERS>" + juce::String::repeatedString (" ", 1 << 20) + "</PARAMETERS>"));
    const auto fifo = folder.getChildFile ("fifo.state");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto fifoMidi = folder.getChildFile ("fifo.mid");
    ASSERT_EQ (::mkfifo (fifoMidi.getFullPathName().toRawUTF8(), 0600), 0);
    // Appends one byte of each int, the lowest one on a little-endian machine, so the lists can be
    // written as plain numbers and characters.
    auto writeMidi = [this] (const char* name, std::initializer_list<int> bytes) {
        juce::MemoryBlock block;
        for (int b : bytes)
            block.append (&b, 1);
        folder.getChildFile (name).replaceWithData (block.getData(), block.getSize());
        return folder.getChildFile (name).getFullPathName();
    };
    // A header of 6 bytes with format 0, one track and a time division of 0, then a track holding
    // only its end marker. With 0 ticks per quarter note no event time can be worked out, so the
    // tool has to refuse it instead of dividing by zero.
    const auto noDivision = writeMidi ("division0.mid", { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0,
                                                          'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xff, 0x2f, 0 });
    // A division with its top bit set counts frames: the high byte is the negative frame rate, and
    // 0xf9 is -7 as a signed byte, with 40 ticks per frame. The standard knows only 24, 25, 29 and
    // 30.
    const auto sevenFrames = writeMidi ("smpte7.mid", { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xf9, 40,
                                                        'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xff, 0x2f, 0 });

    // The limits of --map are tried just outside each end: 128 and -1 for controllers, 0 and 17
    // for channels. An unknown parameter in --map gives 2, whereas in --set it gives 1. The files
    // a and b need not exist, because the repeated option is reported before either is opened.
    const struct
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        { { "-o", out, "--midi" }, 2, "--midi needs a file name" },
        { { "-o", out, "--state" }, 2, "--state needs a file name" },
        { { "-o", out, "--state", "a", "--state", "b" }, 2, "--state given more than once" },
        { { "-o", out, "--map" }, 2, "--map needs CC:CHANNEL=PARAMETER" },
        { { "-o", out, "--map", "74=mix" }, 2, "--map needs CC:CHANNEL=PARAMETER" },
        { { "-o", out, "--map", "74:1" }, 2, "--map needs CC:CHANNEL=PARAMETER" },
        { { "-o", out, "--map", "cc:1=mix" }, 2, "--map needs CC:CHANNEL=PARAMETER" },
        { { "-o", out, "--map", "7.5:1=mix" }, 2, "--map needs CC:CHANNEL=PARAMETER" },
        { { "-o", out, "--map", "128:1=mix" }, 2, "--map controller must be 0 to 127" },
        { { "-o", out, "--map", "-1:1=mix" }, 2, "--map controller must be 0 to 127" },
        { { "-o", out, "--map", "74:0=mix" }, 2, "--map channel must be 1 to 16" },
        { { "-o", out, "--map", "74:17=mix" }, 2, "--map channel must be 1 to 16" },
        { { "-o", out, "--map", "74:1=bogus" }, 2, "unknown parameter 'bogus' in --map" },
        { { "-o", out, "--midi", path ("missing.mid") }, 1, "MIDI file not found" },
        { { "-o", out, "--midi", text.getFullPathName() }, 1, "cannot read MIDI file" },
        { { "-o", out, "--state", path ("missing.state") }, 1, "state file not found" },
        { { "-o", out, "--state", notAState.getFullPathName() }, 1, "not a Bathyra state block" },
        { { "-o", out, "--state", foreign.getFullPathName() }, 1, "not a Bathyra state block" },
        { { "-o", out, "--save-state", nowhere }, 1, "cannot write state file" },
        { { "-o", out, "--state", deepState }, 1, "(elements nested more than 8 deep)" },
        { { "-o", out, "--state", attributeState }, 1, "(more than 64 attributes on <PARAMETERS>)" },
        { { "-o", out, "--state", badByteState }, 1, "(text that is not valid UTF-8)" },
        { { "-o", out, "--state", largeState }, 1, "(larger than the limit of" },
        { { "-o", out, "--state", "/dev/zero" }, 1, "(a device, not a regular file)" },
        { { "-o", out, "--state", fifo.getFullPathName() }, 1, "(a FIFO (named pipe), not a regular file)" },
        { { "-o", out, "--midi", fifoMidi.getFullPathName() }, 1, "(a FIFO (named pipe), not a regular file)" },
        { { "-o", out, "--midi", noDivision }, 1, "(its time division is 0 ticks per quarter note" },
        { { "-o", out, "--midi", sevenFrames }, 1, "gives 7 frames per second, which the standard does not define" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = runRender (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_EQ (result.output.trim().indexOfChar ('\n'), -1) << "one line expected";
    }
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
}

// Each row would replace something that has to stay. After every run the whole set of files is
// checked, not only the one named, because a command with two outputs could harm the other one
// before it fails.
TEST_F (RenderTool, OutputsThatMustNotBeReplacedAreRefusedAndLeftAsTheyWere)
{
    const auto in = folder.getChildFile ("in.wav");
    writeWav (in, makeNoise (2, 4800, 0.4f), 48000.0, 16);
    const auto link = folder.getChildFile ("link.wav");
    // A second name for the input, so comparing the path texts is not enough to notice that both
    // are one file.
    ASSERT_TRUE (in.createSymbolicLink (link, true));
    const auto readOnly = folder.getChildFile ("read-only.wav");
    readOnly.replaceWithText ("keep me");
    // On POSIX systems, renaming a new file over an old one needs write permission on the folder
    // only, so the mode of the file does not protect it; the tool has to check for it.
    ASSERT_EQ (::chmod (readOnly.getFullPathName().toRawUTF8(), 0444), 0);
    const auto fifo = folder.getChildFile ("fifo.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto state = folder.getChildFile ("kept.state");
    state.replaceWithText ("an old state");
    const auto ramp = folder.getChildFile ("ramp.mid");
    writeControllerRamp (ramp);
    const auto input = in.getFullPathName();

    // The MIDI file and the state file count as inputs too and may not be the -o target. The two
    // rows where only --save-state is at fault also name out.wav, which must not appear either.
    const struct
    {
        juce::StringArray arguments;
        const char* message;
    } cases[] = {
        { { input, "-o", input }, "is the same file as the input" },
        { { input, "-o", link.getFullPathName() }, "is the same file as the input" },
        { { input, "-o", path ("out.wav"), "--save-state", input }, "is the same file as the input" },
        { { input, "-o", path ("out.wav"), "--save-state", link.getFullPathName() }, "is the same file as the input" },
        { { input, "-o", ramp.getFullPathName(), "--midi", ramp.getFullPathName() }, "is the same file as the input" },
        { { input, "-o", state.getFullPathName(), "--state", state.getFullPathName() }, "is the same file as the input" },
        { { input, "-o", path ("same"), "--save-state", path ("same") }, "-o and --save-state name the same file" },
        { { input, "-o", readOnly.getFullPathName() }, "is read-only; it is not replaced" },
        { { "--save-state", readOnly.getFullPathName() }, "is read-only; it is not replaced" },
        { { input, "-o", fifo.getFullPathName() }, "is a FIFO (named pipe), not a regular file; it is not replaced" },
    };

    juce::MemoryBlock inputBytes;
    ASSERT_TRUE (in.loadFileAsData (inputBytes));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = runRender (c.arguments);
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;

        juce::MemoryBlock now;
        ASSERT_TRUE (in.loadFileAsData (now));
        EXPECT_EQ (now, inputBytes);
        // A tool that wrote through a rename onto the link's own name would leave a regular file
        // here and still keep the input's bytes.
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (readOnly.loadFileAsString(), "keep me");
        EXPECT_EQ (state.loadFileAsString(), "an old state");
        struct stat info;
        ASSERT_EQ (::stat (fifo.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISFIFO (info.st_mode));
        ASSERT_EQ (::stat (readOnly.getFullPathName().toRawUTF8(), &info), 0);
        // The text alone would not show that the file had been made writable or replaced by a copy
        // with another mode.
        EXPECT_EQ (info.st_mode & 0777, 0444u);
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
        EXPECT_FALSE (folder.getChildFile ("same").exists());
        EXPECT_EQ (temporaryFilesIn (folder), 0);
    }

    // A device: a private copy of /dev/null where this may be made (as root).
    const auto device = folder.getChildFile ("null");
    // Making a device node needs privileges. Without them mknod fails and this part is passed over
    // without failing the test.
    if (::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0)
    {
        const auto result = runRender ({ input, "-o", device.getFullPathName() });
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.output.contains ("is a device, not a regular file; it is not replaced")) << result.output;
        struct stat info;
        ASSERT_EQ (::stat (device.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISCHR (info.st_mode));
        ::unlink (device.getFullPathName().toRawUTF8());
    }

    // Saving the state over the state file read is an update, and a writable output keeps its
    // permissions; a link to a writable file replaces the file and keeps the link.
    const auto shared = folder.getChildFile ("shared.wav");
    shared.replaceWithText ("old");
    ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 0640), 0);
    const auto sharedLink = folder.getChildFile ("shared-link.wav");
    ASSERT_TRUE (shared.createSymbolicLink (sharedLink, true));
    const auto saved = folder.getChildFile ("saved.state");
    ASSERT_EQ (runRender ({ "--set", "depth=33", "--save-state", saved.getFullPathName() }).exitCode, 0);
    // Reads and saves the same state file in one command, which is allowed although -o over a
    // --state file is refused. The old content must be read before it is replaced, and depth=44
    // must win over the stored 33.
    const auto result = runRender ({ input, "-o", sharedLink.getFullPathName(), "--state", saved.getFullPathName(), "--set",
                                     "depth=44", "--save-state", saved.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (sharedLink.isSymbolicLink());
    // Read through the real name and not the link, which shows that the new audio went into the
    // link's target.
    EXPECT_NE (openWav (shared), nullptr);
    struct stat info;
    ASSERT_EQ (::stat (shared.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0640u);
    juce::MemoryBlock block;
    ASSERT_TRUE (saved.loadFileAsData (block));
    const auto document = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (document, nullptr);
    EXPECT_DOUBLE_EQ (document->getChildByAttribute ("id", "depth")->getDoubleAttribute ("value"), 44.0);
}

// Runs the tool with a cap on file size, so that writes fail early, at the very end, or only for
// the state. Each time both old files must survive, no temporary file may remain and the exit code
// must be 1.
TEST_F (RenderTool, AWriteThatFailsKeepsTheOldFilesAndExitsNonZero)
{
    const auto in = folder.getChildFile ("in.wav");
    writeWav (in, makeNoise (2, 24000, 0.4f), 48000.0, 32);
    const auto out = folder.getChildFile ("out.wav");
    const auto state = folder.getChildFile ("out.state");

    // The size of a complete output, so that a limit can stop the very last write.
    const auto reference = folder.getChildFile ("reference.wav");
    ASSERT_EQ (runRender ({ in.getFullPathName(), "-o", reference.getFullPathName() }).exitCode, 0);
    const auto completeSize = (rlim_t) reference.getSize();
    // Makes sure that the limit of 50000 bytes really falls in the middle of the audio and not
    // beyond the end of the file.
    ASSERT_GT (completeSize, 100000u);

    const struct
    {
        const char* name;
        juce::StringArray arguments;
        rlim_t limit; // bytes any one file may hold, as on a nearly full disk
    } cases[] = {
        { "full during the render", { in.getFullPathName(), "-o", out.getFullPathName() }, 50000 },
        { "full at the last bytes", { in.getFullPathName(), "-o", out.getFullPathName() }, completeSize - 10 },
        { "full during the render, with the state", { in.getFullPathName(), "-o", out.getFullPathName(), "--save-state", state.getFullPathName() }, 50000 },
        { "full for the state alone", { "--set", "depth=20", "--save-state", state.getFullPathName() }, 300 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both files are put back for each row, so every run starts with old contents to lose.
        out.replaceWithText ("the old render");
        state.replaceWithText ("the old state");

        // The limit applies to the child alone; the test process can go on writing its own files.
        const auto result = spawnRender (bytesOf (c.arguments), c.limit);
        EXPECT_EQ (result.exitCode(), 1);
        EXPECT_TRUE (result.output.contains ("write error on")) << result.output;
        EXPECT_TRUE (result.output.contains ("file too large")) << result.output;
        EXPECT_EQ (out.loadFileAsString(), "the old render");
        // Matters most for the row with both outputs: when the audio fails, the state must not be
        // replaced on its own.
        EXPECT_EQ (state.loadFileAsString(), "the old state");
        EXPECT_EQ (temporaryFilesIn (folder), 0);
    }

    // The same commands without the limit write both files.
    const auto result = spawnRender (bytesOf ({ in.getFullPathName(), "-o", out.getFullPathName(), "--save-state", state.getFullPathName() }));
    EXPECT_EQ (result.exitCode(), 0) << result.output;
    EXPECT_TRUE (out.hasIdenticalContentTo (reference));
    // Confirms that the 300-byte limit above was low enough to interrupt the state.
    EXPECT_GT (state.getSize(), 300);
}

// Starts a render far too long to finish, waits until its temporary file appears, then sends the
// signal. This proves both that there was something to clean up and that the tool did so before it
// ended.
TEST_F (RenderTool, AnInterruptedRenderRemovesItsTemporaryFileAndKeepsTheOldOutput)
{
    const auto in = folder.getChildFile ("in.wav");
    writeWav (in, makeNoise (2, 4800, 0.4f), 48000.0, 16);
    const auto out = folder.getChildFile ("out.wav");

    for (const int signalNumber : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
        out.replaceWithText ("the old render");
        bool sawTemporaryFile = false;
        // An hour of tail is 172.8 million frames at 48 kHz, which leaves time for the signal to
        // arrive while the tool is still rendering.
        const auto result = spawnRender (bytesOf ({ in.getFullPathName(), "-o", out.getFullPathName(), "--tail", "3600" }),
                                         RLIM_INFINITY, [&] (pid_t pid) {
                                             // Looks every 10 ms, for at least 30 s in all, and
                                             // stops at the first temporary file. The signal is
                                             // sent even if none was seen, so that the child ends
                                             // and spawnRender does not wait out the whole render.
                                             for (int i = 0; i < 3000 && ! sawTemporaryFile; ++i)
                                             {
                                                 std::this_thread::sleep_for (std::chrono::milliseconds (10));
                                                 sawTemporaryFile = temporaryFilesIn (folder) > 0;
                                             }
                                             ::kill (pid, signalNumber);
                                         });
        EXPECT_TRUE (sawTemporaryFile);
        // The tool must die of the signal itself after cleaning up, so that a calling shell or
        // script sees the interruption. An ordinary exit would make signal() return 0.
        EXPECT_EQ (result.signal(), signalNumber) << "ended by the signal, so its exit status is not 0";
        EXPECT_TRUE (result.output.contains ("interrupted; temporary files removed")) << result.output;
        EXPECT_EQ (temporaryFilesIn (folder), 0);
        EXPECT_EQ (out.loadFileAsString(), "the old render");
    }
}

TEST_F (RenderTool, DamagedInputsRenderWhatTheyHoldAndSayWhatIsLost)
{
    const auto whole = folder.getChildFile ("whole.wav");
    writeWav (whole, makeNoise (2, 48000, 0.4f), 48000.0, 16);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));

    const auto truncated = folder.getChildFile ("truncated.wav");
    // A 16-bit stereo frame is 4 bytes, so this cuts 30000 of the 48000 frames and leaves 18000,
    // while the header still claims them all.
    ASSERT_TRUE (truncated.replaceWithData (bytes.getData(), bytes.getSize() - 4 * 30000));
    const auto streamed = folder.getChildFile ("streamed.wav");
    {
        auto copy = bytes;
        auto* b = static_cast<unsigned char*> (copy.getData());
        // Walks the chunks from byte 12, just after the RIFF header: each has a 4-byte name, a
        // 4-byte size and then its data, so the next starts 8 + size further on. The condition
        // keeps the name and size inside the buffer.
        for (size_t at = 12; at + 8 <= copy.getSize(); at += 8 + (size_t) juce::ByteOrder::littleEndianInt (b + at + 4))
            if (std::memcmp (b + at, "data", 4) == 0)
            {
                // Sets the data size to 0xffffffff, as programs do that write a WAV to a pipe and
                // cannot go back to fill it in. All samples are there, so this case expects the
                // full 48000 frames and no warning.
                std::memset (b + at + 4, 0xff, 4);
                break;
            }
        ASSERT_TRUE (streamed.replaceWithData (copy.getData(), copy.getSize()));
    }
    const struct
    {
        const char* name;
        // Refers to the File objects above without copying them; they live until the end of the
        // test.
        const juce::File& input;
        juce::int64 frames;
        const char* warning; // empty: none
    } cases[] = {
        { "a WAV cut short", truncated, 18000, "the file ends after 18000 of the 48000 frames its header gives" },
        { "a WAV with a streamed size", streamed, 48000, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = folder.getNonexistentChildFile ("out", ".wav");
        const auto result = runRender ({ c.input.getFullPathName(), "-o", out.getFullPathName() });
        // Damage that still leaves audio to render is a warning, not an error, so the exit code
        // remains 0.
        EXPECT_EQ (result.exitCode, 0) << result.output;
        auto reader = openWav (out);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, c.frames);
        if (juce::String (c.warning).isEmpty())
            EXPECT_FALSE (result.output.contains ("warning")) << result.output;
        else
            EXPECT_TRUE (result.output.contains ("bathyra-render: warning: input " + c.input.getFullPathName() + ": " + c.warning))
                << result.output;
    }

    // A file of controller events beyond the render's end says how many are not played.
    juce::MidiMessageSequence late;
    // The events fall on ticks 960 to 1344, 96 apart. A MIDI file without a tempo event runs at
    // 120 bpm, so they come at 5.0, 5.5, 6.0, 6.5 and 7.0 s.
    for (int i = 0; i < 5; ++i)
        late.addEvent (juce::MidiMessage::controllerEvent (1, 74, i), 96.0 * (10 + i)); // from 5 s on at 120 bpm
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (96);
    midi.addTrack (late);
    const auto lateFile = folder.getChildFile ("late.mid");
    {
        // The inner scope closes the stream, and so flushes the file, before the tool opens it.
        juce::FileOutputStream stream (lateFile);
        ASSERT_TRUE (midi.writeTo (stream, 1));
    }
    // The 18000 frames last 0.375 s, and the tail brings the render to 5.875 s. The events at 5.0
    // and 5.5 s are played and the other three come too late.
    const auto result = runRender ({ truncated.getFullPathName(), "-o", path ("late.wav"), "--midi", lateFile.getFullPathName(), "--tail", "5.5" });
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_TRUE (result.output.contains ("warning: 3 of the 5 controller events of the MIDI file come after the end of the render"))
        << result.output;
}

TEST_F (RenderTool, RendersRepeatByteForByteAndValueTextsReadAsInThePlugin)
{
    const auto in = folder.getChildFile ("in.wav");
    writeWav (in, makeNoise (2, 24000, 0.4f), 48000.0, 32);
    const auto input = in.getFullPathName();

    // The built-in phrase lasts long enough (6 s) for the Random LFO shape to draw its levels.
    auto render = [&] (const juce::StringArray& extra, bool builtInPhrase = false) {
        const auto out = folder.getNonexistentChildFile ("out", ".wav");
        juce::StringArray arguments { "-o", out.getFullPathName() };
        if (! builtInPhrase)
            arguments.insert (0, input);
        arguments.addArray (extra);
        const auto result = runRender (arguments);
        EXPECT_EQ (result.exitCode, 0) << arguments.joinIntoString (" ") << ": " << result.output;
        return out;
    };

    // The Random LFO shape (preset 5 uses it) and the dither follow the seed.
    for (const auto& way : { juce::StringArray { "--preset", "5" }, juce::StringArray { "--preset", "5", "--bits", "16" },
                             juce::StringArray { "--set", "lfoShape=Random", "--bits", "24", "--seed", "7" } })
    {
        SCOPED_TRACE (way.joinIntoString (" "));
        // The same command run twice must give equal files, and another seed a different one. The
        // second check shows that randomness is in play at all; without it the first would prove
        // little.
        const auto first = render (way, true);
        EXPECT_TRUE (render (way, true).hasIdenticalContentTo (first));
        auto other = way;
        // The third way already has --seed 7, so here the option appears twice. Unlike a repeated
        // --preset, this has to be accepted, and the result must not be that of seed 7.
        other.addArray ({ "--seed", "123" });
        EXPECT_FALSE (render (other, true).hasIdenticalContentTo (first));
    }

    // Pairs a value as typed with its unit, with and without a space, and the bare number it must
    // equal. For output, -inf dB must act like -24.
    const struct
    {
        const char* typed;
        const char* plain;
    } texts[] = {
        { "input=6 dB", "input=6" }, { "input=6dB", "input=6" }, { "mix=50 %", "mix=50" }, { "mix=50%", "mix=50" },
        { "output=-inf dB", "output=-24" }, { "lfoRate=2.5 Hz", "lfoRate=2.5" }, { "preDelay=120 ms", "preDelay=120" },
    };
    for (const auto& t : texts)
    {
        SCOPED_TRACE (t.typed);
        EXPECT_TRUE (render ({ "--set", t.typed }).hasIdenticalContentTo (render ({ "--set", t.plain })));
    }
}

// Has an independent program read the header, since the other tests read the output back with the
// same JUCE library that this test code uses. The name is the same in each pass, so the tool also
// has to replace its earlier output.
TEST_F (RenderTool, OtherToolsReadTheOutputWithoutWarnings)
{
    for (const char* bits : { "16", "24", "32" })
    {
        SCOPED_TRACE (bits);
        const auto out = path ("out.wav");
        ASSERT_EQ (runRender ({ "-o", out, "--bits", bits }).exitCode, 0);
        juce::ChildProcess soxi;
        ASSERT_TRUE (soxi.start (juce::StringArray { "soxi", out }, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            << "soxi (from the sox package) is needed";
        // The output is read to its end before the wait, so soxi cannot stall on a full pipe.
        const auto report = soxi.readAllProcessOutput();
        soxi.waitForProcessToFinish (10000);
        EXPECT_EQ (soxi.getExitCode(), 0u);
        EXPECT_FALSE (report.containsIgnoreCase ("warn")) << report;
        // Only the 32-bit output is floating point: the report must say "32-bit Floating Point"
        // but "16-bit Signed Integer" and "24-bit Signed Integer".
        EXPECT_TRUE (report.contains (juce::String (bits) + "-bit " + (juce::String (bits) == "32" ? "Floating Point" : "Signed Integer")))
            << report;
    }
}

TEST_F (RenderTool, AnArgumentThatIsNotUtf8IsNamedAndEveryOptionHasItsLine)
{
    // The byte 0xe9 opens a three-byte sequence in UTF-8, but a full stop follows, so the name is
    // invalid. It goes through spawnRender because a juce::String holds Unicode text and not raw
    // bytes. The message counts from 1 after the program name, so -o is argument 1.
    const auto result = spawnRender ({ "-o", "caf\xe9.wav" });
    EXPECT_EQ (result.exitCode(), 2);
    EXPECT_TRUE (result.output.contains ("argument 2 is not valid UTF-8 text: 'caf\\xE9.wav'")) << result.output;

    juce::StringArray lines;
    lines.addLines (runRender ({ "--help" }).output);
    for (const char* option : { "-o, --output", "--preset NAME", "--list-presets", "--block N", "--tail SECONDS", "--bits 16",
                                "--dither tpdf|none", "--seed N", "-h, --help" })
    {
        SCOPED_TRACE (option);
        // The two counts answer different questions: one line must begin with the option after two
        // spaces, and no other line may contain the same text, so that each option is described in
        // one place only.
        int starting = 0, containing = 0;
        for (const auto& line : lines)
        {
            starting += line.startsWith ("  " + juce::String (option)) ? 1 : 0;
            containing += line.contains (option) ? 1 : 0;
        }
        EXPECT_EQ (starting, 1);
        EXPECT_EQ (containing, 1);
    }
}
