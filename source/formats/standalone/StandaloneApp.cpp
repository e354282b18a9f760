// The Standalone app: the framework's, compiled here with an application class of our own in
// front of it.
//
// Ended by SIGTERM (a session manager, `kill`, a service stop) or SIGINT (Ctrl+C in the terminal
// that started it), the app saves and quits exactly as when its window is closed: the plug-in's
// state, the audio and MIDI device setup and the window position go to its settings file
// (~/.config/Bathyra.settings). The framework on its own leaves SIGTERM to its default (the
// process just ends, nothing saved) and quits on SIGINT without saving the plug-in's state.
//
//   Bathyra --list-audio-device-types    prints the audio device types this build offers, one a
//                                        line (ALSA, JACK), and exits

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterApp.cpp>

#include <cstdio>

#if JUCE_LINUX || JUCE_BSD
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
// Written by the signal handler, read on the message thread: the only thing a handler may safely
// do is write to a pipe.
int quitPipe[2] = { -1, -1 };

extern "C" void requestQuitFromSignal (int)
{
    const char byte = 'q';
    [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
}
#endif

class BathyraStandaloneApp final : public juce::StandaloneFilterApp
{
public:
    void initialise (const juce::String& commandLine) override
    {
        if (commandLine.contains ("--list-audio-device-types"))
        {
            juce::AudioDeviceManager devices;
            for (auto* type : devices.getAvailableDeviceTypes())
                std::printf ("%s\n", type->getTypeName().toRawUTF8());
            std::fflush (stdout);
            setApplicationReturnValue (0);
            quit();
            return;
        }

       #if JUCE_LINUX || JUCE_BSD
        listenForQuitSignals();
       #endif
        juce::StandaloneFilterApp::initialise (commandLine);
    }

   #if JUCE_LINUX || JUCE_BSD
    void shutdown() override
    {
        if (quitPipe[0] >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
        juce::StandaloneFilterApp::shutdown();
    }

private:
    void listenForQuitSignals()
    {
        if (::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        // The message thread hears the pipe and quits the way the system asks an app to quit:
        // the plug-in's state is saved, then everything the window's closing saves.
        juce::LinuxEventLoop::registerFdCallback (quitPipe[0], [] (int fd)
        {
            char bytes[16];
            while (::read (fd, bytes, sizeof (bytes)) > 0) {}
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });

        struct sigaction action {};
        action.sa_handler = requestQuitFromSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction (SIGTERM, &action, nullptr);
        sigaction (SIGINT, &action, nullptr);
    }
   #endif
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (BathyraStandaloneApp)
JUCE_MAIN_FUNCTION_DEFINITION
