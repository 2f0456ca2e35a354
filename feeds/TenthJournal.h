#pragma once

#include "FeedMeter.h"

#include <functional>
#include <optional>

/** The tenths of a second as the log measured them, a line each in the day's tenths.csv, so that
    a logger started again (after a crash, a power cut, an update) takes up the hour, the day and
    the programme under way with the figures of everything measured in them, as one run would
    have had. The tenth's energy, which the gated figures are made of, is written to the last bit
    (17 significant digits), so a period's integrated loudness and range after a restart are
    those of an unbroken run over the same audio; the 10 ms steps and the peaks, which only
    decide the loudest windows and peaks, to 0.001 dB. Only today's and yesterday's are needed:
    older ones are removed (olddays::removeRestartRecords). A feed of more than two channels
    writes a sample peak and a true peak for each of its channels, in its order, where the
    header names the two of stereo (which mono and stereo write). */
namespace tenthjournal
{
constexpr const char* fileName = "tenths.csv";

/** The header line of the file. */
juce::String header();

/** A tenth that started at startMs (UTC ms since 1970) as a line, without its newline. */
juce::String line (juce::int64 startMs, const Tenth& tenth);

/** The line that says the logger stopped at endMs, for the reason given ("stream ended"). */
juce::String endLine (juce::int64 endMs, const juce::String& reason);

/** A line read back: a tenth, or where a run ended; none when it is not one (the header, a
    damaged line). */
struct Entry
{
    juce::int64 startMs = 0; // of the tenth, or where the run ended
    Tenth tenth;
    juce::String ended; // why the run ended there; empty for a tenth
};
std::optional<Entry> parse (const juce::String& line);

/** Calls back with each entry of the day's file under the log's folder, in the order written;
    a file that is missing has none. With fromMs (not -1), the file is entered near the first
    entry at or after it, found by halving (the file is in time order), so that the tail after
    a checkpoint is read without the rest; entries before it may still come. Returns the number
    of lines that were not entries (besides the header). */
int read (const juce::File& outputFolder, const juce::String& day, const std::function<void (const Entry&)>& take, juce::int64 fromMs = -1);
} // namespace tenthjournal
