#pragma once

#include <juce_core/juce_core.h>

/** A temporary folder for the files a test writes, removed with everything in it afterwards. */
struct ScratchFolder
{
    juce::File folder = juce::File::createTempFile ("kiv-test");
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    /** A file's text, by its path under the folder. */
    juce::String read (const juce::String& path) const { return folder.getChildFile (path).loadFileAsString(); }
};
