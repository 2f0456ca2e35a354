// A run's record through its JSON line and back: everything the batch, the index and the
// report read survives whole, and a line that is not one of ours is refused with the reason.

#include "reporting/RunJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using Kind = ProgrammeEvent::Kind;
using Json = nlohmann::ordered_json;
// Both fixtures run at this rate, so a position in samples divides by 48000 to give seconds: 24000
// is half a second in, 96000 is two.
constexpr double rate = 48000.0;

/** A stereo run that misses EBU R128 on its true peak, with an event of each kind that
    carries something of its own: a clip's sample count, digital silence, a non-finite count. */
RunRecord failingRun()
{
    // Related levels are given different values on purpose, such as -20 for the meter's momentary
    // maximum and -19.5 for the programme's: a reader that mixed up the two would otherwise write
    // the same line again.
    RenderSummary s;
    s.samples = 10 * 48000;
    s.maxMomentaryLufs = -20.0f;
    s.maxShortTermLufs = -21.0f;
    s.finalMomentaryLufs = -24.0f;
    s.finalShortTermLufs = -23.5f;
    s.maxPeakLeft = 0.9f;
    // A linear peak of 0 has no finite level in decibels, and JSON has no number for infinity.
    // This field and the noise floor below check that silence still comes back as an infinite
    // level.
    s.maxPeakRight = 0.0f; // a silent channel: no level
    s.pluginChannelCount = 2;
    s.minCorrelation = -0.25f;
    s.maxCorrelation = 0.75f;
    auto& p = s.programme;
    p.integratedLufs = -23.1;
    p.loudnessRangeLu = 4.5;
    p.maxMomentaryLufs = -19.5;
    p.maxMomentaryStart = 24000;
    p.maxShortTermLufs = -20.25;
    p.truePeakDbtp = 0.4;
    p.truePeakAt = 96000;
    p.samplePeakDbfs = 0.0;
    p.samplePeakAt = 96007;
    p.clippedSamples = 12;
    // This agrees with the figures above: a true peak of 0.4 less a loudness of -23.1 is 23.5.
    p.peakToLoudnessDb = 23.5;
    // One entry for each channel: three bad samples from 200000 on the first, none on the second,
    // where -1 stands for no position. The last event covers the same three samples.
    p.nonFinite = { { 3, 200000 }, { 0, -1 } };
    p.rmsDb = -26.0;
    p.noiseFloorDb = -std::numeric_limits<double>::infinity();
    p.limits.maxShortTermLufs = -18.0;
    p.overCeilingDbtp = -1.0;
    p.leadingSilence = 480;
    // The tests below reach these by index: 0 must stay the silence, 1 the true peak and 2 the
    // clip run, or the wrong event is checked or spoilt.
    p.events = { { Kind::leadingSilence, 0, 480, -std::numeric_limits<double>::infinity() },
                 { Kind::truePeakOver, 96000, 96480, 0.4 },
                 { Kind::clipRun, 96007, 96100, 0.0, 12 },
                 { Kind::nonFinite, 200000, 200003, 3.0 } };
    p.eventCounts[static_cast<size_t> (Kind::leadingSilence)] = 1;
    p.eventCounts[static_cast<size_t> (Kind::truePeakOver)] = 1;
    // The count is held apart from the list. Reading back 20000, not 1, shows that it was not
    // worked out again from the events.
    p.eventCounts[static_cast<size_t> (Kind::clipRun)] = 20000; // more than were listed
    p.eventCounts[static_cast<size_t> (Kind::nonFinite)] = 1;
    // The name needs care twice: its quotes must be escaped in JSON, and its other letters are
    // UTF-8. The final e is written \x65 because a hex escape takes in all the hex digits that
    // follow it, so a plain e after \x9f would become part of that escape.
    return RunRecord::of (juce::String::fromUTF8 ("masters/Gr\xc3\xbc\xc3\x9f\x65 \"live\".wav"), rate, 2, s, DeliveryTarget::parse ("ebu-r128"));
}

/** A 5.1 run: each channel where it plays, a silent LFE, a dead surround, the front pair
    through the plug-in, and its stereo downmix against the target. */
