#include "StepEnergies.h"

#include "process/CpuFeatures.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr size_t lanes = 8;           // filters run side by side: two AVX registers of doubles
constexpr size_t order = 4;           // the filter's state, v1 .. v4
constexpr double warmUpSeconds = 0.2; // the high-pass's slowest mode falls by e^-48 in it
constexpr double batchSeconds = 4.0;  // samples gathered per channel before a batch is filtered
constexpr double lastWindowSeconds = 3.0;

/** One lane filter's state in a vector of lanes, and its sum of squares in the step. */
template <typename V>
struct Chain
{
    V v1, v2, v3, v4, sum;
};

/** The next sample of each lane of a chain: the library's operations in its order, lane by
    lane, never fused (the build keeps products and sums apart, and AVX2 has no FMA), so a lane
    that starts where the library stands gives its doubles on any processor. */
template <typename V>
__attribute__ ((always_inline)) inline void advance (Chain<V>& c, const V& x, V& y, const KWeighting& k)
{
    const V v0 = x - k.a[1] * c.v1 - k.a[2] * c.v2 - k.a[3] * c.v3 - k.a[4] * c.v4;
    y = k.b[0] * v0 + k.b[1] * c.v1 + k.b[2] * c.v2 + k.b[3] * c.v3 + k.b[4] * c.v4;
    c.v4 = c.v3;
    c.v3 = c.v2;
    c.v2 = c.v1;
    c.v1 = v0;
}

/** A chain's state read from, or written to, state[order][lanes], from lane first on: its
    lanes lie side by side there. Copied whole: a vector written lane by lane is one the
    compiler takes for read before it is written. */
template <typename V>
__attribute__ ((always_inline)) inline void loadState (Chain<V>& c, const double* state, size_t first)
{
    std::memcpy (&c.v1, state + 0 * lanes + first, sizeof (V));
    std::memcpy (&c.v2, state + 1 * lanes + first, sizeof (V));
    std::memcpy (&c.v3, state + 2 * lanes + first, sizeof (V));
    std::memcpy (&c.v4, state + 3 * lanes + first, sizeof (V));
}

template <typename V>
__attribute__ ((always_inline)) inline void storeState (const Chain<V>& c, double* state, size_t first)
{
    std::memcpy (state + 0 * lanes + first, &c.v1, sizeof (V));
    std::memcpy (state + 1 * lanes + first, &c.v2, sizeof (V));
    std::memcpy (state + 2 * lanes + first, &c.v3, sizeof (V));
    std::memcpy (state + 3 * lanes + first, &c.v4, sizeof (V));
}

template <typename V>
__attribute__ ((always_inline)) inline void keepSum (const Chain<V>& c, double* energies, size_t first)
{
    std::memcpy (energies + first, &c.sum, sizeof (V));
}

/** Each lane's next sample, widened, from its own channel and place. */
template <typename V, size_t width>
__attribute__ ((always_inline)) inline void gather (V& x, const float* const* inputs, size_t first, size_t i)
{
    double samples[width];
    for (size_t j = 0; j < width; ++j)
        samples[j] = static_cast<double> (inputs[first + j][i]);
    std::memcpy (&x, samples, sizeof (V));
}

/** Two chains of `width` lanes each, lanes first .. first + 2 * width of the eight: two
    filters' latencies overlap. See filterLanes. */
template <typename V, size_t width>
__attribute__ ((always_inline)) inline void filterPass (const KWeighting& k, const float* const* inputs, size_t first, size_t length, size_t warmUp, size_t snapshotAt, size_t step, double* state, double* energies)
{
    Chain<V> a {}, b {};
    loadState (a, state, first);
    loadState (b, state, first + width);
    size_t inStep = 0, q = 0;
    for (size_t i = 0; i < length; ++i)
    {
        V xa, xb;
        gather<V, width> (xa, inputs, first, i);
        gather<V, width> (xb, inputs, first + width, i);
        V ya, yb;
        advance (a, xa, ya, k);
        advance (b, xb, yb, k);
        if (i + 1 == snapshotAt)
        {
            storeState (a, state, first);
            storeState (b, state, first + width);
        }
        if (i < warmUp)
            continue;
        a.sum += ya * ya;
        b.sum += yb * yb;
        if (++inStep == step)
        {
            keepSum (a, energies + q * lanes, first);
            keepSum (b, energies + q * lanes, first + width);
            ++q;
            a.sum = V {};
            b.sum = V {};
            inStep = 0;
        }
    }
    if (inStep > 0)
    {
        keepSum (a, energies + q * lanes, first);
        keepSum (b, energies + q * lanes, first + width);
    }
}

