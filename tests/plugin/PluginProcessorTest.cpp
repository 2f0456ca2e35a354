/*
 * Pins what a host and the editor can observe of the processor. The first group covers the shell:
 * which bus layouts are accepted, what remains after a refused one, the fixed answers and the
 * empty state. The second feeds short, hand-made blocks and reads the published atomics: peaks,
 * correlation, and the ring with its running write position. Most tests prepare a fresh processor,
 * because correlation, loudness windows and ring position carry over from block to block. Samples
 * are chosen so that the expected value can be worked out by hand, and many comparisons are
 * therefore exact.
 */
#include "harness/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using testsignals::feed;
using testsignals::preparedProcessor;
using testsignals::processBlock;
using testsignals::silence;
using testsignals::sine;

namespace
{
// Adds one bus for each set in the order given, so an empty list means a layout with no bus on
// that side, which is different from a bus that is present but disabled.
juce::AudioProcessor::BusesLayout layoutOf (std::initializer_list<juce::AudioChannelSet> inputs,
                                            std::initializer_list<juce::AudioChannelSet> outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    for (const auto& set : inputs)
        layout.inputBuses.add (set);
    for (const auto& set : outputs)
        layout.outputBuses.add (set);
    return layout;
}
} // namespace

TEST (PluginProcessorShell, LayoutRule)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto disabled = juce::AudioChannelSet::disabled();
    struct Case
    {
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
        const char* why;
    };
    // Both sides must be the same set, and that set must be mono or stereo. Two discrete channels
    // have the right count but are not the stereo set, so a rule that compared channel counts
    // alone would fail here. The rows without a bus differ from the processor in their number of
    // buses, which the framework itself turns down.
    const Case cases[] = {
        { layoutOf ({ mono }, { mono }), true, "mono in, mono out" },
        { layoutOf ({ stereo }, { stereo }), true, "stereo in, stereo out" },
        { layoutOf ({ stereo }, { mono }), false, "stereo in, mono out" },
        { layoutOf ({ mono }, { stereo }), false, "mono in, stereo out" },
        { layoutOf ({ stereo }, { disabled }), false, "disabled main output" },
        { layoutOf ({ disabled }, { stereo }), false, "disabled main input" },
        { layoutOf ({}, { stereo }), false, "no input bus" },
        { layoutOf ({ stereo }, {}), false, "no output bus" },
        { layoutOf ({ juce::AudioChannelSet::discreteChannels (2) }, { juce::AudioChannelSet::discreteChannels (2) }), false, "two discrete channels" },
        { layoutOf ({ juce::AudioChannelSet::createLCR() }, { juce::AudioChannelSet::createLCR() }), false, "three channels" },
    };
    ScopeProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (c.layout), c.accepted) << c.why;
}

namespace
{
// What the framework's VST3 wrapper does with a host's setBusArrangements: apply a supported
// request; otherwise apply the nearest layout bus by bus, main buses last, and report failure.
bool arrangeLikeVst3Wrapper (juce::AudioProcessor& p, const juce::AudioProcessor::BusesLayout& requested)
{
    if (p.checkBusesLayoutSupported (requested))
        return p.setBusesLayoutWithoutEnabling (requested);

    // Starts from the current layout and lets each bus in turn pull it towards the request. The
    // output is asked last, so its wish wins. From stereo, a request for stereo in and mono out
    // leaves the input step unchanged, then the output step moves both sides to mono.
    auto nearest = p.getBusesLayout();
    for (const bool isInput : { true, false })
        p.getBus (isInput, 0)->isLayoutSupported (requested.getChannelSet (isInput, 0), &nearest);
    // The substitute is applied even though the caller is told the request failed, so a host
    // cannot learn from the result that the layout has moved.
    p.setBusesLayoutWithoutEnabling (nearest);
    return false;
}
} // namespace

