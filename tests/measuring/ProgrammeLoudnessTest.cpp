// The programme figures against the EBU's loudness test cases, generated here from their
// published definitions: 1 kHz stereo sines at given levels and durations (EBU Tech 3341
// cases 1 to 5, EBU Tech 3342 cases 1 to 4), within the standards' tolerances.

#include "measuring/ProgrammeLoudness.h"
#include "harness/TestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
struct Segment
{
    double dbfs; // the sine's amplitude
    double seconds;
};

/** The figures of a stereo 1 kHz sine at 48 kHz through the given levels, in blocks of 4096. */
ProgrammeFigures measureTones (const std::vector<Segment>& segments, double frequency = 1000.0, double phase = 0.0, bool onThreads = true)
{
    constexpr double rate = 48000.0;
    constexpr int block = 4096;
    ProgrammeLoudness programme (2, rate, onThreads);
    juce::AudioBuffer<float> buffer (2, block);
    juce::int64 n = 0;
    for (const auto& segment : segments)
    {
        const double amplitude = std::pow (10.0, segment.dbfs / 20.0);
        auto remaining = static_cast<juce::int64> (std::llround (segment.seconds * rate));
        while (remaining > 0)
        {
            const int count = static_cast<int> (juce::jmin<juce::int64> (block, remaining));
            for (int i = 0; i < count; ++i, ++n)
            {
                const auto sample = static_cast<float> (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * static_cast<double> (n) / rate + phase));
                buffer.setSample (0, i, sample);
                buffer.setSample (1, i, sample);
            }
            programme.add (buffer, count);
            remaining -= count;
        }
    }
    return programme.figures();
}
} // namespace