using FourDoubles = double __attribute__ ((vector_size (32)));
using TwoDoubles = double __attribute__ ((vector_size (16)));

__attribute__ ((target ("avx2"))) void filterLanesAvx2 (const KWeighting& k, const float* const* inputs, size_t length, size_t warmUp, size_t snapshotAt, size_t step, double* state, double* energies)
{
    filterPass<FourDoubles, 4> (k, inputs, 0, length, warmUp, snapshotAt, step, state, energies);
}

void filterLanesSse2 (const KWeighting& k, const float* const* inputs, size_t length, size_t warmUp, size_t snapshotAt, size_t step, double* state, double* energies)
{
    filterPass<TwoDoubles, 2> (k, inputs, 0, length, warmUp, snapshotAt, step, state, energies);
    filterPass<TwoDoubles, 2> (k, inputs, 4, length, warmUp, snapshotAt, step, state, energies);
}

/** Eight filters side by side over length samples; lane l reads inputs[l][0 .. length). state
    holds each lane's v1 .. v4 as [order][lanes]: what the lanes start from, and on return what
    they were after snapshotAt samples. The first warmUp outputs are dropped; from there each
    step of squared outputs is summed from 0.0, sample by sample as the library sums a window,
    into energies[q * lanes + l], a last partial step too. Every lane gives the same doubles
    whichever of the two is run. */
void filterLanes (const KWeighting& k, const float* const* inputs, size_t length, size_t warmUp, size_t snapshotAt, size_t step, double* state, double* energies)
{
    (hasAvx2() ? filterLanesAvx2 : filterLanesSse2) (k, inputs, length, warmUp, snapshotAt, step, state, energies);
}

size_t samplesIn (double seconds, double rate) { return static_cast<size_t> (std::lround (seconds * rate)); }
} // namespace

StepEnergies::StepEnergies (double sampleRate, std::vector<double> channelWeights)
    : filter (KWeighting::at (static_cast<double> (std::lround (sampleRate))))
    , weights (std::move (channelWeights))
    , step (static_cast<size_t> (std::max (1L, std::lround (sampleRate) / 100)))
    , warmUp (samplesIn (warmUpSeconds, sampleRate))
    , retained (warmUp + samplesIn (lastWindowSeconds, sampleRate) + 2 * step)
{
    for (size_t c = 0; c < weights.size(); ++c)
        if (weights[c] != 0.0)
            played.push_back (c);
    segmentsPerChannel = played.empty() ? 1 : std::max<size_t> (1, lanes / played.size());
    // Uncut, every lane goes on from where its channel stands: no warm-up.
    laneWarmUp = segmentsPerChannel > 1 ? warmUp : 0;
    const auto perBatch = segmentsPerChannel * step;
    batch = std::max<size_t> (1, samplesIn (batchSeconds, sampleRate) / perBatch) * perBatch;
    // The samples before the programme are silence, and so is the filter there: a warm-up of
    // them is the library's start exactly.
    pending.assign (played.size(), std::vector<float> (warmUp, 0.0f));
    kept = warmUp;
    states.assign (played.size(), std::vector<double> (order, 0.0));
}

void StepEnergies::add (const float* interleaved, size_t numFrames, std::vector<double>& steps)
{
    const auto channels = weights.size();
    for (size_t p = 0; p < played.size(); ++p)
    {
        auto& samples = pending[p];
        const auto before = samples.size();
        samples.resize (before + numFrames);
        const float* in = interleaved + played[p];
        for (size_t i = 0; i < numFrames; ++i)
            samples[before + i] = in[i * channels];
    }
    if (played.empty())
    {
        // Nothing is weighed: every step is silence, as the library gives it.
        for (unweighed += numFrames; unweighed >= step; unweighed -= step)
            steps.push_back (0.0);
        return;
    }
    // Batches of a fixed length, so that segments start at the same samples however the
    // programme is handed over: the figures never depend on the blocks it came in.
    while (pending.front().size() - kept >= batch)
        filterBatch (segmentsPerChannel, batch / segmentsPerChannel, steps);
}

