// The Standalone app's entry point on Linux: the framework's own app, with a display check
// in front. The framework opens its window without asking whether a display was reached and
// crashes when none was, so someone starting the app over ssh or from a service would see
// only a segmentation fault.

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

// The framework's Standalone app, defined by its Standalone wrapper.
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
/** Opens and closes a connection to the X server that DISPLAY names. The X library is loaded
    at run time, as the framework loads it: linked in, it would make the executable export
    symbols of its own. */
bool displayIsReachable()
{
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));

    bool reachable = false;
    if (openDisplay != nullptr && closeDisplay != nullptr)
    {
        if (auto* display = openDisplay (nullptr))
        {
            closeDisplay (display);
            reachable = true;
        }
    }

    dlclose (x11);
    return reachable;
}
} // namespace

int main (int argc, char* argv[])
{
    if (! displayIsReachable())
    {
        // Written to the descriptor: the stdio stream would make the executable carry (and
        // export) its own copy of the C library's stderr.
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == '\0')
            dprintf (STDERR_FILENO, "KIV ZURUR needs a display: DISPLAY is not set\n");
        else
            dprintf (STDERR_FILENO, "KIV ZURUR needs a display: cannot open display %s\n", name);
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