TEST (ProgrammeLoudness, EbuTech3341Cases)
{
    struct Case
    {
        const char* name;
        std::vector<Segment> segments;
        double integrated;
        bool steady; // momentary and short-term hold the same level throughout
    };
    const Case cases[] = {
        { "case 1: -23 dBFS, 20 s", { { -23.0, 20.0 } }, -23.0, true },
        { "case 2: -33 dBFS, 20 s", { { -33.0, 20.0 } }, -33.0, true },
        { "case 3: -36, -23, -36 dBFS", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, -23.0, false },
        { "case 4: -72, -36, -23, -36, -72 dBFS", { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }, -23.0, false },
        { "case 5: -26, -20, -26 dBFS", { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, -23.0, false },
    };
    constexpr double tolerance = 0.1; // LU
    for (const auto& c : cases)
    {
        const auto f = measureTones (c.segments);
        EXPECT_NEAR (f.integratedLufs, c.integrated, tolerance) << c.name;

        // Measured in the caller's thread, as each run of a batch does: the same figures.
        const auto onCaller = measureTones (c.segments, 1000.0, 0.0, false);
        EXPECT_EQ (onCaller.integratedLufs, f.integratedLufs) << c.name;
        EXPECT_EQ (onCaller.loudnessRangeLu, f.loudnessRangeLu) << c.name;
        EXPECT_EQ (onCaller.maxMomentaryLufs, f.maxMomentaryLufs) << c.name;
        EXPECT_EQ (onCaller.maxShortTermLufs, f.maxShortTermLufs) << c.name;
        EXPECT_EQ (onCaller.truePeakDbtp, f.truePeakDbtp) << c.name;
        EXPECT_EQ (onCaller.samplePeakDbfs, f.samplePeakDbfs) << c.name;
        if (c.steady)
        {
            EXPECT_NEAR (f.maxMomentaryLufs, c.integrated, tolerance) << c.name;
            EXPECT_NEAR (f.maxShortTermLufs, c.integrated, tolerance) << c.name;
        }
    }
}

TEST (ProgrammeLoudness, EbuTech3342LoudnessRange)
{
    struct Case
    {
        const char* name;
        std::vector<Segment> segments;
        double range;
    };
    const Case cases[] = {
        { "case 1: -20, -30 dBFS", { { -20.0, 20.0 }, { -30.0, 20.0 } }, 10.0 },
        { "case 2: -20, -15 dBFS", { { -20.0, 20.0 }, { -15.0, 20.0 } }, 5.0 },
        { "case 3: -40, -20 dBFS", { { -40.0, 20.0 }, { -20.0, 20.0 } }, 20.0 },
        { "case 4: -50, -35, -20, -35, -50 dBFS", { { -50.0, 20.0 }, { -35.0, 20.0 }, { -20.0, 20.0 }, { -35.0, 20.0 }, { -50.0, 20.0 } }, 15.0 },
    };
    constexpr double tolerance = 1.0; // LU
    for (const auto& c : cases)
        EXPECT_NEAR (measureTones (c.segments).loudnessRangeLu, c.range, tolerance) << c.name;
}

TEST (ProgrammeLoudness, PeaksClippingAndRatio)
{
    // A quarter of the sample rate at 45 degrees: every sample sits 3.01 dB below the crest,
    // which only an oversampling (true-peak) measurement sees. Tolerance +0.2/-0.4 dB.
    const auto between = measureTones ({ { -6.0, 5.0 } }, 12000.0, juce::MathConstants<double>::pi / 4.0);
    EXPECT_NEAR (between.samplePeakDbfs, -9.01, 0.01);
    EXPECT_GT (between.truePeakDbtp, -6.4);
    EXPECT_LT (between.truePeakDbtp, -5.8);
    EXPECT_EQ (between.clippedSamples, 0);
    EXPECT_NEAR (between.peakToLoudnessDb, between.truePeakDbtp - between.integratedLufs, 1e-9);

    // Samples at and over full scale are counted, on every channel.
    ProgrammeLoudness programme (2, 48000.0);
    juce::AudioBuffer<float> buffer (2, 100);
    buffer.clear();
    buffer.setSample (0, 10, 1.0f);
    buffer.setSample (1, 20, -1.5f);
    buffer.setSample (1, 30, 0.999f);
    programme.add (buffer, 100);
    EXPECT_EQ (programme.figures().clippedSamples, 2);

    // Silence has no level: integrated, maxima and peaks are -infinity, the ratio 0.
    const auto silent = measureTones ({ { -1000.0, 5.0 } });
    EXPECT_TRUE (std::isinf (silent.integratedLufs) && silent.integratedLufs < 0.0);
    EXPECT_TRUE (std::isinf (silent.maxShortTermLufs) && silent.truePeakDbtp < -300.0);
    EXPECT_EQ (silent.peakToLoudnessDb, 0.0);
}

TEST (ProgrammeLoudness, WindowMaximaMatchTheLibrarysOwnWindows)
{
    // The maxima are built from 10 ms steps where a step is a whole number of samples, and
    // asked of the library directly where it is not (11025 Hz). Either way they must equal the
    // library's own 400 ms and 3 s windows read at every step and at the end, on a level that
    // keeps changing and a length that ends between two steps.
    for (const double rate : { 48000.0, 44100.0, 11025.0 })
    {
        const auto step = static_cast<juce::int64> (rate) / 100;
        const auto hundred = (static_cast<juce::int64> (rate) + 5) / 10; // the library's 100 ms
        auto* reference = ebur128_init (2, static_cast<unsigned long> (rate), EBUR128_MODE_S);
        ProgrammeLoudness programme (2, rate);
        juce::Random random (3);
        constexpr int block = 1000;
        juce::AudioBuffer<float> buffer (2, block);
        std::vector<float> interleaved (2 * block);
        double maxMomentary = -std::numeric_limits<double>::infinity(), maxShortTerm = maxMomentary;
        const auto readWindows = [&] (juce::int64 n) {
            double lufs = 0.0;
            if (n >= 4 * hundred && ebur128_loudness_momentary (reference, &lufs) == EBUR128_SUCCESS)
                maxMomentary = std::max (maxMomentary, lufs);
            if (n >= 30 * hundred && ebur128_loudness_shortterm (reference, &lufs) == EBUR128_SUCCESS)
                maxShortTerm = std::max (maxShortTerm, lufs);
        };
        float level = 0.1f;
        juce::int64 n = 0;
        const int blocks = static_cast<int> (rate * 12.0) / block;
        for (int b = 0; b < blocks; ++b)
        {
            if (b % 7 == 0)
                level = std::pow (10.0f, -random.nextFloat() * 3.0f); // 0 to -60 dB, every 7 blocks
            const int count = b == blocks - 1 ? block - 3 : block;
            for (int i = 0; i < count; ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float sample = level * (random.nextFloat() * 2.0f - 1.0f);
                    buffer.setSample (ch, i, sample);
                    interleaved[static_cast<size_t> (2 * i + ch)] = sample;
                }
            programme.add (buffer, count);
            for (int i = 0; i < count; ++i)
            {
                ebur128_add_frames_float (reference, interleaved.data() + 2 * i, 1);
                if (++n % step == 0)
                    readWindows (n);
            }
        }
        readWindows (n);
        ebur128_destroy (&reference);
        const auto figures = programme.figures();
        EXPECT_NEAR (figures.maxMomentaryLufs, maxMomentary, 1e-9) << rate;
        EXPECT_NEAR (figures.maxShortTermLufs, maxShortTerm, 1e-9) << rate;
    }
}

TEST (ProgrammeLoudness, BurstMaximaWhateverTheAlignment)
{
    // EBU Tech 3341 asks for the maximum momentary and short-term loudness within 0.1 LU
    // wherever a burst falls. Bursts as long as each window, a 1 kHz stereo tone at -20 dBFS,
    // start at every 10 ms within 100 ms; each must read as the steady tone does, and say that
    // its loudest window begins where the burst does, to within the 10 ms it is read at.
    struct Window
    {
        const char* name;
        double burstSeconds;
        double ProgrammeFigures::*maximum;
        juce::int64 ProgrammeFigures::*start;
    };
    const Window windows[] = {
        { "momentary", 0.4, &ProgrammeFigures::maxMomentaryLufs, &ProgrammeFigures::maxMomentaryStart },
        { "short-term", 3.0, &ProgrammeFigures::maxShortTermLufs, &ProgrammeFigures::maxShortTermStart },
    };
    constexpr double amplitude = 0.1;
    constexpr double lead = 1.0, tail = 1.0; // seconds of silence around the burst
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& window : windows)
        {
            const auto measure = [&] (double offset, double burst) {
                ProgrammeLoudness programme (2, rate);
                const auto total = static_cast<int> ((lead + offset + burst + tail) * rate);
                const auto from = static_cast<int> (std::lround ((lead + offset) * rate));
                const auto to = from + static_cast<int> (std::lround (burst * rate));
                juce::AudioBuffer<float> buffer (2, total);
                for (int i = 0; i < total; ++i)
                {
                    const double phase = juce::MathConstants<double>::twoPi * 1000.0 * (i - from) / rate;
                    const auto sample = i >= from && i < to ? static_cast<float> (amplitude * std::sin (phase)) : 0.0f;
                    buffer.setSample (0, i, sample);
                    buffer.setSample (1, i, sample);
                }
                programme.add (buffer, total);
                return programme.figures();
            };
            const double steady = measure (0.0, 10.0).*window.maximum;
            for (int offsetMs = 0; offsetMs < 100; offsetMs += 10)
            {
                const auto burst = measure (offsetMs / 1000.0, window.burstSeconds);
                EXPECT_NEAR (burst.*window.maximum, steady, 0.02) << window.name << " burst " << offsetMs << " ms off the grid at " << rate << " Hz";
                EXPECT_NEAR (static_cast<double> (burst.*window.start) / rate, lead + offsetMs / 1000.0, 0.01)
                    << window.name << " burst " << offsetMs << " ms off the grid at " << rate << " Hz";
            }
        }
}