TEST (PluginProcessorShell, RefusedArrangementKeepsTheLayout)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto discrete = juce::AudioChannelSet::discreteChannels (2);
    using Wrapper = juce::AudioProcessor::WrapperType;
    struct Step
    {
        juce::AudioProcessor::BusesLayout request;
        juce::AudioProcessor::BusesLayout after;
    };
    // The steps of a case run on one processor, so a later step also checks that an earlier
    // refusal left nothing behind that would spoil a valid request.
    struct Case
    {
        Wrapper wrapper;
        std::vector<Step> steps;
        const char* why;
    };
    const auto stereoPair = layoutOf ({ stereo }, { stereo });
    const auto monoPair = layoutOf ({ mono }, { mono });
    // The first and last rows make the same request. Under VST3 the processor must stay in stereo,
    // while under another wrapper the framework's nearest layout, mono on both sides, goes
    // through. That contrast shows the refusal is tied to the wrapper type.
    const Case cases[] = {
        { Wrapper::wrapperType_VST3, { { layoutOf ({ stereo }, { mono }), stereoPair } }, "stereo in, mono out (a mono track in Ardour 7.3) leaves stereo, which that host then sends" },
        { Wrapper::wrapperType_VST3, { { layoutOf ({ mono }, { stereo }), stereoPair } }, "mono in, stereo out leaves stereo" },
        { Wrapper::wrapperType_VST3, { { monoPair, monoPair }, { stereoPair, stereoPair } }, "supported requests apply, both ways" },
        { Wrapper::wrapperType_VST3, { { layoutOf ({ stereo }, { mono }), stereoPair }, { monoPair, monoPair } }, "a mono request after a refusal still applies" },
        { Wrapper::wrapperType_VST3, { { layoutOf ({ stereo }, { discrete }), stereoPair }, { monoPair, monoPair } }, "a refusal with nothing nearer leaves no mark" },
        { Wrapper::wrapperType_VST3, { { layoutOf ({ stereo }, { juce::AudioChannelSet::disabled() }), stereoPair }, { monoPair, monoPair } }, "switching a bus off is no layout request" },
        { Wrapper::wrapperType_Undefined, { { layoutOf ({ stereo }, { mono }), monoPair } }, "other wrappers keep the framework's nearest layout" },
    };
    for (const auto& c : cases)
    {
        // The framework reads this setting while a processor is being constructed, so it has to be
        // set before the next line. It is put back straight afterwards, or processors built later
        // on this thread would also take themselves for VST3 instances.
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        ScopeProcessor p;
        juce::AudioProcessor::setTypeOfNextNewPlugin (Wrapper::wrapperType_Undefined);
        for (const auto& step : c.steps)
        {
            // Asked before the request, as the wrapper itself asks: asking after a refusal
            // would mark the next change as the wrapper's substitute.
            const bool supported = p.checkBusesLayoutSupported (step.request);
            EXPECT_EQ (arrangeLikeVst3Wrapper (p, step.request), supported) << c.why;
            EXPECT_TRUE (p.getBusesLayout() == step.after) << c.why;
        }
    }
}

TEST (PluginProcessorShell, FixedAnswersAndEmptyState)
{
    ScopeProcessor p;
    EXPECT_EQ (p.getName(), "KIV ZURUR");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_TRUE (p.getParameters().isEmpty());
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    // There is one fixed program. Selecting index 3 and renaming index 0 must have no effect, and
    // an index out of range such as 5 still gets the same name.
    EXPECT_EQ (p.getNumPrograms(), 1);
    p.setCurrentProgram (3);
    p.changeProgramName (0, "Renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Analyzer");
    EXPECT_EQ (p.getProgramName (5), "Analyzer");

    juce::MemoryBlock state;
    p.getStateInformation (state);
    EXPECT_EQ (state.getSize(), 0u);

    // These are the values a reader sees before the first block. Loudness starts at the -100
    // sentinel rather than 0, because 0 would be a very loud reading.
    EXPECT_EQ (p.momentaryLufs.load(), -100.0f);
    EXPECT_EQ (p.shortTermLufs.load(), -100.0f);
    EXPECT_EQ (p.correlation.load(), 0.0f);
    EXPECT_EQ (p.peaks.peakLeft.load(), 0.0f);
    EXPECT_EQ (p.peaks.peakRight.load(), 0.0f);
    EXPECT_EQ (p.analysis.analysisWritePos.load(), 0u);
}

