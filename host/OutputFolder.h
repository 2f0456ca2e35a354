#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

/** The folder the render host writes into. Every file is written under a temporary name
    beside its target and renamed into place when complete, so a reader never finds a
    half-written picture or table, and a failed run leaves the previous file as it was. */
class OutputFolder
{
public:
    explicit OutputFolder (juce::File folder);

    /** Creates the folder (and a sub-folder, if given) when missing and checks that it takes
        new files. Returns an empty string, or why it cannot be written. */
    juce::String prepare (const juce::String& subFolder = {});

    /** Each returns an empty string, or why the file could not be written. */
    juce::String writePng (const juce::String& relativePath, const juce::Image& image) const;
    juce::String writeText (const juce::String& relativePath, const juce::String& text) const;

    juce::File fileFor (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

private:
    juce::String write (const juce::String& relativePath, const std::function<bool (juce::OutputStream&)>& writer) const;

    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputFolder)
};
