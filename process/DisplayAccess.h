#pragma once

#include <juce_core/juce_core.h>

/** What our programs do with the X display that DISPLAY names. A program that shows no window
    must never reach one (whoever's it is, and however slow or grabbed it may be), and one that
    shows windows must not wait on a server that does not answer. */
namespace displayaccess
{
/** Takes DISPLAY out of this process's environment, so that nothing in it reaches an X server:
    not the framework (which opens one for the desktop's metrics as soon as a component asks),
    not a plug-in it loads (whose own copy of the framework opens one on its message thread),
    not a child it starts. Pictures are drawn in memory either way. Call first thing in main,
    before any thread. */
void withoutDisplay();

/** Why the X server that DISPLAY names cannot serve windows, or an empty string when it answered
    the opening of a connection within timeoutMs: DISPLAY unset or unreadable, no server there,
    or a server that took no notice of the new client (one held by another client's grab, or
    no X server at all behind the socket). Never waits longer than timeoutMs; Xlib's own opening
    of a display has no limit. */
juce::String problemReaching (int timeoutMs);
} // namespace displayaccess