TEST (ProgrammeLoudness, MaximaSayWhereTheyLie)
{
    // Ten seconds of a quiet tone with a loud 3 s, a louder 400 ms and a click on each channel,
    // the higher one on the right: each maximum is found where it was put, whether the figures
    // run on threads or not, and where the rate makes the library read its own windows.
    struct Case
    {
        double rate;
        bool onThreads;
    };
    constexpr double loud3sFrom = 1.0, loud400msFrom = 6.0, leftClickAt = 2.0, rightClickAt = 7.5;
    for (const auto& c : { Case { 48000.0, true }, Case { 48000.0, false }, Case { 22050.0, true } })
    {
        const auto sampleAt = [&] (double seconds) { return static_cast<int> (std::lround (seconds * c.rate)); };
        const int total = sampleAt (10.0);
        juce::AudioBuffer<float> buffer (2, total);
        for (int i = 0; i < total; ++i)
        {
            const double t = i / c.rate;
            const double dbfs = t >= loud400msFrom && t < loud400msFrom + 0.4 ? -10.0 : t >= loud3sFrom && t < loud3sFrom + 3.0 ? -16.0
                                                                                                                                : -30.0;
            const auto sample = static_cast<float> (std::pow (10.0, dbfs / 20.0) * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t));
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, sample);
        }
        buffer.setSample (0, sampleAt (leftClickAt), 0.5f);
        buffer.setSample (1, sampleAt (rightClickAt), 0.9f);

        ProgrammeLoudness programme (2, c.rate, c.onThreads);
        constexpr int block = 1000; // not a multiple of the 10 ms step
        for (int from = 0; from < total; from += block)
        {
            juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), 2, from, juce::jmin (block, total - from));
            programme.add (part, part.getNumSamples());
        }
        const auto f = programme.figures();
        const auto seconds = [&] (juce::int64 sample) { return static_cast<double> (sample) / c.rate; };
        const auto where = juce::String (c.rate) + " Hz" + (c.onThreads ? " on threads" : "");
        EXPECT_NEAR (seconds (f.maxMomentaryStart), loud400msFrom, 0.01) << where;
        EXPECT_NEAR (seconds (f.maxShortTermStart), loud3sFrom, 0.01) << where;
        EXPECT_NEAR (seconds (f.truePeakAt), rightClickAt, 0.01) << where;
        EXPECT_LE (f.truePeakAt, sampleAt (rightClickAt)) << where;
        EXPECT_EQ (f.samplePeakAt, sampleAt (rightClickAt)) << where;
        EXPECT_NEAR (f.samplePeakDbfs, 20.0 * std::log10 (0.9), 1e-4) << where;
    }

    // Silence has no maxima to place; an equal peak on both channels is placed at the earlier.
    const auto silent = measureTones ({ { -1000.0, 5.0 } });
    EXPECT_EQ (silent.maxMomentaryStart, -1);
    EXPECT_EQ (silent.maxShortTermStart, -1);
    EXPECT_EQ (silent.truePeakAt, -1);
    EXPECT_EQ (silent.samplePeakAt, -1);
    ProgrammeLoudness programme (2, 48000.0);
    juce::AudioBuffer<float> buffer (2, 4800);
    buffer.clear();
    buffer.setSample (0, 3000, -0.7f);
    buffer.setSample (1, 1000, 0.7f);
    programme.add (buffer, buffer.getNumSamples());
    const auto tie = programme.figures();
    EXPECT_EQ (tie.samplePeakAt, 1000);
    EXPECT_EQ (tie.truePeakAt, 960);
}

