#pragma once

#include "RenderOptions.h"

/** Several audio files in one call: each runs in a kiv_render process of its own (the very
    binary that is running, never one found by name), up to options.jobs at once, into its own
    folder under the output folder, and the figures of all are printed at the end, as a table
    or as JSON lines. A file that fails is reported in its row without stopping the others.

    Each run has a time limit that grows with its audio (see timeLimitSeconds in the source);
    one past it is stopped and fails in its row. SIGTERM, SIGINT or SIGHUP to the batch is
    passed on to every run, which ends with it: the batch waits for them and exits with
    128 + the signal. The environment variable KIV_RENDER_TIME_LIMIT_SCALE, a factor on every
    limit, exists only so that tests can reach a limit in seconds. */
class BatchRun
{
public:
    /** The regular files of the inputs in the order given, each folder's files sorted by name.
        A folder's sub-folders and its named pipes, sockets and devices are not analysed but
        named in skipped, one line each. Returns an empty string, or why the inputs hold
        nothing to analyse. */
    static juce::String collectFiles (const std::vector<juce::File>& inputs, juce::Array<juce::File>& files, juce::StringArray& skipped);

    /** A folder name per file, from its name without the extension and leading dots; "-2",
        "-3"... where two files would share one, so no folder ever mixes two inputs. */
    static juce::StringArray folderNames (const juce::Array<juce::File>& files);

    /** Runs the batch; returns the exit status: an error in any file, else a missed target in
        any, else a pass; 128 + the signal when interrupted. */
    static int run (const RenderOptions& options);
};