TEST (PluginProcessorShell, RestoringStateChangesNoReading)
{
    auto p = preparedProcessor (2);
    feed (*p, sine (1000.0, 0.5f), 48000);
    const float before[] = { p->momentaryLufs.load(), p->shortTermLufs.load(), p->correlation.load(), p->peaks.peakLeft.load() };

    // The size passed on includes the terminating zero. The second call covers a null pointer with
    // no bytes, which must not be read through.
    const char junk[] = "not a state at all";
    p->setStateInformation (junk, sizeof (junk));
    p->setStateInformation (nullptr, 0);

    const float after[] = { p->momentaryLufs.load(), p->shortTermLufs.load(), p->correlation.load(), p->peaks.peakLeft.load() };
    // Compares the bits of all four floats, so even a change that rounding would hide in a printed
    // value fails.
    EXPECT_EQ (0, std::memcmp (before, after, sizeof (before)));
}

TEST (PluginProcessorBlockAnalysis, AudioPassesThroughBitIdentical)
{
    for (const int channels : { 1, 2 })
    {
        auto p = preparedProcessor (channels);
        // The fixed seed repeats the same noise on every run. A block of 997 samples does not
        // divide the 4096-slot ring, so the ring's end falls inside blocks: 20 blocks make 19940
        // samples and pass it four times.
        juce::Random random (42);
        juce::AudioBuffer<float> buffer (channels, 997);
        for (int block = 0; block < 20; ++block)
        {
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
            // A NaN is never equal to itself, so the comparison below has to be made on bytes. It
            // also catches a NaN that was replaced by zero on its way through.
            if (block == 7)
                buffer.setSample (0, 5, std::numeric_limits<float>::quiet_NaN());

            juce::AudioBuffer<float> copy (buffer);
            juce::MidiBuffer midi;
            p->processBlock (buffer, midi);
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ (0, std::memcmp (copy.getReadPointer (ch), buffer.getReadPointer (ch), sizeof (float) * 997u))
                    << channels << " channel(s), block " << block;
        }
    }
}

TEST (PluginProcessorBlockAnalysis, Peaks)
{
    struct Case
    {
        std::vector<float> left, right;
        float peakLeft, peakRight;
        const char* why;
    };
    // The expected peaks are the input magnitudes themselves, with no smoothing or scaling, so
    // they can be compared for exact equality.
    const Case cases[] = {
        { { 0.1f, -0.5f, 0.2f }, { 0.25f, -0.1f, 0.0f }, 0.5f, 0.25f, "each channel its own peak" },
        { { -0.8f, 0.3f, 0.1f }, { 0.3f, 0.2f, 0.1f }, 0.8f, 0.3f, "a negative extreme counts by its magnitude" },
        { { 1.5f, 0.0f }, { -2.0f, 0.0f }, 1.5f, 2.0f, "over full scale is not clipped" },
    };
    for (const auto& c : cases)
    {
        auto p = preparedProcessor (2);
        processBlock (*p, { c.left, c.right });
        EXPECT_EQ (p->peaks.peakLeft.load(), c.peakLeft) << c.why;
        EXPECT_EQ (p->peaks.peakRight.load(), c.peakRight) << c.why;
        EXPECT_EQ (p->peaks[0].load(), c.peakLeft) << c.why << ": the pair indexes left as 0";
        EXPECT_EQ (p->peaks[1].load(), c.peakRight) << c.why << ": the pair indexes right as 1";
    }
}

TEST (PluginProcessorBlockAnalysis, PeaksAreNeverNegative)
{
    // The denormal guard makes denormals compare as zero while the peak is chosen; a block
    // of negative denormals once published a negative peak (found by the fuzzer).
    struct Case
    {
        std::vector<float> samples;
        const char* why;
    };
    const Case cases[] = {
        { { -3.2e-43f }, "one negative denormal" },
        { { -1e-44f, -3.2e-43f, -1e-40f }, "negative denormals only" },
        { { 1e-40f, -3.2e-43f }, "denormals of both signs" },
        { { -0.0f, -0.0f }, "negative zeros" },
    };
    for (const auto& c : cases)
    {
        auto p = preparedProcessor (2);
        processBlock (*p, { c.samples, c.samples });
        // Tests the sign bit because a comparison with zero would let -0.0 pass.
        EXPECT_FALSE (std::signbit (p->peaks[0].load())) << c.why << ": " << p->peaks[0].load();
        EXPECT_FALSE (std::signbit (p->peaks[1].load())) << c.why << ": " << p->peaks[1].load();
    }
}