void StepEnergies::finish (std::vector<double>& steps)
{
    if (played.empty())
        return;
    if (const auto unfiltered = pending.front().size() - kept; unfiltered > 0)
        filterBatch (1, unfiltered, steps);
}

void StepEnergies::filterBatch (size_t g, size_t segmentLength, std::vector<double>& steps)
{
    const juce::ScopedNoDenormals noDenormals; // as the library filters: a denormal is 0
    const auto used = played.size() * g;
    const auto packs = (used + lanes - 1) / lanes;
    const auto stepsPerSegment = (segmentLength + step - 1) / step;
    const auto length = laneWarmUp + segmentLength;
    if (silence.size() < length)
        silence.assign (length, 0.0f);
    energies.assign (packs * stepsPerSegment * lanes, 0.0);

    for (size_t pack = 0; pack < packs; ++pack)
    {
        const float* inputs[lanes];
        double state[order * lanes] {};
        for (size_t l = 0; l < lanes; ++l)
        {
            const auto lane = pack * lanes + l;
            inputs[l] = silence.data();
            if (lane >= used)
                continue;
            // Lane (channel, segment): a segment starts a warm-up early; the first goes on from
            // where the channel's filter stands, the others start from silence.
            const auto p = lane / g, segment = lane % g;
            inputs[l] = pending[p].data() + kept + segment * segmentLength - laneWarmUp;
            if (segment == 0)
                for (size_t s = 0; s < order; ++s)
                    state[s * lanes + l] = states[p][s];
        }
        filterLanes (filter, inputs, length, laneWarmUp, segmentLength, step, state, energies.data() + pack * stepsPerSegment * lanes);
        // The last segment's filter, a lane's warm-up before the end, is where the channel goes on.
        for (size_t l = 0; l < lanes; ++l)
            if (const auto lane = pack * lanes + l; lane < used && lane % g == g - 1)
                for (size_t s = 0; s < order; ++s)
                    states[lane / g][s] = state[s * lanes + l];
    }

    // The steps in order: segment by segment, the channels summed as the library sums them.
    for (size_t segment = 0; segment < g; ++segment)
        for (size_t q = 0; q < stepsPerSegment && (q + 1) * step <= segmentLength; ++q)
        {
            double sum = 0.0;
            for (size_t p = 0; p < played.size(); ++p)
            {
                const auto lane = p * g + segment;
                sum += energies[((lane / lanes) * stepsPerSegment + q) * lanes + lane % lanes] * weights[played[p]];
            }
            steps.push_back (sum / static_cast<double> (step));
        }

    // Keep what the next batch's warm-up and the last windows reach back to.
    const auto filtered = kept + g * segmentLength;
    const auto keep = std::min (retained, filtered);
    for (auto& samples : pending)
        samples.erase (samples.begin(), samples.begin() + static_cast<std::ptrdiff_t> (filtered - keep));
    kept = keep;
}

double StepEnergies::lastWindow (size_t length) const
{
    // Each channel filtered again, a lane each, from silence a warm-up before the window (at the
    // start of the programme, exactly), the window read as one step.
    const juce::ScopedNoDenormals noDenormals;
    const auto span = length + warmUp;
    double sum = 0.0;
    for (size_t first = 0; first < played.size(); first += lanes)
    {
        const float* inputs[lanes];
        for (size_t l = 0; l < lanes; ++l)
        {
            const auto& samples = pending[std::min (first + l, played.size() - 1)]; // a lane past the channels reads the last again
            jassert (span <= samples.size());
            inputs[l] = samples.data() + samples.size() - span;
        }
        double state[order * lanes] {}, window[lanes] {};
        filterLanes (filter, inputs, span, warmUp, 0, length, state, window);
        for (size_t l = 0; l < lanes && first + l < played.size(); ++l)
            sum += window[l] * weights[played[first + l]];
    }
    return sum / static_cast<double> (length);
}