TEST (ProgrammeLoudness, NonFiniteSamplesAreCountedAndMeasuredAsSilence)
{
    // One NaN used to stop the library's accumulation, so a master that goes 10 dB over after
    // it read as the quiet part alone. Each non-finite sample is counted where it first
    // occurs and measured as silence; every figure stays what the rest of the audio gives.
    constexpr double rate = 48000.0;
    const auto run = [&] (const std::vector<std::pair<int, float>>& planted) {
        ProgrammeLoudness programme (2, rate);
        constexpr int total = static_cast<int> (8 * rate);
        juce::AudioBuffer<float> buffer (2, total);
        for (int i = 0; i < total; ++i)
        {
            const double gain = i < 5 * rate ? std::pow (10.0, -23.0 / 20.0) : std::pow (10.0, -13.0 / 20.0);
            const auto sample = static_cast<float> (gain * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate));
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, sample);
        }
        for (const auto& [index, value] : planted)
            buffer.setSample (index % 2, index / 2, value);
        programme.add (buffer, total);
        return programme.figures();
    };
    const auto clean = run ({});
    EXPECT_EQ (clean.nonFiniteCount(), 0);

    constexpr float inf = std::numeric_limits<float>::infinity();
    const int at208 = static_cast<int> (2.08 * rate);
    struct Case
    {
        const char* why;
        std::vector<std::pair<int, float>> planted; // (2 * sample + channel, value)
        juce::int64 left, right, firstLeft, firstRight;
    };
    const Case cases[] = {
        { "one NaN on the left", { { 2 * at208, std::numeric_limits<float>::quiet_NaN() } }, 1, 0, at208, -1 },
        { "infinities on both", { { 2 * 100, inf }, { 2 * 101 + 1, -inf }, { 2 * 7000, inf } }, 2, 1, 100, 101 },
    };
    for (const auto& c : cases)
    {
        const auto f = run (c.planted);
        ASSERT_EQ (f.nonFinite.size(), 2u);
        EXPECT_EQ (f.nonFinite[0].count, c.left) << c.why;
        EXPECT_EQ (f.nonFinite[1].count, c.right) << c.why;
        EXPECT_EQ (f.nonFinite[0].firstSample, c.firstLeft) << c.why;
        EXPECT_EQ (f.nonFinite[1].firstSample, c.firstRight) << c.why;
        EXPECT_NEAR (f.integratedLufs, clean.integratedLufs, 0.01) << c.why;
        EXPECT_NEAR (f.maxMomentaryLufs, clean.maxMomentaryLufs, 0.01) << c.why;
        EXPECT_NEAR (f.truePeakDbtp, clean.truePeakDbtp, 0.01) << c.why;
        EXPECT_EQ (f.clippedSamples, 0) << c.why << ": an infinity is not a clipped sample";
    }
}

