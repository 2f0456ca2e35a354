// The offline render host: its timeline, its outputs and its refusals. The command-line cases
// run the built kiv_render as a user would.

#include "host/DemoSignal.h"
#include "host/RenderReport.h"
#include "host/RenderSession.h"
#include "host/SourceAudio.h"
#include "ui/MeterComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct RenderedRun
{
    std::vector<FrameReadings> frames;
    RenderSummary summary;
    std::vector<juce::MemoryBlock> pictures; // PNG bytes
};

RenderedRun render (SourceAudio& source, int blockSize, std::vector<double> pictureTimes = {})
{
    RenderSession::Settings settings;
    settings.blockSize = blockSize;
    settings.pictureTimes = std::move (pictureTimes);
    RenderSession session (source, settings);
    RenderedRun run;
    const auto problem = session.run (
        [&] (size_t, const juce::Image& screen) {
            juce::MemoryOutputStream png;
            juce::PNGImageFormat().writeImageToStream (screen, png);
            run.pictures.push_back (png.getMemoryBlock());
            return juce::String();
        },
        nullptr);
    EXPECT_TRUE (problem.isEmpty()) << problem;
    run.frames = session.getFrames();
    run.summary = session.getSummary();
    return run;
}

/** The CSV as columns by header name, one value per row ("-inf" read as -infinity). */
std::map<juce::String, std::vector<double>> parseCsv (const juce::String& csv)
{
    auto lines = juce::StringArray::fromLines (csv.trimEnd());
    const auto header = juce::StringArray::fromTokens (lines[0], ",", "");
    std::map<juce::String, std::vector<double>> columns;
    for (int row = 1; row < lines.size(); ++row)
    {
        const auto cells = juce::StringArray::fromTokens (lines[row], ",", "");
        EXPECT_EQ (cells.size(), header.size()) << lines[row];
        for (int c = 0; c < header.size(); ++c)
            columns[header[c]].push_back (cells[c] == "-inf" ? -std::numeric_limits<double>::infinity() : cells[c].getDoubleValue());
    }
    return columns;
}

/** Every value of the column over rows whose time lies in [from, to). */
std::vector<double> during (const std::map<juce::String, std::vector<double>>& csv, const char* column, double from, double to)
{
    std::vector<double> values;
    const auto& times = csv.at ("time_s");
    for (size_t i = 0; i < times.size(); ++i)
        if (times[i] >= from && times[i] < to)
            values.push_back (csv.at (column)[i]);
    return values;
}

/** A temporary folder for the files a test writes, removed afterwards. */
struct Scratch
{
    juce::File folder = juce::File::createTempFile ("kiv-render-test");
    Scratch() { folder.createDirectory(); }
    ~Scratch() { folder.deleteRecursively(); }
};

/** Writes samples[channel](n) for n < length as a file of the given format. */
juce::File writeAudio (const juce::File& file, juce::AudioFormat& format, int channels, double rate, int length, int bits, const std::function<float (int, int)>& sample)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, sample (ch, i));
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::FileOutputStream (file), rate, static_cast<unsigned int> (channels), bits, {}, 0));
    EXPECT_NE (writer, nullptr) << file.getFileName();
    if (writer != nullptr && length > 0)
        writer->writeFromAudioSampleBuffer (buffer, 0, length);
    return file;
}

float fullScaleSine (int, int n)
{
    return static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 1000.0 * n / 48000.0));
}

struct CommandResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

CommandResult runRenderer (const juce::StringArray& arguments)
{
    juce::StringArray command { KIV_RENDER_BINARY };
    command.addArray (arguments);
    juce::ChildProcess process;
    CommandResult result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = static_cast<int> (process.getExitCode());
    return result;
}
} // namespace

