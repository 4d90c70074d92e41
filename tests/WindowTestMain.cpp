#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

// The window tests run on a bare virtual X server, where no window manager has
// made its atoms yet; the framework only looks those up when it opens a window
// and fails without them. Making them first, on a connection that stays open
// so the server keeps them, lets it open windows there.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "no X display: run these tests on one (xvfb-run -a)\n");
        return 1;
    }

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_USER_TIME", "_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "XdndAware", "XdndEnter",
                              "XdndLeave", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished", "XdndSelection",
                              "XdndTypeList", "XdndActionList", "XdndActionCopy", "XdndActionPrivate",
                              "XdndActionDescription", "XdndActionMove", "XdndActionLink", "XdndActionAsk", "_XEMBED",
                              "_XEMBED_INFO" })
        XInternAtom (display, name, False);
    XSync (display, False);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }

    XCloseDisplay (display);
    return result;
}