TEST (ProgrammeLoudness, MeterOffsetFromTheStandardAcrossTheBand)
{
    // The meter's own K-weighting against the standard's on steady stereo tones at -6 dBFS:
    // the short-term reading after 4 s, meter minus standard. The README states these.
    struct Case
    {
        double frequency;
        double offset; // LU
    };
    const Case cases[] = {
        { 50.0, -0.05 },
        { 100.0, -0.05 },
        { 500.0, -0.06 },
        { 1000.0, -0.26 },
        { 1500.0, -0.49 },
        { 2000.0, -0.41 },
        { 3000.0, -0.17 },
        { 5000.0, -0.06 },
        { 10000.0, -0.04 },
        { 16000.0, -0.04 },
    };
    constexpr double seconds = 4.0;
    constexpr float amplitude = 0.5f;
    for (const auto& c : cases)
    {
        const auto tone = testsignals::sine (c.frequency, amplitude);
        auto meter = testsignals::preparedProcessor (2);
        testsignals::feed (*meter, tone, static_cast<long long> (seconds * testsignals::rate));

        ProgrammeLoudness standard (2, testsignals::rate);
        constexpr int block = 4800;
        juce::AudioBuffer<float> buffer (2, block);
        for (long long start = 0; start < static_cast<long long> (seconds * testsignals::rate); start += block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (ch, i, tone (ch, start + i));
            standard.add (buffer, block);
        }
        const double offset = meter->shortTermLufs.load() - standard.figures().maxShortTermLufs;
        EXPECT_NEAR (offset, c.offset, 0.02) << c.frequency << " Hz";
    }
}

