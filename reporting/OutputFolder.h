#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

/** The folder the render host writes a run into. Every file is written whole under a
    temporary name beside its target and flushed to the disk, and only when the run has
    succeeded (commit()) do this run's files replace the earlier run's. A reader never finds a
    half-written file, the folder shows the files of one run, and a run that fails or is
    interrupted leaves the folder as it found it.

    Nothing is written or deleted outside the folder: a sub-folder that is a symbolic link is
    refused, renaming replaces a link in the folder instead of writing through it, and only
    regular files directly inside, under the names the render host gives its pictures, are
    ever deleted. */
class OutputFolder
{
public:
    explicit OutputFolder (juce::File folder);

    /** Unless commit() has succeeded: removes what this run wrote, and the folders prepare()
        created when they are empty again. */
    ~OutputFolder();

    /** Creates the folder (and a sub-folder, if given: one name, such as "frames") when
        missing and checks that it takes new files. A sub-folder must be a real folder inside
        this one. Returns an empty string, or why it cannot be written. */
    juce::String prepare (const juce::String& subFolder = {});

    /** Each writes a file of this run under its temporary name and returns an empty string,
        or why the file could not be written. */
    juce::String writePng (const juce::String& relativePath, const juce::Image& image);
    juce::String writeText (const juce::String& relativePath, const juce::String& text);
    juce::String writeBytes (const juce::String& relativePath, const juce::MemoryBlock& bytes);

    /** The run has succeeded: this run's files replace the earlier run's (editor.png,
        editor-at-*s.png, frames/frame-*.png, loudness.png, readings.csv, events.csv, channels.csv and
        report.html: a report left from another run would give that run's verdict), and the
        folder is flushed to the disk. Returns an empty string, or why that failed; the folder
        then holds the earlier run's files as they were. */
    juce::String commit();

    juce::File fileFor (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

private:
    juce::String write (const juce::String& relativePath, const std::function<bool (juce::OutputStream&)>& writer);
    juce::File temporaryFileFor (const juce::String& relativePath) const;
    /** A file of the earlier run, and the second name it is kept under during commit(). */
    struct Replaced
    {
        juce::String relativePath;
        juce::File kept;
    };
    juce::String keepEarlierRun (std::vector<Replaced>& earlier) const;
    bool restore (const std::vector<Replaced>& earlier) const;
    static void dropKept (const std::vector<Replaced>& earlier);

    juce::File folder;
    const juce::String temporaryPrefix;     // the names this run writes under until commit()
    std::vector<juce::String> written;      // relative paths, in the order written
    std::vector<juce::File> createdFolders; // by prepare(), outermost first
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputFolder)
};
