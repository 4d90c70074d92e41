// mutebrook-render: automixes a multitrack recording, one file per microphone,
// with the very plug-in a DAW loads. `mutebrook-render --help` tells how.
#include "RenderCommand.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>

#if JUCE_WINDOWS
 #include <io.h>
 #include <windows.h>
 #define isatty _isatty
 #define STDERR_FILENO 2
#else
 #include <unistd.h>
#endif

namespace
{
std::atomic<int> stopSignal { 0 };

void onStopSignal (int signal)
{
    stopSignal.store (signal);
}

#if JUCE_WINDOWS
// The C runtime puts SIGINT back to its default before calling a handler, so
// a second Ctrl-C would end the run at once, maybe half-way through putting
// its outputs in place. The console's own handler stays for every event.
BOOL WINAPI onConsoleEvent (DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
    {
        onStopSignal (SIGINT);
        return TRUE;
    }

    // Closing the window, logging off, shutting down: the process ends when
    // this returns, so give the run a few seconds to stop and clean up.
    onStopSignal (SIGTERM);
    Sleep (4000);
    return TRUE;
}
#endif
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Ctrl-C, a polite kill and a closed terminal stop the run at its next
    // step, whatever it is doing, and it cleans up. A reader that goes away
    // (| head) makes writes to it fail rather than end the run half-way.
#if JUCE_WINDOWS
    SetConsoleCtrlHandler (onConsoleEvent, TRUE);
#else
    std::signal (SIGINT, onStopSignal);
    std::signal (SIGTERM, onStopSignal);
#endif
#ifdef SIGHUP
    std::signal (SIGHUP, onStopSignal);
    std::signal (SIGPIPE, SIG_IGN);
#endif

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    mutebrook::render::CommandHooks hooks;
    hooks.stopRequest = [] { return stopSignal.load(); };
    // A progress bar only for a person watching; logs and pipes stay quiet.
    hooks.showProgress = isatty (STDERR_FILENO) != 0;
    return mutebrook::render::runCommandLine (args, hooks);
}
