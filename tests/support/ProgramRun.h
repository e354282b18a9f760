#pragma once

#include <juce_core/juce_core.h>

// A program run by a test the way a user runs it: what it wrote and how it ended.
struct ProgramRun
{
    bool started = false;
    bool finished = false; // ended within the time it was given after closing its output
    int exitCode = -1;
    juce::String output;
};

// Runs `command` (the program, then its arguments), reads the asked-for streams until the program
// closes them, then gives it `timeoutMs` to end before it is killed.
inline ProgramRun runProgram (const juce::StringArray& command,
                              int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr,
                              int timeoutMs = 120000)
{
    ProgramRun run;
    juce::ChildProcess process;
    if (! process.start (command, streams))
        return run;
    run.started = true;
    run.output = process.readAllProcessOutput();
    run.finished = process.waitForProcessToFinish (timeoutMs);
    if (! run.finished)
        process.kill();
    run.exitCode = (int) process.getExitCode();
    return run;
}