TEST (RenderHost, DemoReadingsFollowTheDemoPassages)
{
    SourceAudio demo;
    demo.openDemo (48000.0);
    const auto run = render (demo, 512);
    const auto csv = parseCsv (renderreport::readingsCsv (run.frames));

    // A row per editor repaint, every 50 ms from 50 ms to the end.
    const auto& times = csv.at ("time_s");
    ASSERT_EQ (times.size(), 240u);
    EXPECT_DOUBLE_EQ (times.front(), 0.05);
    EXPECT_DOUBLE_EQ (times.back(), 12.0);

    const auto all = [] (const std::vector<double>& values, auto predicate) {
        return ! values.empty() && std::all_of (values.begin(), values.end(), predicate);
    };
    EXPECT_TRUE (all (during (csv, "correlation", 1.0, 3.0), [] (double c) { return c > 0.9; })) << "correlated tones";
    EXPECT_TRUE (all (during (csv, "correlation", 3.5, 5.0), [] (double c) { return c < -0.9; })) << "right inverted";
    EXPECT_TRUE (all (during (csv, "correlation", 6.0, 7.0), [] (double c) { return std::abs (c) < 0.05; })) << "right silent";
    EXPECT_TRUE (all (during (csv, "peak_right_dbfs", 5.1, 7.0), [] (double p) { return std::isinf (p); })) << "right silent";
    EXPECT_TRUE (all (during (csv, "momentary_lufs", 11.5, 12.01), [] (double m) { return std::isinf (m) && m < 0; })) << "silence";

    // Short-term settles on a steady passage: its last second stays within 0.2 LU of its end.
    const auto steady = during (csv, "short_term_lufs", 2.0, 3.0);
    ASSERT_FALSE (steady.empty());
    EXPECT_TRUE (all (steady, [&] (double s) { return std::abs (s - steady.back()) < 0.2; }));
    EXPECT_GT (during (csv, "short_term_lufs", 8.9, 9.0).front(), steady.back() + 3.0) << "loud passage is louder";

    // The loud passage lights the meters' warning colour; the tones alone do not.
    const auto warns = [] (double dbfs) { return kiv::ui::meterIsWarning (kiv::ui::meterTarget (static_cast<float> (juce::Decibels::decibelsToGain (dbfs)))); };
    const auto loudPeaks = during (csv, "peak_left_dbfs", 7.0, 9.0);
    const auto tonePeaks = during (csv, "peak_left_dbfs", 0.0, 3.0);
    EXPECT_TRUE (std::any_of (loudPeaks.begin(), loudPeaks.end(), warns)) << "loud passage";
    EXPECT_FALSE (std::any_of (tonePeaks.begin(), tonePeaks.end(), warns)) << "tones";

    EXPECT_EQ (run.summary.differingSamples, 0);
    EXPECT_EQ (run.summary.samples, 576000);
}

TEST (RenderHost, ReadingsAtATickComeFromBlocksEndedByThen)
{
    // Blocks of 100 ms: the repaint at 50 ms comes before the first block has ended.
    SourceAudio demo;
    demo.openDemo (48000.0);
    const auto run = render (demo, 4800);
    ASSERT_GE (run.frames.size(), 2u);
    EXPECT_EQ (run.frames[0].momentaryLufs, -100.0f);
    EXPECT_EQ (run.frames[0].peakLeft, 0.0f);
    EXPECT_GT (run.frames[1].momentaryLufs, -30.0f) << "the block that ends at 100 ms is seen at 100 ms";
}

