#pragma once

#include <juce_core/juce_core.h>

/** Files written so that they survive a crash or a power cut once a caller says "wrote": the
    bytes and the folder's entry flushed to the disk, and every failure with the system's reason
    ("No space left on device"), never a short write taken for success. */
namespace durablefile
{
/** Creates the file, which must not exist yet (nor be a link), writes all the bytes and flushes
    them to the disk. On failure nothing is left under the name. Returns an empty string, or
    "cannot write <file>: <reason>" where the file is `shownAs` (the name the user will see). */
juce::String writeNew (const juce::File& file, const void* data, size_t size, const juce::File& shownAs);

/** Flushes the folder's entries (names created, renamed or removed) to the disk. Returns an
    empty string, or why that failed. */
juce::String syncFolder (const juce::File& folder);

/** Writes the bytes under a temporary name beside the target, flushed, then renames them into
    place, replacing a file or link of that name without following it. Returns an empty
    string, or "cannot write <target>: <reason>". */
juce::String replace (const juce::File& target, const void* data, size_t size);
} // namespace durablefile
