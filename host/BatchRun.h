#pragma once

#include "RenderOptions.h"

/** Several audio files in one call: each runs in a kiv_render process of its own, up to
    options.jobs at once, into its own folder under the output folder, and the figures of all
    are printed at the end, as a table or as JSON lines. A file that fails is reported in its
    row without stopping the others. */
class BatchRun
{
public:
    /** The audio files of the inputs in the order given, each folder's files sorted by name.
        Returns an empty string, or why the inputs hold nothing to analyse. */
    static juce::String collectFiles (const std::vector<juce::File>& inputs, juce::Array<juce::File>& files);

    /** A folder name per file, from its name without the extension and leading dots; "-2",
        "-3"... where two files would share one, so no folder ever mixes two inputs. */
    static juce::StringArray folderNames (const juce::Array<juce::File>& files);

    /** Runs the batch; returns the exit status: an error in any file, else a missed target in
        any, else a pass. */
    static int run (const RenderOptions& options);
};
