#pragma once

#include "EventLimits.h"
#include "EventList.h"
#include "ProgrammeEvent.h"
#include "SampleScan.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The events a programme's samples show one by one, found on the thread that adds them:
    clipping (samples at full scale at most 10 ms apart, one event with their count), runs of
    samples that are no numbers, silences, and the levels
    without weighting (the RMS of the whole programme and of its quietest 500 ms). A sample
    position counts once for all channels: a run on the left that goes on on the right is
    one run. In a programme of more than two channels, each channel's own silences while
    another channel plays are events too (a dead channel of a surround mix); in mono and stereo
    a silent side is left to the ear, as it always was. */
class SampleEvents
{
public:
    SampleEvents (int numChannels, double sampleRate, const EventLimits& eventLimits);

    /** The next numSamples of the programme, as given: NaN and infinities included. */
    void add (const juce::AudioBuffer<float>& buffer, int numSamples);

    struct Found
    {
        EventList events;               // in the order they start
        juce::int64 leadingSilence = 0; // samples, per channel; the whole programme when all is silent
        juce::int64 trailingSilence = 0;
        double rmsDb = 0.0;        // of every sample of every channel; a full-scale sine reads -3.01
        double noiseFloorDb = 0.0; // the lowest RMS of any 500 ms, read every 10 ms; of all when shorter
    };

    /** Closes the runs still open at the end of the programme. */
    Found finish();

private:
    /** A run of consecutive sample positions that meet a condition. */
    struct Run
    {
        bool open = false;
        juce::int64 start = 0;
        double extreme = 0.0;
    };

    /** Clipped samples found less than the gap apart, on any channel. */
    struct ClipRun
    {
        bool open = false;
        juce::int64 start = 0;
        juce::int64 last = 0; // the latest position with a clipped sample
        double loudest = 0.0;
        juce::int64 samples = 0; // all channels counted
    };

    bool addUneventful (const juce::AudioBuffer<float>& buffer, int from, int to);
    void addSampleBySample (const juce::AudioBuffer<float>& buffer, int from, int to);
    void extend (Run& run, juce::int64 position, double value) noexcept;
    void addClipped (juce::int64 position, int count, float loudest);
    void closeClips();
    void close (Run& run, ProgrammeEvent::Kind kind, juce::int64 end, bool inDecibels);
    void closeSilence (juce::int64 end);
    void closeChannelSilence (int channel, juce::int64 end);
    void takeStep();

    /** A channel below the silence threshold, and whether another played meanwhile. */
    struct ChannelSilence
    {
        Run run;
        bool othersPlayed = false;
    };

    const int channels;
    const float silenceBelow;       // linear
    const juce::int64 minSilence;   // samples
    const juce::int64 shortestEdge; // samples of leading or trailing silence that make an event
    const juce::int64 step;         // samples between two readings of the quietest window
    const juce::int64 clipGap;      // samples: clipped samples at most this far apart are one event
    const EventLimits limits;
    EventList events;
    ClipRun clips;
    Run nonFinite, silence;
    std::vector<ChannelSilence> channelSilences; // per channel, for more than two; else empty
    std::vector<float> magnitudes;               // of the position under way, per channel
    std::vector<const float*> starts;            // where the part under way starts, per channel
    std::vector<float> loudestOfPart;            // its loudest magnitude of the channels, per sample
    juce::int64 taken = 0;
    juce::int64 leadingSilence = 0, trailingSilence = 0;
    double totalEnergy = 0.0;         // sum of squares of every finite sample
    std::vector<double> stepEnergies; // the last window's steps, a ring
    double stepEnergy = 0.0;          // of the step under way
    juce::int64 inStep = 0;           // samples of it so far
    juce::int64 steps = 0;            // steps completed
    double quietestWindow;            // mean square

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleEvents)
};
