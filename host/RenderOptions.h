#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The render host's command line, parsed and checked before anything is read or written. */
struct RenderOptions
{
    static constexpr int maxBlockSize = 65536;
    static constexpr double maxFrameRate = 120.0;

    juce::File input;        // none: the built-in demo
    juce::File outputFolder; // default: ./out
    int blockSize = 512;
    std::vector<double> pictureTimes; // --at, ascending, seconds
    double frameRate = 0.0;           // --frames; 0: no frame sequence
    bool pictureAtEnd = true;
    bool csv = true;
    bool plot = true;
    bool help = false;

    /** Parses the arguments (without the program name). Returns an empty string, or a
        one-line reason the command line is wrong. */
    juce::String parse (const juce::StringArray& args, const juce::File& workingDirectory);

    /** The --help text, with an example for every option. */
    static juce::String helpText();
};
