#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** A file that holds the latest of something and is replaced whole, often (status.json, every
    second): written under a temporary name beside it and renamed over it, so a reader finds the
    old or the new file, never half of one; a link planted under its name is replaced, not
    followed. Not flushed to the disk: the next replacement comes within a second. */
namespace snapshotfile
{
/** Returns an empty string, or "cannot write <file>: <reason>". */
juce::String replace (const juce::File& file, const std::string& text);
} // namespace snapshotfile