TEST (PluginProcessorBlockAnalysis, MonoReadsItsChannelAsBothSides)
{
    auto p = preparedProcessor (1);
    processBlock (*p, { { 0.25f, -0.75f, 0.5f } });
    EXPECT_EQ (p->peaks.peakLeft.load(), 0.75f);
    EXPECT_EQ (p->peaks.peakRight.load(), 0.75f);
    // A stereo slot holds the mean of left and right. With one channel standing for both sides the
    // mean is the sample itself, so the ring must show the input unchanged.
    EXPECT_EQ (p->analysis.analysisRing[0].load(), 0.25f);
    EXPECT_EQ (p->analysis.analysisRing[1].load(), -0.75f);
    EXPECT_EQ (p->analysis.analysisRing[2].load(), 0.5f);
}

TEST (PluginProcessorBlockAnalysis, EmptyAndClearedBlocksHaveZeroPeaks)
{
    auto p = preparedProcessor (2);
    // A loud block comes first so that the zeros expected below must have been written by the
    // empty block and cannot be left from the start.
    processBlock (*p, { { 0.9f }, { 0.9f } });
    const float momentary = p->momentaryLufs.load();

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p->processBlock (empty, midi);
    EXPECT_EQ (p->peaks.peakLeft.load(), 0.0f);
    EXPECT_EQ (p->peaks.peakRight.load(), 0.0f);
    EXPECT_EQ (p->momentaryLufs.load(), momentary) << "an empty block republishes unchanged sums";
    EXPECT_EQ (p->analysis.analysisWritePos.load(), 1u);

    processBlock (*p, { { 0.9f }, { 0.9f } });
    // Clearing also sets a flag in the buffer that lets code skip silent data. The samples still
    // have to count: 1 + 1 + 64 gives a position of 66.
    juce::AudioBuffer<float> cleared (2, 64);
    cleared.clear();
    p->processBlock (cleared, midi);
    EXPECT_EQ (p->peaks.peakLeft.load(), 0.0f);
    EXPECT_EQ (p->peaks.peakRight.load(), 0.0f);
    EXPECT_EQ (p->analysis.analysisWritePos.load(), 66u) << "a cleared block is still fed as zeros";
}

TEST (PluginProcessorBlockAnalysis, CorrelationTargets)
{
    struct Case
    {
        std::vector<float> left, right;
        // The reading after a single block, not the target. Each block moves the reading a fifth
        // of the way, so from 0 a target of +1 gives 0.2.
        float after;
        const char* why;
    };
    // For the identical channels the sum of products is 0.25 + 0.0625 + 0.01 = 0.3225, the same as
    // each channel's energy, so the ratio is 1. With one sample, 0.01 * 0.01 = 1e-4 passes the
    // 1e-9 limit, while 1e-5 squared is 1e-10 and does not.
    const Case cases[] = {
        { { 0.5f, -0.25f, 0.1f }, { 0.5f, -0.25f, 0.1f }, 0.2f, "identical channels: target +1" },
        { { 0.5f, -0.25f, 0.1f }, { -0.5f, 0.25f, -0.1f }, -0.2f, "opposite channels: target -1" },
        { { 0.5f, -0.25f, 0.1f }, { 0.0f, 0.0f, 0.0f }, 0.0f, "one silent channel: target 0" },
        { { 0.0f, 0.0f }, { 0.0f, 0.0f }, 0.0f, "silence: target 0" },
        { { 0.01f }, { -0.01f }, -0.2f, "one sample with |l r| above 1e-9: the sign of the product" },
        { { 0.01f }, { 0.01f }, 0.2f, "one sample, positive product" },
        { { 1e-5f }, { 1e-5f }, 0.0f, "one sample with |l r| of 1e-10: target 0" },
    };
    for (const auto& c : cases)
    {
        auto p = preparedProcessor (2);
        processBlock (*p, { c.left, c.right });
        EXPECT_FLOAT_EQ (p->correlation.load(), c.after) << c.why;
    }
}