RunRecord surroundRun()
{
    RenderSummary s;
    s.samples = 10 * 48000;
    s.layout = ChannelLayout::named ("5.1");
    s.pluginChannels = { 0, 1 };
    s.pluginChannelCount = 2;
    auto& p = s.programme;
    p.integratedLufs = -23.0;
    p.truePeakDbtp = -2.0;
    p.nonFinite.resize (6);
    // Levels fall by 1 dB a channel, so figures given to the wrong channel show. Channel 4 gets
    // -6, -6.5 and -24; only channel 1 has clipped samples and only channel 3 is marked silent.
    for (int ch = 0; ch < 6; ++ch)
        p.channels.push_back ({ -2.0 - ch, -2.5 - ch, -20.0 - ch, ch == 1 ? 3 : 0, ch == 3 });
    // The loop gave the LFE finite levels of -5, -5.5 and -23, which would not fit its silent
    // flag.
    p.channels[3].truePeakDbtp = p.channels[3].samplePeakDbfs = p.channels[3].rmsDb = -std::numeric_limits<double>::infinity();
    ProgrammeEvent dead { Kind::channelSilence, 96000, 240000, -std::numeric_limits<double>::infinity() };
    dead.channel = 5;
    p.events = { dead };
    p.eventCounts[static_cast<size_t> (Kind::channelSilence)] = 1;
    ProgrammeFigures mix;
    // The surround programme is on the target's level at -23 LUFS and peaks at -2 dBTP, so a
    // downmix that misses must have been judged on its own figures.
    mix.integratedLufs = -20.5;
    mix.truePeakDbtp = -0.5;
    s.downmix = mix;
    return RunRecord::of ("master-51.wav", rate, 6, s, DeliveryTarget::parse ("ebu-r128"));
}
} // namespace

TEST (RunJson, ASurroundRunReadsBackWithItsChannelsAndDownmix)
{
    const auto run = surroundRun();
    ASSERT_EQ (run.channelFigures.size(), 6u);
    EXPECT_EQ (run.channelFigures[4].name, "Ls");
    // BS.1770 weights the surround channels by 1.41 and leaves the LFE out of the loudness.
    EXPECT_EQ (run.channelFigures[4].weight, 1.41);
    EXPECT_EQ (run.channelFigures[3].weight, 0.0) << "the LFE";
    ASSERT_TRUE (run.downmix.has_value());
    // Comparing with a filled optional also fails when the downmix was not judged at all, which a
    // plain test for false could confuse with a miss.
    EXPECT_EQ (run.downmix->meetsTarget, std::optional<bool> (false)) << "-20.5 LUFS is 2.5 LU above EBU R128's level";

    const auto line = renderreport::runJson (run);
    juce::String problem;
    const auto back = renderreport::readRunJson (line, problem);
    ASSERT_TRUE (back.has_value()) << problem;
    // The record read back is written again and the two texts compared, so a field the reader
    // drops or changes shows without being named here.
    EXPECT_EQ (renderreport::runJson (*back), line) << "every field survives";
    EXPECT_EQ (back->layout, "5.1");
    EXPECT_TRUE (back->channelFigures[3].silent);
    EXPECT_EQ (back->channelFigures[1].clippedSamples, 3);
    ASSERT_EQ (back->events.size(), 1u);
    EXPECT_EQ (back->events[0].channel, 5);
    EXPECT_EQ (back->pluginChannelCount, 2);

    // A stereo run has its layout and no downmix.
    const auto stereo = Json::parse (renderreport::runJson (failingRun()));
    // The key is there and holds null, which differs from being absent: the last case below erases
    // it and the line is refused.
    EXPECT_TRUE (stereo["downmix"].is_null());
    EXPECT_EQ (stereo["layout"]["plugin_channels"], Json::array ({ 0, 1 }));

    const auto surround = Json::parse (line);
    struct Case
    {
        std::function<void (Json&)> spoil;
        const char* reason;
    };
    // Six channels are numbered 0 to 5, so 6 is the first that does not exist. In the second case
    // all three channels exist and only their number is wrong.
    const Case cases[] = {
        { [] (Json& j) { j["layout"]["plugin_channels"] = Json::array ({ 0, 6 }); }, "names a channel the audio does not have" },
        { [] (Json& j) { j["layout"]["plugin_channels"] = Json::array ({ 0, 1, 2 }); }, "more than two channels given to the plug-in" },
        { [] (Json& j) { j["events"][0].erase ("channel"); }, "no \"events[].channel\"" },
        { [] (Json& j) { j["layout"]["channels"][0]["silent"] = "no"; }, "\"layout.channels[].silent\" is not true or false" },
        { [] (Json& j) { j.erase ("downmix"); }, "no \"downmix\"" },
    };
    for (const auto& c : cases)
    {
        // A fresh copy for each case, so that one change is not still there when the next is
        // tried.
        auto spoilt = surround;
        c.spoil (spoilt);
        EXPECT_FALSE (renderreport::readRunJson (spoilt.dump(), problem).has_value()) << c.reason;
        EXPECT_TRUE (problem.contains (c.reason)) << problem;
    }
}

