#pragma once

#include "KWeighting.h"

#include <cstddef>
#include <vector>

/** A programme's K-weighted loudness in 10 ms steps, fast: the mean square of each step, every
    channel weighed as BS.1770 sums them, as the reference library's 10 ms window gives it. The
    programme's windows and gating blocks are whole numbers of these steps wherever 10 ms is a
    whole number of samples, which is what it is for.

    The filter is the library's, run in its order of operations, in eight vector lanes side by
    side. With fewer channels than lanes, each channel is also cut in time into segments filtered
    at once; a segment's filter starts from silence a warm-up before the segment, whose outputs
    are dropped. The filter forgets where it started by a factor of about 1e-17 within the
    warm-up, below a double's precision, so every step after it is the sequential filter's
    step to the last bits (the tests compare them with the library's). With five channels
    weighed or more, no channel is cut and every output is the library's to the bit.

    Not for an audio callback: it buffers seconds of samples and allocates as it starts. */
class StepEnergies
{
public:
    /** weights: BS.1770's weight of each channel in the sum (0 for one left out, an LFE). */
    StepEnergies (double sampleRate, std::vector<double> weights);

    /** Takes the next frames, interleaved, all finite, and appends the mean squares of the
        steps they complete to steps, in order. Steps come out in batches of seconds. */
    void add (const float* interleaved, size_t numFrames, std::vector<double>& steps);

    /** Filters what is left and appends its whole steps; a last partial step is not a step. */
    void finish (std::vector<double>& steps);

    /** After finish(): the weighted mean square of the programme's last length samples, as
        the library gives a window that ends with the programme (length at most 3 s). */
    double lastWindow (size_t length) const;

    size_t samplesPerStep() const noexcept { return step; }

private:
    void filterBatch (size_t segments, size_t segmentLength, std::vector<double>& steps);

    const KWeighting filter;
    const std::vector<double> weights;
    std::vector<size_t> played;              // the channels with a weight, the only ones filtered
    const size_t step;                       // samples in 10 ms
    const size_t warmUp;                     // samples a cut segment's filter runs before its first step
    const size_t retained;                   // samples kept before the unfiltered ones: a warm-up and the last 3 s
    size_t segmentsPerChannel;               // 1 when the channels fill the lanes
    size_t laneWarmUp;                       // the warm-up, where channels are cut; else 0
    size_t batch;                            // samples filtered at once: whole steps of every segment
    std::vector<std::vector<float>> pending; // per played channel: kept samples, then unfiltered ones
    size_t kept;                             // of pending, the samples already filtered
    std::vector<std::vector<double>> states; // per played channel: the filter a lane's warm-up before the unfiltered
    std::vector<float> silence;              // what a lane without a channel reads
    std::vector<double> energies;            // per step and lane, a batch's sums of squares
    size_t unweighed = 0;                    // with no channel weighed, the samples of a step begun
};