TEST (RenderHost, SameInputGivesByteIdenticalPictures)
{
    const std::vector<double> times { 0.0, 1.234, 4.5, 8.5, 12.0 };
    SourceAudio first, second;
    first.openDemo (48000.0);
    second.openDemo (48000.0);
    const auto a = render (first, 512, times);
    const auto b = render (second, 512, times);
    ASSERT_EQ (a.pictures.size(), times.size());
    ASSERT_EQ (b.pictures.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_TRUE (a.pictures[i] == b.pictures[i]) << "picture at " << times[i] << " s";
    EXPECT_FALSE (a.pictures[2] == a.pictures[3]) << "different passages look different";

    const auto plotPng = [] (const RenderedRun& run) {
        juce::MemoryOutputStream png;
        juce::PNGImageFormat().writeImageToStream (renderreport::loudnessPlot (run.frames, 12.0, "demo"), png);
        return png.getMemoryBlock();
    };
    EXPECT_TRUE (plotPng (a) == plotPng (b));
}

TEST (RenderHost, ReadsEveryFormatBackAsWritten)
{
    Scratch scratch;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    struct Case
    {
        juce::AudioFormat* format;
        const char* name;
        int channels;
        int bits;
        double rate;
    };
    const Case cases[] = {
        { &wav, "a.wav", 2, 16, 44100.0 },
        { &wav, "b.wav", 1, 24, 96000.0 },
        { &wav, "c.wav", 2, 32, 48000.0 },
        { &aiff, "d.aiff", 2, 24, 48000.0 },
        { &flac, "e.flac", 2, 24, 48000.0 },
        { &flac, "f.flac", 1, 16, 22050.0 },
    };
    constexpr int length = 3000;
    const auto signal = [] (int ch, int n) { return 0.5f * std::sin (0.01f * static_cast<float> (n * (ch + 1))); };
    for (const auto& c : cases)
    {
        const auto file = writeAudio (scratch.folder.getChildFile (c.name), *c.format, c.channels, c.rate, length, c.bits, signal);
        SourceAudio source;
        ASSERT_EQ (source.open (file), juce::String()) << c.name;
        EXPECT_EQ (source.getNumChannels(), c.channels) << c.name;
        EXPECT_EQ (source.getSampleRate(), c.rate) << c.name;
        EXPECT_EQ (source.getLengthInSamples(), length) << c.name;

        juce::AudioBuffer<float> buffer (c.channels, length);
        ASSERT_TRUE (source.read (buffer, 0, length));
        const float quantum = std::pow (2.0f, 1.0f - static_cast<float> (juce::jmin (c.bits, 24)));
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < length; i += 97)
                EXPECT_NEAR (buffer.getSample (ch, i), signal (ch, i), quantum) << c.name << " ch " << ch << " sample " << i;
    }
}

TEST (RenderHost, FullScaleSineFileReadsTheEngineLoudness)
{
    Scratch scratch;
    juce::WavAudioFormat wav;
    const auto file = writeAudio (scratch.folder.getChildFile ("sine.wav"), wav, 2, 48000.0, 5 * 48000, 32, fullScaleSine);
    const auto out = scratch.folder.getChildFile ("out");
    const auto result = runRenderer ({ file.getFullPathName(), "--out", out.getFullPathName() });

    EXPECT_EQ (result.exitCode, 0) << result.output;
    // Settled readings; the maxima sit 0.02 LU higher, from the filters' onset transient.
    EXPECT_TRUE (result.output.contains ("momentary:      max -0.23 LUFS, at the end -0.25 LUFS")) << result.output;
    EXPECT_TRUE (result.output.contains ("short-term:     max -0.23 LUFS, at the end -0.25 LUFS")) << result.output;
    EXPECT_TRUE (result.output.contains ("peak:           max L 0.00 dBFS, R 0.00 dBFS")) << result.output;
    EXPECT_TRUE (result.output.contains ("pass-through:   bit-identical (480000 samples compared)")) << result.output;
    for (const char* name : { "editor.png", "readings.csv", "loudness.png" })
        EXPECT_TRUE (out.getChildFile (name).existsAsFile()) << name;
}

