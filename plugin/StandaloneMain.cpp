// The Standalone app's entry point: the framework's own app with a display check in front.
// The framework opens its window without asking whether a display was reached and crashes
// when none was, so someone starting the app over ssh or from a service would see only a
// segmentation fault.

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

// The framework's Standalone app, defined by its Standalone wrapper.
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
bool displayIsReachable()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    XCloseDisplay (display);
    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    if (! displayIsReachable())
    {
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == '\0')
            std::fputs ("KIV ZURUR needs a display: DISPLAY is not set\n", stderr);
        else
            std::fprintf (stderr, "KIV ZURUR needs a display: cannot open display %s\n", name);
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
