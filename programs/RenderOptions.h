#pragma once

#include "hosting/RenderSession.h"
#include "measuring/DeliveryTarget.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** The render host's command line, parsed and checked before anything is read or written. */
struct RenderOptions
{
    static constexpr int maxBlockSize = 65536;
    static constexpr double maxFrameRate = 120.0;

    juce::File input;               // the one file; none: the built-in demo, standard input or a batch
    bool standardInput = false;     // "-": the audio comes on standard input
    std::vector<juce::File> inputs; // every file and folder named, in order
    int jobs = 0;                   // --jobs: files analysed at once in a batch; 0: one per core
    juce::StringArray forwarded;    // the options each file of a batch runs with
    juce::File outputFolder;        // default: ./out
    int blockSize = RenderSession::defaultBlockSize;
    std::vector<double> pictureTimes; // --at, ascending, seconds
    double frameRate = 0.0;           // --frames; 0: no frame sequence
    bool pictureAtEnd = true;
    bool csv = true;
    bool plot = true;
    bool html = true;      // report.html, and a batch's index.html
    bool dualMono = false; // --dual-mono: a mono file's standard figures as if on both channels
    bool referenceLoudness = false; // --reference-loudness: measured by the library itself
    juce::String channelOrder; // --channel-order: where the channels play; empty: as the file says
    bool downmix = false;      // --downmix: the figures of the stereo downmix too
    bool json = false;     // --json: one line of JSON on stdout in place of the summary
    bool help = false;
    std::optional<DeliveryTarget> target; // --target: the programme is checked against it
    EventLimits eventLimits;              // --silence-threshold, --min-silence, and the target's limits

    // Exit statuses, for scripts.
    static constexpr int exitPass = 0;         // through bit-identical, and the target met if one was given
    static constexpr int exitError = 1;        // unreadable input, unwritable output, or the audio changed
    static constexpr int exitUsage = 2;        // a wrong command line
    static constexpr int exitTargetMissed = 3; // the programme misses the target

    /** Several files, or a folder: each runs on its own (BatchRun). */
    bool isBatch() const { return inputs.size() > 1 || (inputs.size() == 1 && inputs.front().isDirectory()); }

    /** Parses the arguments (without the program name). Returns an empty string, or a
        one-line reason the command line is wrong. */
    juce::String parse (const juce::StringArray& args, const juce::File& workingDirectory);

    /** The --help text, with an example for every option. */
    static juce::String helpText();
};