TEST (RenderHost, BadInputFailsWithItsReasonAndWritesNothing)
{
    Scratch scratch;
    const auto& dir = scratch.folder;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    const auto sine = writeAudio (dir.getChildFile ("sine.wav"), wav, 2, 48000.0, 48000, 16, fullScaleSine);

    const auto cut = [&] (const juce::File& from, const char* name, juce::int64 keep) {
        juce::MemoryBlock bytes;
        from.loadFileAsData (bytes);
        bytes.setSize (static_cast<size_t> (keep));
        const auto to = dir.getChildFile (name);
        to.replaceWithData (bytes.getData(), bytes.getSize());
        return to.getFullPathName();
    };
    const auto bigFlac = writeAudio (dir.getChildFile ("long.flac"), flac, 2, 48000.0, 10 * 48000, 16, fullScaleSine);
    dir.getChildFile ("notes.txt").replaceWithText ("not audio at all, just some text that is long enough\n");
    dir.getChildFile ("a-file").replaceWithText ("x");
    const auto empty = writeAudio (dir.getChildFile ("empty.wav"), wav, 2, 48000.0, 0, 16, fullScaleSine);
    const auto threeChannels = writeAudio (dir.getChildFile ("three.wav"), wav, 3, 48000.0, 4800, 16, fullScaleSine);

    struct Case
    {
        juce::StringArray args;
        const char* message;
        int exitCode;
    };
    const auto path = [&] (const char* name) { return dir.getChildFile (name).getFullPathName(); };
    const Case cases[] = {
        { { path ("missing.wav") }, "no such file", 1 },
        { { dir.getFullPathName() }, "is a folder, not an audio file", 1 },
        { { path ("notes.txt") }, "is not a WAV, AIFF or FLAC audio file", 1 },
        { { cut (sine, "cut.wav", sine.getSize() / 2) }, "is truncated", 1 },
        { { cut (bigFlac, "cut.flac", bigFlac.getSize() / 2) }, "is truncated", 1 },
        { { empty.getFullPathName() }, "contains no audio samples", 1 },
        { { threeChannels.getFullPathName() }, "has 3 channels; the plug-in accepts mono or stereo", 1 },
        { { sine.getFullPathName(), "--out", path ("a-file") }, "is a file, not a folder", 1 },
        { { sine.getFullPathName(), "--out", path ("a-file") + "/out" }, "cannot create", 1 },
        { { sine.getFullPathName(), "--block", "0" }, "--block takes a whole number of samples from 1 to 65536", 2 },
        { { sine.getFullPathName(), "--block", "100000" }, "--block takes a whole number", 2 },
        { { sine.getFullPathName(), "--block", "-5" }, "--block takes a whole number", 2 },
        { { sine.getFullPathName(), "--block", "12abc" }, "--block takes a whole number", 2 },
        { { sine.getFullPathName(), "--block" }, "--block needs a value", 2 },
        { { sine.getFullPathName(), "--at", "2" }, "--at 2 is past the end of the audio (1.000 s)", 2 },
        { { sine.getFullPathName(), "--at", "nan" }, "--at takes a time in seconds", 2 },
        { { sine.getFullPathName(), "--frames", "0" }, "--frames takes a frame rate", 2 },
        { { sine.getFullPathName(), "--colour", "red" }, "unknown option --colour", 2 },
        { { sine.getFullPathName(), sine.getFullPathName() }, "one audio file at a time", 2 },
    };

    for (const auto& c : cases)
    {
        const auto out = dir.getChildFile ("out");
        out.deleteRecursively();
        juce::StringArray args;
        if (! c.args.contains ("--out"))
            args.addArray ({ "--out", out.getFullPathName() });
        args.addArray (c.args);
        const auto result = runRenderer (args);
        EXPECT_EQ (result.exitCode, c.exitCode) << c.message << "\n"
                                                << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        auto lines = juce::StringArray::fromLines (result.output.trim());
        lines.removeString (juce::SystemStats::getJUCEVersion()); // the banner a debug build prints
        EXPECT_EQ (lines.size(), 1) << "one line: " << result.output;
        EXPECT_TRUE (out.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty()) << c.message << ": left files behind";
    }
}

TEST (RenderHost, UnreadableFileFailsWithItsReason)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Scratch scratch;
    juce::WavAudioFormat wav;
    const auto file = writeAudio (scratch.folder.getChildFile ("locked.wav"), wav, 1, 48000.0, 480, 16, fullScaleSine);
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0), 0);
    const auto result = runRenderer ({ file.getFullPathName(), "--out", scratch.folder.getChildFile ("out").getFullPathName() });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.output.contains ("cannot be read")) << result.output;
    EXPECT_FALSE (scratch.folder.getChildFile ("out").exists());
}
