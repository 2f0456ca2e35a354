#pragma once

#include "FeedMeter.h"
#include "RecentEnergies.h"

#include <deque>
#include <optional>

/** One second of the log: the readings a regulator reads, from the tenths that fell in it.
    Levels are linear energies and magnitudes; writers turn them into LUFS and dB. */
struct SecondRow
{
    juce::int64 startMs = 0;                  // the second's start, UTC milliseconds since 1970
    int tenths = 0;                           // measured in it: 10 unless a gap fell in it
    std::optional<double> maxMomentaryEnergy; // the loudest 400 ms window ending in it, read every 10 ms; none before 400 ms unbroken
    std::optional<double> shortTermEnergy;    // the 3 s window ending with it; none before 3 s unbroken
    std::array<double, Tenth::maxChannels> truePeak {}, samplePeak {};
    std::optional<double> minCorrelation;         // two channels or more: the lowest of its tenths' (of the front pair)
    std::optional<double> minSurroundCorrelation; // a layout with a surround pair: the same of that pair
    juce::int64 nonFinite = 0;
};

/** Gathers timestamped tenths into seconds of the clock that stamps them, and reads the
    momentary (400 ms) and short-term (3 s) windows, over unbroken audio only, as they end. */
class SecondRows
{
public:
    explicit SecondRows (int numChannels, bool hasSurroundPair = false)
        : channels (numChannels)
        , surroundPair (hasSurroundPair)
    {
    }

    /** Takes the tenth that starts at startMs. A second's row is finished by the tenth that
        ends it, or by one that starts a later second. */
    void add (juce::int64 startMs, const Tenth& tenth);

    /** The rows finished, oldest first, one a call; none when there are no more. */
    std::optional<SecondRow> takeFinished();

    /** A gap follows: the windows start again. The row under way goes on, so that audio after
        a gap inside its second joins it: a second never has two rows. */
    void gap() noexcept { steps.clear(); }

    /** The row under way, if any, taken to be written now (the log ends, or its channels
        change); the windows start again. */
    std::optional<SecondRow> finishRow();

    /** The feed's channels from now on, and whether they have a surround pair; call after gap(). */
    void setChannels (int numChannels, bool hasSurroundPair) noexcept
    {
        channels = numChannels;
        surroundPair = hasSurroundPair;
    }

private:
    std::optional<SecondRow> takeRow();

    int channels;
    bool surroundPair;
    RecentEnergies steps { 300 };   // of 10 ms
    std::optional<SecondRow> row;   // the second under way
    std::deque<SecondRow> finished; // not yet taken
};