TEST (RunJson, ARunReadsBackAsItWasWritten)
{
    const auto run = failingRun();
    const auto line = renderreport::runJson (run);
    juce::String problem;
    const auto back = renderreport::readRunJson (line, problem);
    ASSERT_TRUE (back.has_value()) << problem;
    EXPECT_EQ (renderreport::runJson (*back), line) << "every field survives";

    // What the readers take from it, typed: silence as -infinity again, the verdict with the
    // criterion that decided it, each event's severity against the target.
    EXPECT_EQ (back->file, run.file);
    EXPECT_TRUE (std::isinf (back->standard.noiseFloorDb) && back->standard.noiseFloorDb < 0.0);
    EXPECT_TRUE (std::isinf (back->meter.maxPeakRightDbfs));
    ASSERT_TRUE (back->target.has_value());
    EXPECT_FALSE (back->passes());
    const auto* deciding = back->target->verdict.decidingCheck();
    ASSERT_NE (deciding, nullptr);
    EXPECT_EQ (deciding->criterion, DeliveryTarget::Criterion::samples) << "the non-finite samples decide first";
    ASSERT_EQ (back->events.size(), 4u);
    EXPECT_EQ (back->events[0].severity, ProgrammeEvent::Severity::info);
    EXPECT_EQ (back->events[1].severity, ProgrammeEvent::Severity::fail);
    // The run spans 93 samples, 96007 to 96100, but 12 were clipped: the count cannot be had from
    // the positions and must be stored.
    EXPECT_EQ (back->events[2].clippedSamples, 12);
    EXPECT_EQ (back->eventCounts[static_cast<size_t> (Kind::clipRun)], 20000);

    // The line as scripts have always read it: one line, a space after every colon and comma.
    EXPECT_EQ (line.find ('\n'), std::string::npos);
    // The library's plain dump() puts no space after colons and commas, so it would fail these
    // searches. The closing braces also fix "met" and "passes" as the last members of their
    // objects.
    EXPECT_NE (line.find ("\"met\": false}, "), std::string::npos);
    EXPECT_NE (line.find ("\"passes\": false}"), std::string::npos) << line.substr (line.size() - 200);
    EXPECT_NE (line.find ("\"decided_by\": \"samples\""), std::string::npos);
}

TEST (RunJson, ALineThatIsNotARunsIsRefusedWithTheReason)
{
    const auto good = Json::parse (renderreport::runJson (failingRun()));
    struct Case
    {
        std::function<void (Json&)> spoil;
        const char* reason;
    };
    // Each case changes one thing in a good line. A number given as text or a 1 for true is
    // refused, not converted. The true peak also misses the target, yet naming it as the decider
    // is a contradiction, since the non-finite samples come first.
    const Case cases[] = {
        { [] (Json& j) { j = Json::array(); }, "not a JSON object" },
        { [] (Json& j) { j["schema_version"] = 2; }, "schema version 2, not 4" },
        { [] (Json& j) { j.erase ("standard"); }, "no \"standard\"" },
        { [] (Json& j) { j["standard"]["integrated_lufs"] = "-23.1"; }, "\"standard.integrated_lufs\" is not a number" },
        { [] (Json& j) { j["standard"]["clipped_samples"] = 1.5; }, "\"standard.clipped_samples\" is not a whole number" },
        { [] (Json& j) { j["bit_identical"] = 1; }, "\"bit_identical\" is not true or false" },
        { [] (Json& j) { j["events"][1]["kind"] = "over"; }, "an event of an unknown kind, \"over\"" },
        { [] (Json& j) { j["events"][1]["severity"] = "error"; }, "an event of an unknown severity, \"error\"" },
        { [] (Json& j) { j["events"][2].erase ("clipped_samples"); }, "no \"events[].clipped_samples\"" },
        { [] (Json& j) { j["target"]["checks"][0]["key"] = "loudness"; }, "a check of an unknown criterion, \"loudness\"" },
        { [] (Json& j) { j["target"]["passes"] = true; }, "a verdict that its own checks contradict" },
        { [] (Json& j) { j["target"]["decided_by"] = "true_peak"; }, "a verdict that its own checks contradict" },
        { [] (Json& j) { j["differing_samples"] = 5; }, "\"bit_identical\" and \"differing_samples\" disagree" },
    };
    for (const auto& c : cases)
    {
        auto spoilt = good;
        c.spoil (spoilt);
        juce::String problem;
        // dump() writes the line without spaces, so the reader has to accept that form too, or the
        // reason would be another one.
        EXPECT_FALSE (renderreport::readRunJson (spoilt.dump(), problem).has_value()) << c.reason;
        EXPECT_TRUE (problem.contains (c.reason)) << problem;
    }

    juce::String problem;
    // The text stops in the middle of the object, so parsing fails before its version, 3, can be
    // refused. The reason is compared whole: nothing from the parser may be added to it.
    EXPECT_FALSE (renderreport::readRunJson ("{\"schema_version\": 3, \"file\": ", problem).has_value());
    EXPECT_EQ (problem, "figures that are not JSON");
}
