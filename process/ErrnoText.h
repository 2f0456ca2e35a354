#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>

/** The system's words for an error number, by default the latest call's: the reason a file or
    process call failed, for a one-line message. Read it before any other call that may set errno. */
inline juce::String errnoText (int error = errno)
{
    return std::strerror (error);
}