TEST (PluginProcessorBlockAnalysis, CorrelationSmoothing)
{
    // Mono: every audible block targets +1, so after k blocks the reading is 1 - 0.8^k.
    auto mono = preparedProcessor (1);
    // The readings go 0.2, 0.36, 0.488 and reach about 0.893 at the tenth block. Length and block
    // size are both 256 so that each call is exactly one block; the smoothing steps once per
    // block, whatever its length.
    for (int k = 1; k <= 10; ++k)
    {
        feed (*mono, sine (1000.0, 0.5f), 256, 256);
        EXPECT_NEAR (mono->correlation.load(), 1.0 - std::pow (0.8, k), 1e-6) << "block " << k;
    }

    // Silence afterwards: the reading decays geometrically towards 0.
    const float start = mono->correlation.load();
    // Silence has target 0, so each block keeps four fifths of the reading: about 0.893 falls to
    // 0.714 after the first.
    for (int k = 1; k <= 10; ++k)
    {
        feed (*mono, silence, 256, 256);
        EXPECT_NEAR (mono->correlation.load(), start * std::pow (0.8, k), 1e-6) << "silent block " << k;
    }
}

TEST (PluginProcessorBlockAnalysis, RingFillOrder)
{
    auto p = preparedProcessor (2);
    for (const auto& slot : p->analysis.analysisRing)
        EXPECT_EQ (slot.load(), 0.0f);

    const testsignals::Signal rampTimesChannel = [] (int ch, long long n) { return static_cast<float> (n) * (ch == 0 ? 1.0f : 3.0f); };
    // Left is n and right is 3n, so a slot holds their mean, 2n, which is exact in a float at this
    // size. Blocks of 300 put the ring's end inside the last one, which starts at sample 3900 and
    // is cut to 206 samples.
    feed (*p, rampTimesChannel, 4096 + 10, 300);
    // The position counts samples written and is not itself a slot. The next slot is the count
    // modulo 4096: 4106 gives 10, the oldest sample still held.
    EXPECT_EQ (p->analysis.analysisWritePos.load(), 4106u);
    EXPECT_EQ (p->analysis.analysisRing[0].load(), 2.0f * 4096.0f) << "the ring wrapped: slot 0 holds sample 4096";
    EXPECT_EQ (p->analysis.analysisRing[9].load(), 2.0f * 4105.0f) << "slot 9 holds the newest sample";
    EXPECT_EQ (p->analysis.analysisRing[10].load(), 2.0f * 10.0f) << "slot 10 still holds sample 10";
    EXPECT_EQ (p->analysis.analysisRing[4095].load(), 2.0f * 4095.0f);
}

TEST (PluginProcessorBlockAnalysis, CounterWrapsWithoutAJump)
{
    auto p = preparedProcessor (2);
    // Three below the 32-bit limit. Its remainder modulo 4096 is 4093, and since 2^32 is a
    // multiple of 4096, the slots run on from 4095 to 0 at the moment the counter itself passes to
    // 0. A ring size that did not divide 2^32 would jump there.
    p->analysis.analysisWritePos.store (0xFFFFFFFDu);
    processBlock (*p, { { 1, 2, 3, 4, 5, 6 }, { 1, 2, 3, 4, 5, 6 } });
    EXPECT_EQ (p->analysis.analysisWritePos.load(), 3u);
    const float expected[] = { 1, 2, 3, 4, 5, 6 };
    const std::uint32_t slots[] = { 4093, 4094, 4095, 0, 1, 2 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (p->analysis.analysisRing[slots[i]].load(), expected[i]) << "slot " << slots[i];
}

// prepareToPlay restarts the loudness windows but leaves the published fields alone.
TEST (PluginProcessorBlockAnalysis, PrepareKeepsThePublishedFields)
{
    auto p = preparedProcessor (2);
    feed (*p, sine (1000.0, 0.5f), 4800);
    const auto pos = p->analysis.analysisWritePos.load();
    const float momentary = p->momentaryLufs.load();
    const float peak = p->peaks.peakLeft.load();
    // A new rate and block size make this a real change of settings. The old readings stay visible
    // until the next block publishes its own, so preparing must not reset them to the sentinel or
    // to zero.
    p->prepareToPlay (96000.0, 256);
    EXPECT_EQ (p->analysis.analysisWritePos.load(), pos);
    EXPECT_EQ (p->momentaryLufs.load(), momentary);
    EXPECT_EQ (p->peaks.peakLeft.load(), peak);
}