TEST (ProgrammeLoudness, ASurroundProgrammeWeighsEachChannelByWhereItPlays)
{
    // The same 1 kHz tone, 10 s at -20 dBFS, in one channel of a layout at a time: a surround or
    // a side reads 1.49 LU (10 log 1.41) above a front channel, a rear or a height as a front,
    // an LFE not at all while its true peak counts; each the library's with the same channels.
    constexpr double rate = 48000.0;
    // Every position of 5.1, 7.1 and 7.1.4, in their order: what each reads above a front
    // channel, x for none (an LFE). In 7.1 the sides (±90°) weigh 1.41 and the rears (±135°)
    // 1.0; in 7.1.4 every height channel weighs 1.0.
    const std::pair<const char*, const char*> layouts[] = {
        { "5.1", "0,0,0,x,1.49,1.49" },
        { "7.1", "0,0,0,x,0,0,1.49,1.49" },
        { "7.1.4", "0,0,0,x,0,0,1.49,1.49,0,0,0,0" },
    };
    struct Case
    {
        const char* layout;
        int channel;
        double aboveFrontLu; // NaN: no loudness (an LFE)
    };
    std::vector<Case> cases;
    for (const auto& [name, above] : layouts)
    {
        const auto each = juce::StringArray::fromTokens (above, ",", "");
        for (int ch = 0; ch < each.size(); ++ch)
            cases.push_back ({ name, ch, each[ch] == "x" ? NAN : each[ch].getDoubleValue() });
    }
    const auto measure = [&] (const ChannelLayout& layout, int channel) {
        ProgrammeLoudness programme (layout.size(), rate);
        programme.setLayout (layout);
        std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> library (ebur128_init (static_cast<unsigned> (layout.size()), 48000, EBUR128_MODE_I),
                                                                         [] (ebur128_state* s) { ebur128_destroy (&s); });
        for (int ch = 0; ch < layout.size(); ++ch)
            ebur128_set_channel (library.get(), static_cast<unsigned> (ch), layout[ch].libraryChannel);
        juce::AudioBuffer<float> block (layout.size(), 4800);
        std::vector<float> interleaved (static_cast<size_t> (4800 * layout.size()));
        for (int b = 0; b < 100; ++b)
        {
            block.clear();
            std::fill (interleaved.begin(), interleaved.end(), 0.0f);
            for (int i = 0; i < 4800; ++i)
            {
                const auto value = static_cast<float> (0.1 * std::sin (2.0 * M_PI * 1000.0 * (b * 4800 + i) / rate));
                block.setSample (channel, i, value);
                interleaved[static_cast<size_t> (i * layout.size() + channel)] = value;
            }
            programme.add (block, 4800);
            ebur128_add_frames_float (library.get(), interleaved.data(), 4800);
        }
        double libraryLufs = 0.0;
        ebur128_loudness_global (library.get(), &libraryLufs);
        return std::pair { programme.figures(), libraryLufs };
    };
    const auto [front, frontLibrary] = measure (*ChannelLayout::named ("stereo"), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.layout) + ", channel " + std::to_string (c.channel));
        const auto layout = ChannelLayout::named (c.layout);
        ASSERT_TRUE (layout.has_value());
        const auto [figures, libraryLufs] = measure (*layout, c.channel);
        EXPECT_NEAR (figures.truePeakDbtp, front.truePeakDbtp, 0.001) << "every channel's true peak counts";
        if (std::isnan (c.aboveFrontLu))
        {
            EXPECT_TRUE (std::isinf (figures.integratedLufs) && figures.integratedLufs < 0.0) << figures.integratedLufs;
            continue;
        }
        ASSERT_EQ (layout->size(), static_cast<int> (std::count_if (cases.begin(), cases.end(), [&] (const Case& k) { return juce::String (k.layout) == c.layout; })));
        EXPECT_NEAR (figures.integratedLufs - front.integratedLufs, c.aboveFrontLu, 0.01);
        EXPECT_NEAR (figures.integratedLufs, libraryLufs, 0.001);
    }
}
