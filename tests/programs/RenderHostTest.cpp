// The offline render host: its timeline, its outputs and its refusals. The command-line cases
// run the built kiv_render as a user would.

#include "hosting/RenderSession.h"
#include "input/DemoSignal.h"
#include "input/SourceAudio.h"
#include "process/ChildRun.h"
#include "reporting/LoudnessPlot.h"
#include "reporting/ReadingTables.h"
#include "reporting/ReportFormatting.h"
#include "reporting/RunJson.h"
#include "reporting/SummaryText.h"
#include "tests/support/RenderFixtures.h"
#include "ui/MeterComponent.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using renderfixtures::runRenderer;
using renderfixtures::Scratch;
using renderfixtures::toneBetween;
using renderfixtures::writeAudio;
using renderfixtures::writeWithLibrary;

// What one render leaves behind once its session has ended, held by value so that two runs can be
// compared side by side. The pictures are kept as encoded PNG bytes, so equality between them
// means the same file byte for byte, not merely a similar image.
struct RenderedRun
{
    // One row per repaint, every 50 ms; audio that ends between two repaints, or before the first,
    // gets a further row at its end, so 125 ms of audio ends with a row at 0.125 s.
    std::vector<FrameReadings> frames;
    RenderSummary summary;
    // Filled in the order in which the session hands screens over. The callback ignores the index
    // it is given, so tests that pair picture i with time i rely on that order.
    std::vector<juce::MemoryBlock> pictures; // PNG bytes
};

// Renders an opened source from end to end through a session of its own and copies out what it
// gathered. The tests open a new source for each call, so no run starts from a position or state
// left by another. A problem is recorded as a non-fatal failure, so the caller still gets whatever
// was gathered and its own checks still run.
RenderedRun render (SourceAudio& source, int blockSize, std::vector<double> pictureTimes = {})
{
    RenderSession::Settings settings;
    settings.blockSize = blockSize;
    settings.pictureTimes = std::move (pictureTimes);
    RenderSession session (source, settings);
    RenderedRun run;
    const auto problem = session.run (
        [&] (size_t, const juce::Image& screen) {
            // Each screen is encoded inside the callback, so the test holds only the bytes and
            // keeps no reference to the session's image. The callback answers with an empty
            // string, the same value that means no problem in the result of the run checked below.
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

/** The CSV as columns by header name, one value per row (an empty cell, no level, read as
    -infinity). Every other cell must be a number. */
std::map<juce::String, std::vector<double>> parseCsv (const juce::String& csv)
{
    // Without the trim, the newline that ends the table would give one more, empty line; it would
    // split into no cells and fail the count check against the header.
    auto lines = juce::StringArray::fromLines (csv.trimEnd());
    const auto header = juce::StringArray::fromTokens (lines[0], ",", "");
    std::map<juce::String, std::vector<double>> columns;
    for (int row = 1; row < lines.size(); ++row)
    {
        const auto cells = juce::StringArray::fromTokens (lines[row], ",", "");
        EXPECT_EQ (cells.size(), header.size()) << lines[row];
        // The loop goes by the header and not by the cells, so every column gains exactly one
        // value per row and index i means the same row in all of them. In a row that is too short,
        // the missing cells read as empty strings, after the count check has reported it.
        for (int c = 0; c < header.size(); ++c)
        {
            // This checks characters, not syntax: it turns away "nan", "inf" and exponents such as
            // 1e-5, because letters are not in the set, which getDoubleValue might otherwise read
            // without complaint.
            EXPECT_TRUE (cells[c].isEmpty() || cells[c].containsOnly ("-0123456789.")) << "not a number: " << cells[c];
            columns[header[c]].push_back (cells[c].isEmpty() ? -std::numeric_limits<double>::infinity() : cells[c].getDoubleValue());
        }
    }
    return columns;
}

/** Every value of the column over rows whose time lies in [from, to). */
std::vector<double> during (const std::map<juce::String, std::vector<double>>& csv, const char* column, double from, double to)
{
    // The interval is half open, so neighbouring passages never share a row; a caller that wants
    // the row at 12.0 s has to ask up to 12.01. The lookups use at(), which throws on a column
    // name the table does not hold, so a renamed column fails the test instead of giving an empty
    // result.
    std::vector<double> values;
    const auto& times = csv.at ("time_s");
    for (size_t i = 0; i < times.size(); ++i)
        if (times[i] >= from && times[i] < to)
            values.push_back (csv.at (column)[i]);
    return values;
}

// At 48 samples per period the sine lands exactly on its crest: n = 12 gives sin(pi/2) = 1. The
// sample peak is therefore a true 0.00 dBFS. The channel is ignored, so all channels carry the
// same signal.
float fullScaleSine (int, int n)
{
    return static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 1000.0 * n / 48000.0));
}

} // namespace

// Checks the table against what the demo plays at known times. The readings go through the CSV
// text and back, so the test covers the meter, the rows and the way the table is written at once.
TEST (RenderHost, DemoReadingsFollowTheDemoPassages)
{
    SourceAudio demo;
    demo.openDemo (48000.0);
    const auto run = render (demo, 512);
    const auto csv = parseCsv (renderreport::readingsCsv (run.frames));

    // A row per editor repaint, every 50 ms from 50 ms to the end.
    const auto& times = csv.at ("time_s");
    // 12 s at one row per 0.05 s makes 240 rows. The assertion is fatal because front() and back()
    // below need a table that is not empty.
    ASSERT_EQ (times.size(), 240u);
    EXPECT_DOUBLE_EQ (times.front(), 0.05);
    EXPECT_DOUBLE_EQ (times.back(), 12.0);

    // std::all_of is true for an empty range, so a window that matched no rows would pass without
    // checking anything; the emptiness test turns that into a failure.
    const auto all = [] (const std::vector<double>& values, auto predicate) {
        return ! values.empty() && std::all_of (values.begin(), values.end(), predicate);
    };
    // The windows leave gaps between passages, such as 3.0 to 3.5 s and 5.0 to 6.0 s, because a
    // reading taken just after a change still reflects the audio before it. Moving a window closer
    // to a change can make it fail with nothing wrong in the meter.
    EXPECT_TRUE (all (during (csv, "correlation", 1.0, 3.0), [] (double c) { return c > 0.9; })) << "correlated tones";
    EXPECT_TRUE (all (during (csv, "correlation", 3.5, 5.0), [] (double c) { return c < -0.9; })) << "right inverted";
    EXPECT_TRUE (all (during (csv, "correlation", 6.0, 7.0), [] (double c) { return std::abs (c) < 0.05; })) << "right silent";
    // Since parseCsv admits only digits, dots and minus signs, an infinite value here can only
    // come from an empty cell: the table writes no level at all for a silent channel.
    EXPECT_TRUE (all (during (csv, "peak_right_dbfs", 5.1, 7.0), [] (double p) { return std::isinf (p); })) << "right silent";
    EXPECT_TRUE (all (during (csv, "momentary_lufs", 11.5, 12.01), [] (double m) { return std::isinf (m) && m < 0; })) << "silence";

    // Short-term settles on a steady passage: its last second stays within 0.2 LU of its end.
    const auto steady = during (csv, "short_term_lufs", 2.0, 3.0);
    // steady.back() is read in the next check, so an empty window has to stop the test here. The
    // window holds the rows from 2.00 to 2.95 s.
    ASSERT_FALSE (steady.empty());
    EXPECT_TRUE (all (steady, [&] (double s) { return std::abs (s - steady.back()) < 0.2; }));
    EXPECT_GT (during (csv, "short_term_lufs", 8.9, 9.0).front(), steady.back() + 3.0) << "loud passage is louder";

    // The loud passage lights the meters' warning colour; the tones alone do not.
    const auto warns = [] (double dbfs) { return kiv::ui::meterIsWarning (kiv::ui::meterTarget (static_cast<float> (juce::Decibels::decibelsToGain (dbfs)))); };
    // The table holds dBFS while meterTarget is given a linear gain, so the helper above converts
    // each value back. An empty cell arrives as -infinity and becomes a gain of 0. One row over
    // the limit is enough for the loud passage, and not one is allowed in the tones.
    const auto loudPeaks = during (csv, "peak_left_dbfs", 7.0, 9.0);
    const auto tonePeaks = during (csv, "peak_left_dbfs", 0.0, 3.0);
    EXPECT_TRUE (std::any_of (loudPeaks.begin(), loudPeaks.end(), warns)) << "loud passage";
    EXPECT_FALSE (std::any_of (tonePeaks.begin(), tonePeaks.end(), warns)) << "tones";

    // No sample may differ between what went into the plug-in and what came out: the demo has to
    // pass through untouched.
    EXPECT_EQ (run.summary.differingSamples, 0);
    // The summary counts samples per channel: 12 s x 48000 = 576000. The pass-through line in the
    // printed summary counts both channels, hence 480000 there for a stereo file of 5 s.
    EXPECT_EQ (run.summary.samples, 576000);
}

TEST (RenderHost, ReadingsAtATickComeFromBlocksEndedByThen)
{
    // Blocks of 100 ms: the repaint at 50 ms comes before the first block has ended.
    SourceAudio demo;
    // 4800 samples at 48 kHz make a block of exactly 100 ms, twice the repaint interval, so the
    // first repaint has no finished block to show and the second falls right on the end of one.
    demo.openDemo (48000.0);
    const auto run = render (demo, 4800);
    ASSERT_GE (run.frames.size(), 2u);
    // These are the values of a row before any audio has been processed: -100 LUFS as the floor
    // and a linear peak of 0. Anything else here would mean that the row had seen audio from a
    // block not yet finished at 50 ms.
    EXPECT_EQ (run.frames[0].momentaryLufs, -100.0f);
    EXPECT_EQ (run.frames[0].peakLeft, 0.0f);
    EXPECT_GT (run.frames[1].momentaryLufs, -30.0f) << "the block that ends at 100 ms is seen at 100 ms";
}

TEST (RenderHost, PlotAxesFitTheMaterial)
{
    // The label depends on the length of the whole plot and not only on the time: 0 s reads "0:00"
    // on a plot of 600 s, while 5 s reads "5 s" on one of 12 s. With hours, 3725 s = 3600 + 2 x 60
    // + 5 gives "1:02:05", and a plot of exactly 3600 s already has the hour form.
    struct TimeCase
    {
        double seconds, duration;
        const char* label;
    };
    const TimeCase times[] = {
        { 5.0, 12.0, "5 s" },
        { 125.0, 600.0, "2:05" },
        { 0.0, 600.0, "0:00" },
        { 3725.0, 5400.0, "1:02:05" },
        { 3600.0, 3600.0, "1:00:00" },
    };
    for (const auto& c : times)
        EXPECT_EQ (renderreport::timeLabel (c.seconds, c.duration), c.label) << c.seconds;

    // Sets just the two loudness readings, since the axis cases differ in nothing else about a
    // frame.
    const auto frame = [] (float momentary, float shortTerm) {
        FrameReadings f;
        f.momentaryLufs = momentary;
        f.shortTermLufs = shortTerm;
        return f;
    };
    // Expected ends of the loudness axis, in steps of 10. In the loud case the lowest value is -15
    // and the highest -9.5, yet the axis runs from -30 to 0 because it spans at least 30 LU. A
    // frame at -100 counts as silence and gives the same default of -60 to 0 as no frames at all.
    struct AxisCase
    {
        std::vector<FrameReadings> frames;
        renderreport::PlotMarks marks;
        float bottom, top;
        const char* why;
    };
    const AxisCase axes[] = {
        { {}, {}, -60.0f, 0.0f, "nothing to show" },
        { { frame (-100.0f, -100.0f) }, {}, -60.0f, 0.0f, "only silence" },
        { { frame (-14.0f, -15.0f), frame (-9.5f, -12.0f) }, {}, -30.0f, 0.0f, "a loud master, at least 30 LU" },
        { { frame (-75.0f, -70.0f), frame (-30.0f, -32.0f) }, {}, -80.0f, -20.0f, "quiet material below -60" },
        { { frame (-30.0f, -30.0f) }, { -30.0, DeliveryTarget::parse ("streaming"), -1.0, -1.0, -1.0, {}, {}, {} }, -40.0f, -10.0f, "the target band is shown" },
        { { frame (2.0f, 1.0f) }, {}, -20.0f, 10.0f, "above full scale" },
    };
    for (const auto& c : axes)
    {
        // Exact comparison is fine here although these are floats: the expected ends are whole
        // numbers, which a float holds without rounding.
        const auto axis = renderreport::loudnessAxis (c.frames, c.marks);
        EXPECT_EQ (axis.getStart(), c.bottom) << c.why;
        EXPECT_EQ (axis.getEnd(), c.top) << c.why;
    }
}

TEST (RenderHost, SameInputGivesByteIdenticalPictures)
{
    // The first and last times are the very start and end of the 12 s demo. 4.5 s lies where the
    // right channel is inverted and 8.5 s in the loud passage, which the check that two pictures
    // differ relies on.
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
    // Guards the equalities above: a renderer that drew the same blank screen each time would
    // satisfy them all and fail only here.
    EXPECT_FALSE (a.pictures[2] == a.pictures[3]) << "different passages look different";

    // The widgets tick only in the seconds before a picture: the earlier pictures, and every
    // reading, are the same when fewer pictures, or none, are asked for, and the last picture
    // alone is the one taken after ticks all along.
    SourceAudio third, fourth;
    third.openDemo (48000.0);
    fourth.openDemo (48000.0);
    // The three times are the first three of the full list, so index i names the same moment in
    // both runs. A time put in front of the list would have to be added here too.
    const auto fewer = render (third, 512, { 0.0, 1.234, 4.5 });
    const auto none = render (fourth, 512);
    ASSERT_EQ (fewer.pictures.size(), 3u);
    for (size_t i = 0; i < fewer.pictures.size(); ++i)
        EXPECT_TRUE (fewer.pictures[i] == a.pictures[i]) << "picture at " << times[i] << " s";
    // Comparing the two tables as text covers every column and row at once: asking for pictures
    // must not change a single printed reading.
    EXPECT_EQ (renderreport::readingsCsv (none.frames), renderreport::readingsCsv (a.frames));
    SourceAudio fifth;
    fifth.openDemo (48000.0);
    const auto last = render (fifth, 512, { 12.0 });
    ASSERT_EQ (last.pictures.size(), 1u);
    EXPECT_TRUE (last.pictures[0] == a.pictures.back()) << "the picture at 12 s alone";

    // The plot is drawn from the readings alone, with a fixed duration and title, so this also
    // fails if the drawing depended on anything that changes between two calls.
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
    // A format to write and read back; the table varies channel count, bit depth and rate
    // together, so that a reader which assumes one fixed value for any of them fails on some row.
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
    // The second channel runs at twice the frequency of the first, so swapped or duplicated
    // channels do not compare equal.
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
        // One step of the stored format, 2^(1 - bits): for 16 bits that is 2^-15, or 1/32768. The
        // depth is capped at 24, so the 32-bit file is held to 2^-23 and not to a step finer than
        // float arithmetic can meet.
        const float quantum = std::pow (2.0f, 1.0f - static_cast<float> (juce::jmin (c.bits, 24)));
        // Every 97th sample is enough to catch a shift, a wrong scale or a mixed-up channel: that
        // makes 31 samples per channel, from 0 to 2910.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < length; i += 97)
                EXPECT_NEAR (buffer.getSample (ch, i), signal (ch, i), quantum) << c.name << " ch " << ch << " sample " << i;
    }
}

namespace
{
/** An AIFF-C file with uncompressed ('NONE') 16-bit samples, as some DAWs write it. */
juce::File writeAiffcNone (const juce::File& file, int frames)
{
    // The chunks are built in streams of their own first, because each header carries the size of
    // what follows it and the sizes are only known once the content is written. Half of full scale
    // makes this a tone at -6 dBFS, the peak that the calling test expects of its files.
    juce::MemoryOutputStream sound;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            sound.writeShortBigEndian (static_cast<short> (16384.0 * std::sin (0.05 * i)));
    // The COMM chunk in the order AIFF-C lays down: channels, frames, bits, rate, then the
    // compression type and its name. All integers are big-endian.
    juce::MemoryOutputStream comm;
    comm.writeShortBigEndian (2);
    comm.writeIntBigEndian (frames);
    comm.writeShortBigEndian (16);
    const unsigned char rate48k[10] = { 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0 }; // 80-bit float
    comm.write (rate48k, sizeof (rate48k));
    comm.write ("NONE", 4);
    // The name is a Pascal string, so its length comes first as one byte. That byte and the 14
    // characters make 15, an odd number, which is why a zero follows to fill the chunk to an even
    // length.
    comm.writeByte (14);
    comm.write ("not compressed", 14);
    comm.writeByte (0); // pad to an even length
    juce::MemoryOutputStream body;
    body.write ("AIFC", 4);
    body.write ("FVER", 4);
    body.writeIntBigEndian (4);
    body.writeIntBigEndian (static_cast<int> (0xA2805140u));
    body.write ("COMM", 4);
    body.writeIntBigEndian (static_cast<int> (comm.getDataSize()));
    body << comm.getMemoryBlock();
    body.write ("SSND", 4);
    // The size includes the two 4-byte fields, offset and block size, that stand before the
    // samples. For 48000 frames of 16-bit stereo that is 192000 + 8 = 192008.
    body.writeIntBigEndian (static_cast<int> (sound.getDataSize() + 8));
    body.writeIntBigEndian (0);
    body.writeIntBigEndian (0);
    body << sound.getMemoryBlock();
    juce::MemoryOutputStream whole;
    whole.write ("FORM", 4);
    // The FORM size counts from the "AIFC" tag onward and leaves out the 8 bytes of the FORM tag
    // and the size field itself, so it is simply the length of the body.
    whole.writeIntBigEndian (static_cast<int> (body.getDataSize()));
    whole << body.getMemoryBlock();
    file.replaceWithData (whole.getData(), whole.getDataSize());
    return file;
}
} // namespace

// Opens the containers and codecs that arrive in practice, checks what the reader says about them
// and renders each whole. It then feeds the built program through standard input, and ends with a
// format that has to be turned down by name.
TEST (RenderHost, ReadsWhatEngineersDeliver)
{
    Scratch scratch;
    const auto& dir = scratch.folder;

    // A WAV written to a pipe leaves its size fields at all ones; read to its real end.
    const auto piped = writeWithLibrary (dir.getChildFile ("piped.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    juce::MemoryBlock pipedBytes;
    piped.loadFileAsData (pipedBytes);
    std::memset (static_cast<char*> (pipedBytes.getData()) + 4, 0xff, 4); // the RIFF size
    // The chunk is searched for byte by byte from offset 12, just after the RIFF header, because
    // other chunks may stand before it. The bound i + 8 keeps both the tag and its size field
    // inside the file. The search stops at the first match, so equal bytes among the samples are
    // left alone.
    for (size_t i = 12; i + 8 < pipedBytes.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (pipedBytes.getData()) + i, "data", 4) == 0)
        {
            std::memset (static_cast<char*> (pipedBytes.getData()) + i + 4, 0xff, 4);
            break;
        }
    piped.replaceWithData (pipedBytes.getData(), pipedBytes.getSize());

    // Lossless files have to keep the peak within 0.05 dB; the lossy codecs change the waveform
    // and are given 1 dB.
    struct Case
    {
        juce::File file;
        juce::int64 length;
        bool lossless;
    };
    // The FLAC file under a .wav name passes only if the format is taken from the content and not
    // from the extension. The lossy files are held to 48000 samples as well, so extra samples that
    // a codec adds at the ends must not show in the length.
    const Case cases[] = {
        { piped, 48000, true },
        { writeWithLibrary (dir.getChildFile ("a.rf64"), SF_FORMAT_RF64 | SF_FORMAT_FLOAT), 48000, true },
        { writeWithLibrary (dir.getChildFile ("b.w64"), SF_FORMAT_W64 | SF_FORMAT_PCM_24), 48000, true },
        { writeWithLibrary (dir.getChildFile ("flac-named.wav"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24), 48000, true },
        { writeAiffcNone (dir.getChildFile ("c.aifc"), 48000), 48000, true },
        { writeWithLibrary (dir.getChildFile ("d.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS), 48000, false },
        { writeWithLibrary (dir.getChildFile ("e.opus"), SF_FORMAT_OGG | SF_FORMAT_OPUS), 48000, false },
        { writeWithLibrary (dir.getChildFile ("f.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III), 48000, false },
    };
    for (const auto& c : cases)
    {
        const auto name = c.file.getFileName();
        SourceAudio source;
        ASSERT_EQ (source.open (c.file), juce::String()) << name;
        EXPECT_EQ (source.getNumChannels(), 2) << name;
        EXPECT_EQ (source.getSampleRate(), 48000.0) << name;
        EXPECT_EQ (source.getLengthInSamples(), c.length) << name;
        const auto run = render (source, 512);
        // The length announced at opening has to be the length actually delivered. A reader that
        // trusted a header would pass the check above and fail here.
        EXPECT_EQ (run.summary.samples, c.length) << name;
        // A -6 dBFS tone: lossless files keep its peak, lossy ones come near it.
        const float peakDb = juce::Decibels::gainToDecibels (run.summary.maxPeakLeft);
        EXPECT_NEAR (peakDb, -6.02f, c.lossless ? 0.05f : 1.0f) << name;
    }

    // Standard input, as a pipe from a converter delivers it.
    juce::ChildProcess process;
    // A shell is needed for the input redirection, which ChildProcess does not do by itself. Every
    // path is quoted, so a temporary folder with a space in its name still works.
    const juce::String command = juce::String ("\"") + KIV_RENDER_BINARY + "\" - --no-picture --no-csv --no-plot --out \""
                                 + dir.getChildFile ("out").getFullPathName() + "\" < \"" + piped.getFullPathName() + "\"";
    ASSERT_TRUE (process.start (juce::StringArray { "sh", "-c", command }));
    // Read to the end before waiting: a child that fills the output pipe while nobody reads it
    // would block and never finish. The wait afterwards only lets the exit status become
    // available.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    EXPECT_EQ (process.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("input:          standard input (WAV")) << output;
    EXPECT_TRUE (output.contains ("duration:       1.000 s (48000 samples)")) << output;

    // What the library does not read gets one line naming it.
    const auto mp4 = dir.getChildFile ("song.m4a");
    // The length is given explicitly because the data contains zero bytes. The literal is in two
    // pieces because a hexadecimal escape takes in every hex digit after it: joined up, the "f" of
    // "ftyp" would become part of \x20.
    mp4.replaceWithData ("\0\0\0\x20"
                         "ftypM4A \0\0\0\0",
                         16);
    SourceAudio unread;
    // The reason starts with a verb and without the file name, since the program puts the name in
    // front of it, as in "cut.w64: is truncated".
    EXPECT_TRUE (unread.open (mp4).startsWith ("is an MPEG-4 file (AAC or ALAC audio), which kiv_render does not read: convert it"));
}

// Runs the built program with its default outputs and compares the printed figures to two
// decimals, so a change of 0.01 LU in the meter's own readings shows up here.
TEST (RenderHost, FullScaleSineFileReadsTheEngineLoudness)
{
    Scratch scratch;
    juce::WavAudioFormat wav;
    const auto file = writeAudio (scratch.folder.getChildFile ("sine.wav"), wav, 2, 48000.0, 5 * 48000, 32, fullScaleSine);
    const auto out = scratch.folder.getChildFile ("out");
    const auto result = runRenderer ({ file.getFullPathName(), "--out", out.getFullPathName() });

    EXPECT_EQ (result.exitCode, 0) << result.output;
    // Settled readings; the maxima count full windows only, so the filters' onset is gone.
    EXPECT_TRUE (result.output.contains ("momentary:      max -0.25 LUFS, at the end -0.25 LUFS")) << result.output;
    EXPECT_TRUE (result.output.contains ("short-term:     max -0.25 LUFS, at the end -0.25 LUFS")) << result.output;
    EXPECT_TRUE (result.output.contains ("peak:           max L 0.00 dBFS, R 0.00 dBFS")) << result.output;
    // 5 s x 48000 x 2 channels = 480000: the comparison covers both channels.
    EXPECT_TRUE (result.output.contains ("pass-through:   bit-identical (480000 samples compared)")) << result.output;
    for (const char* name : { "editor.png", "readings.csv", "loudness.png" })
        EXPECT_TRUE (out.getChildFile (name).existsAsFile()) << name;
}

namespace
{
// Writes a signal as a 32-bit WAV at 48 kHz, opens it and renders it. The file stays in the
// scratch folder under its name, so a caller can open it again for the summary text; a second call
// with the same name replaces it. The opening is checked without stopping, because the fatal gtest
// macros cannot be used in a function that returns a value.
RenderedRun renderFile (const Scratch& scratch, const char* name, int channels, int length, const std::function<float (int, int)>& sample, int blockSize = 512)
{
    juce::WavAudioFormat wav;
    const auto file = writeAudio (scratch.folder.getChildFile (name), wav, channels, 48000.0, length, 32, sample);
    SourceAudio source;
    EXPECT_EQ (source.open (file), juce::String()) << name;
    return render (source, blockSize);
}
} // namespace

TEST (RenderHost, SummaryMaximaCountOnlyFullWindows)
{
    Scratch scratch;
    constexpr float amplitude = 0.1f; // -20 dBFS
    const auto steady = renderFile (scratch, "steady.wav", 2, 4 * 48000, toneBetween (amplitude, 0.0, 4.0));
    // After 4 s the 3 s window is full of steady tone, so this is the reference level against
    // which the burst is calculated.
    const float toneLufs = steady.summary.finalShortTermLufs;

    // A 0.1 s burst fills a quarter of a full momentary window and a thirtieth of a short-term
    // one. Blocks of 10 ms end where each window first fills, so that window holds all of it.
    const auto burst = renderFile (scratch, "burst.wav", 2, 4 * 48000, toneBetween (amplitude, 0.0, 0.1), 480);
    // Loudness follows the mean power over the window, so a window that is a quarter full reads 10
    // x log10(0.25) = 6.02 LU below the steady tone, and one a thirtieth full reads 14.77 LU below
    // it. Blocks of 480 samples divide both windows evenly: 40 blocks in 400 ms, 300 in 3 s.
    EXPECT_NEAR (burst.summary.maxMomentaryLufs, toneLufs + 10.0f * std::log10 (0.1f / 0.4f), 0.1f);
    EXPECT_NEAR (burst.summary.maxShortTermLufs, toneLufs + 10.0f * std::log10 (0.1f / 3.0f), 0.1f);

    // Shorter than the short-term window: it has no full window to report.
    const auto brief = renderFile (scratch, "brief.wav", 2, 48000, toneBetween (amplitude, 0.0, 1.0));
    // Opened again only because the summary text takes the source as well as the figures, and the
    // one used for rendering is gone with renderFile.
    SourceAudio briefSource;
    ASSERT_EQ (briefSource.open (scratch.folder.getChildFile ("brief.wav")), juce::String());
    const auto text = renderreport::summaryText (briefSource, brief.summary);
    EXPECT_TRUE (text.contains ("short-term:     max none (shorter than the window)")) << text;
    // One second is longer than the 400 ms momentary window, so that maximum must still be given:
    // the two windows are judged separately.
    EXPECT_FALSE (text.contains ("momentary:      max none")) << text;
}

TEST (RenderHost, CorrelationRangeLeavesOutWarmUpAndSilence)
{
    Scratch scratch;
    struct Case
    {
        const char* name;
        int channels;
        std::function<float (int, int)> sample;
        float min, max;
    };
    // The tone lasts longer than the 2 s files made from it, so its own end never falls inside the
    // audio.
    const auto tone = toneBetween (0.5f, 0.0, 10.0);
    // Each signal has one constant correlation, so both ends of the range must be that value. The
    // gap runs from 1.0 to 1.5 s; counting its silence would pull the minimum below 1. The mono
    // file reads as fully correlated.
    const Case cases[] = {
        { "mono.wav", 1, tone, 1.0f, 1.0f },
        { "gap.wav", 2, [&] (int ch, int n) { return n >= 48000 && n < 72000 ? 0.0f : tone (ch, n); }, 1.0f, 1.0f },
        { "inverted.wav", 2, [&] (int ch, int n) { return ch == 0 ? tone (ch, n) : -tone (ch, n); }, -1.0f, -1.0f },
    };
    for (const auto& c : cases)
    {
        const auto run = renderFile (scratch, c.name, c.channels, 2 * 48000, c.sample);
        EXPECT_NEAR (run.summary.minCorrelation, c.min, 0.01f) << c.name;
        EXPECT_NEAR (run.summary.maxCorrelation, c.max, 0.01f) << c.name;
    }

    const auto silent = renderFile (scratch, "silent.wav", 2, 48000, [] (int, int) { return 0.0f; });
    // An empty range is expressed by a maximum below the minimum, so code that prints the range
    // has to test for that before using either end.
    EXPECT_LT (silent.summary.maxCorrelation, silent.summary.minCorrelation) << "no range without a signal";
}

TEST (RenderHost, CsvHoldsEveryPeakAndTheEnd)
{
    Scratch scratch;
    // One sample at -6 dBFS between two repaints, 300.5 ms in.
    const auto impulse = renderFile (scratch, "impulse.wav", 2, 48000, [] (int ch, int n) { return ch == 0 && n == 14424 ? 0.5f : 0.0f; });
    // Sample 14424 lies at 300.5 ms, between the repaints at 300 and 350 ms. It shows up only if a
    // row holds the highest peak since the row before it and not just the level at the moment of
    // the repaint.
    const auto csv = parseCsv (renderreport::readingsCsv (impulse.frames));
    const auto& left = csv.at ("peak_left_dbfs");
    EXPECT_NEAR (*std::max_element (left.begin(), left.end()), -6.02, 0.01);

    // The demo: the table's highest peak is the summary's.
    SourceAudio demo;
    demo.openDemo (48000.0);
    const auto run = render (demo, 512);
    const auto demoCsv = parseCsv (renderreport::readingsCsv (run.frames));
    // Half a step of two decimals, 0.005 dB, is all the difference allowed between the table's
    // highest peak and the summary's.
    for (const auto& [column, peak] : { std::pair { "peak_left_dbfs", run.summary.maxPeakLeft }, std::pair { "peak_right_dbfs", run.summary.maxPeakRight } })
    {
        const auto& values = demoCsv.at (column);
        EXPECT_NEAR (*std::max_element (values.begin(), values.end()), juce::Decibels::gainToDecibels (peak, -1000.0f), 0.005) << column;
    }

    // Audio that ends between repaints, or before the first: a last row at the end, holding
    // the readings the summary ends with.
    for (const int length : { 1440, 6000 }) // 30 ms and 125 ms
    {
        // Every pass writes the same file name, so after the loop short.wav holds the last length,
        // 6000 samples. The check of the 125 ms summary further down depends on this order of
        // lengths.
        const auto shortRun = renderFile (scratch, "short.wav", 2, length, toneBetween (0.5f, 0.0, 1.0));
        ASSERT_FALSE (shortRun.frames.empty()) << length;
        EXPECT_DOUBLE_EQ (shortRun.frames.back().time, length / 48000.0);
        // Exact equality, because the last row and the summary have to report the same reading,
        // not two measured at slightly different moments.
        EXPECT_EQ (shortRun.frames.back().momentaryLufs, shortRun.summary.finalMomentaryLufs) << length;
        EXPECT_EQ (shortRun.frames.back().shortTermLufs, shortRun.summary.finalShortTermLufs) << length;
    }
    SourceAudio brief;
    ASSERT_EQ (brief.open (scratch.folder.getChildFile ("short.wav")), juce::String());
    const auto briefRun = render (brief, 512);
    EXPECT_FALSE (renderreport::summaryText (brief, briefRun.summary).contains ("note:")) << "125 ms spans a repaint";
    // 30 ms ends before the first repaint at 50 ms, which is the case the note in the summary is
    // for; 125 ms, just above, has two repaints and gets none.
    const auto tiny = renderFile (scratch, "tiny.wav", 2, 1440, toneBetween (0.5f, 0.0, 1.0));
    SourceAudio tinySource;
    ASSERT_EQ (tinySource.open (scratch.folder.getChildFile ("tiny.wav")), juce::String());
    EXPECT_TRUE (renderreport::summaryText (tinySource, tiny.summary).contains ("note:           shorter than one repaint")) << "30 ms";
}

// Ties the printed verdict to the exit status: 0 for a pass or when no target was given, 3 for
// audio that misses its target, 2 for a target that cannot be parsed.
TEST (RenderHost, TargetVerdictAndExitStatus)
{
    Scratch scratch;
    juce::WavAudioFormat wav;
    // A sine at -23 dBFS on both channels reads -23 LUFS, right on the EBU R128 target. The
    // full-scale one reads about 0 LUFS, so it misses by some 23 LU.
    const auto quiet = writeAudio (scratch.folder.getChildFile ("quiet.wav"), wav, 2, 48000.0, 10 * 48000, 32, toneBetween (static_cast<float> (std::pow (10.0, -23.0 / 20.0)), 0.0, 10.0));
    const auto loud = writeAudio (scratch.folder.getChildFile ("loud.wav"), wav, 2, 48000.0, 10 * 48000, 32, fullScaleSine);
    struct Case
    {
        juce::File file;
        juce::StringArray options;
        int exitCode;
        std::vector<const char*> lines;
    };
    // The gain line is matched only up to "-2", since about -23 dB is due and the decimals do not
    // matter here. The same loud file passes once the target itself is 0 LUFS with 0.5 LU of
    // tolerance, which shows that the verdict follows the target and not a fixed limit.
    const Case cases[] = {
        { quiet, { "--target", "ebu-r128" }, 0, { "loudness check: pass", "true-peak check: pass", "verdict:        PASS" } },
        { loud, { "--target", "ebu-r128" }, 3, { "loudness check: FAIL", "true-peak check: FAIL", "gain to target: -2", "verdict:        FAIL" } },
        { loud, { "--target", "0,0.5,1" }, 0, { "target:         custom: 0.0 LUFS", "verdict:        PASS" } },
        { loud, {}, 0, { "the programme by ITU-R BS.1770-4", "integrated:     ", "clipped:        " } },
        { loud, { "--target", "loud" }, 2, { "--target takes" } },
    };
    for (const auto& c : cases)
    {
        juce::StringArray arguments { c.file.getFullPathName(), "--out", scratch.folder.getChildFile ("out").getFullPathName(), "--no-csv", "--no-plot", "--no-picture", "--no-html" };
        arguments.addArray (c.options);
        const auto result = runRenderer (arguments);
        EXPECT_EQ (result.exitCode, c.exitCode) << c.options.joinIntoString (" ") << "\n"
                                                << result.output;
        for (const auto* line : c.lines)
            EXPECT_TRUE (result.output.contains (line)) << line << "\n"
                                                        << result.output;
    }
}

TEST (RenderHost, SummaryAndJsonSayWhereTheMaximaLie)
{
    struct Clock
    {
        double seconds;
        const char* text;
    };
    // Times are rounded to the millisecond before they are split into fields: 35999.9996 s has to
    // carry all the way to 10:00:00.000. Rounding the seconds alone would leave 9:59:60.000.
    for (const auto& c : { Clock { 0.0, "0:00:00.000" }, Clock { 83.45, "0:01:23.450" }, Clock { 3662.0014, "1:01:02.001" }, Clock { 35999.9996, "10:00:00.000" } })
        EXPECT_EQ (renderreport::clockTime (c.seconds), c.text) << c.seconds;

    // A quiet tone with a loud 400 ms from 3.25 s and a click at 4.321 s.
    Scratch scratch;
    // The loudest 400 ms and the highest sample are put at different times on purpose, so that a
    // summary which mixed the two moments up would fail.
    constexpr double rate = 48000.0, burstFrom = 3.25, clickAt = 4.321;
    juce::WavAudioFormat wav;
    const auto file = writeAudio (scratch.folder.getChildFile ("moment.wav"), wav, 2, rate, 6 * 48000, 24, [] (int, int i) {
        // The index is rounded, not cut off, because 4.321 x 48000 may come out a hair below
        // 207408 in floating point. The check of the sample peak's time below uses the same
        // expression.
        if (i == static_cast<int> (std::lround (clickAt * rate)))
            return 0.8f;
        const double t = i / rate;
        // The burst is ten times the amplitude of the rest, 20 dB louder. The click at 0.8 is
        // higher than the burst, but being a single sample it carries little energy.
        const double amplitude = t >= burstFrom && t < burstFrom + 0.4 ? 0.3 : 0.03;
        return static_cast<float> (amplitude * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t));
    });
    const auto out = scratch.folder.getChildFile ("out").getFullPathName();
    const auto text = runRenderer ({ file.getFullPathName(), "--out", out, "--no-csv", "--no-plot", "--no-picture", "--no-html" });
    EXPECT_EQ (text.exitCode, 0) << text.output;
    // The text is cut after the first decimal, so any start from 3.200 to 3.299 s is accepted; the
    // JSON check below is stricter, at 10 ms.
    EXPECT_TRUE (text.output.contains ("the 400 ms from 0:00:03.2")) << text.output;
    EXPECT_TRUE (text.output.contains ("dBFS, at 0:00:04.321")) << text.output;
    EXPECT_TRUE (text.output.contains ("in the 10 ms from 0:00:04.3")) << text.output;

    const auto json = runRenderer ({ file.getFullPathName(), "--json", "--out", out, "--no-csv", "--no-plot", "--no-picture", "--no-html" });
    // Parsing starts at the first brace because the captured output may begin with the banner of a
    // debug build.
    const auto standard = juce::JSON::parse (json.output.fromFirstOccurrenceOf ("{", true, false))["standard"];
    EXPECT_NEAR (static_cast<double> (standard["max_momentary_start_s"]), burstFrom, 0.01) << json.output;
    EXPECT_NEAR (static_cast<double> (standard["true_peak_s"]), clickAt, 0.01) << json.output;
    // Compared exactly: the sample peak lies on a whole sample, so the JSON has to carry enough
    // digits to read back as the same double.
    EXPECT_EQ (static_cast<double> (standard["sample_peak_s"]), static_cast<double> (std::lround (clickAt * rate)) / rate) << json.output;
}

TEST (RenderHost, DualMonoMeasuresMonoAsBothChannels)
{
    // A mono 1 kHz tone at -20 dBFS, and the same tone on both channels of a stereo file.
    Scratch scratch;
    juce::WavAudioFormat wav;
    const auto tone = [] (int, int i) { return static_cast<float> (0.1 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / 48000.0)); };
    // Only the mono file goes into this folder; the stereo one is written beside it. The batch run
    // below takes the whole folder and must find just the one file.
    const auto masters = scratch.folder.getChildFile ("masters");
    ASSERT_TRUE (masters.createDirectory());
    const auto mono = writeAudio (masters.getChildFile ("mono.wav"), wav, 1, 48000.0, 5 * 48000, 24, tone);
    const auto stereo = writeAudio (scratch.folder.getChildFile ("stereo.wav"), wav, 2, 48000.0, 5 * 48000, 24, tone);
    const auto out = scratch.folder.getChildFile ("out").getFullPathName();
    // Runs the program and returns the "standard" figures of the first JSON line. Cutting at the
    // line's end matters for the run over a folder, where more than the first object may be
    // printed.
    const auto standard = [&] (const juce::StringArray& arguments) {
        auto all = arguments;
        all.addArray ({ "--json", "--out", out, "--no-csv", "--no-plot", "--no-picture", "--no-html" });
        const auto result = runRenderer (all);
        return juce::JSON::parse (result.output.fromFirstOccurrenceOf ("{", true, false).upToFirstOccurrenceOf ("\n", false, false))["standard"];
    };
    const auto integrated = [] (const juce::var& s) { return static_cast<double> (s["integrated_lufs"]); };

    const auto single = standard ({ mono.getFullPathName() });
    const auto dual = standard ({ mono.getFullPathName(), "--dual-mono" });
    const auto both = standard ({ stereo.getFullPathName(), "--dual-mono" });
    EXPECT_FALSE (static_cast<bool> (single["dual_mono"]));
    EXPECT_TRUE (static_cast<bool> (dual["dual_mono"]));
    EXPECT_FALSE (static_cast<bool> (both["dual_mono"])) << "a stereo file has no mono to weigh";
    // Counting the one channel twice doubles the power, which is 10 x log10(2) = 3.01 LU. That
    // also makes it equal to the stereo file with the same tone on both sides.
    EXPECT_NEAR (integrated (dual) - integrated (single), 10.0 * std::log10 (2.0), 0.001);
    EXPECT_NEAR (static_cast<double> (dual["max_short_term_lufs"]) - static_cast<double> (single["max_short_term_lufs"]), 10.0 * std::log10 (2.0), 0.001);
    EXPECT_NEAR (integrated (dual), integrated (both), 0.001);
    // A peak is taken per channel and not summed, so it must not move at all when the mono channel
    // is weighed as two.
    EXPECT_EQ (static_cast<double> (dual["true_peak_dbtp"]), static_cast<double> (single["true_peak_dbtp"]));
    // A batch passes it on to every file.
    EXPECT_NEAR (integrated (standard ({ masters.getFullPathName(), "--dual-mono" })), integrated (dual), 1e-9);

    const auto text = runRenderer ({ mono.getFullPathName(), "--dual-mono", "--out", out, "--no-csv", "--no-plot", "--no-picture", "--no-html" }).output;
    EXPECT_TRUE (text.contains ("weighting:      mono as both channels")) << text;
}

TEST (RenderHost, JsonHoldsEveryFigureAsANumber)
{
    Scratch scratch;
    juce::WavAudioFormat wav;
    const auto loud = writeAudio (scratch.folder.getChildFile ("loud.wav"), wav, 2, 48000.0, 4 * 48000, 32, fullScaleSine);
    const auto silent = writeAudio (scratch.folder.getChildFile ("silent.wav"), wav, 1, 48000.0, 48000, 16, [] (int, int) { return 0.0f; });
    const char* standardKeys[] = { "integrated_lufs", "loudness_range_lu", "max_momentary_lufs", "max_momentary_start_s", "max_short_term_lufs", "max_short_term_start_s", "true_peak_dbtp", "true_peak_s", "sample_peak_dbfs", "sample_peak_s", "clipped_samples", "plr_db" };
    const char* meterKeys[] = { "max_momentary_lufs", "max_short_term_lufs", "final_momentary_lufs", "final_short_term_lufs", "max_peak_left_dbfs", "max_peak_right_dbfs", "correlation_min", "correlation_max" };
    const char* targetKeys[] = { "integrated_lufs", "tolerance_lu", "max_true_peak_dbtp", "gain_db", "true_peak_after_gain_dbtp" };

    // Both files miss the streaming target, one for being far too loud, the other because silence
    // does not meet it. The silent one is the harder case for the output: its levels have no
    // finite value in decibels, yet each key still has to be a number.
    for (const auto& file : { loud, silent })
    {
        const auto result = runRenderer ({ file.getFullPathName(), "--json", "--target", "streaming", "--out", scratch.folder.getChildFile ("out").getFullPathName(), "--no-csv", "--no-plot", "--no-picture", "--no-html" });
        EXPECT_EQ (result.exitCode, 3) << result.output;
        // One object; a debug build of the framework also prints its banner on stderr.
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines (result.output.trimEnd()))
            if (line.startsWith ("{"))
                lines.add (line);
        // Fatal, because the next line takes the first entry. Exactly one object is required, so a
        // stray second result also fails.
        ASSERT_EQ (lines.size(), 1) << result.output;
        const auto json = juce::JSON::parse (lines[0]);
        ASSERT_TRUE (json.isObject()) << lines[0];
        EXPECT_EQ (json["file"].toString(), file.getFullPathName());
        EXPECT_TRUE (json["bit_identical"].isBool());
        // The parser gives a whole number as an integer type and any other as a double, so all
        // three types count; a null or a string does not.
        const auto isNumber = [] (const juce::var& v) { return v.isDouble() || v.isInt() || v.isInt64(); };
        for (const auto* key : standardKeys)
            EXPECT_TRUE (isNumber (json["standard"][key])) << key << " in " << lines[0];
        for (const auto* key : meterKeys)
            EXPECT_TRUE (isNumber (json["meter"][key])) << key << " in " << lines[0];
        for (const auto* key : targetKeys)
            EXPECT_TRUE (isNumber (json["target"][key])) << key << " in " << lines[0];
        EXPECT_FALSE (static_cast<bool> (json["target"]["passes"])) << lines[0];
    }

    const auto silentOutput = runRenderer ({ silent.getFullPathName(), "--json", "--out", scratch.folder.getChildFile ("out").getFullPathName(), "--no-csv", "--no-plot", "--no-picture", "--no-html" }).output;
    const auto silentJson = juce::JSON::parse (silentOutput.fromFirstOccurrenceOf ("{", true, false));
    // JSON has no way to write -infinity, so silence is reported as one agreed number, the same in
    // the standard's figures and in the meter's.
    EXPECT_EQ (static_cast<double> (silentJson["standard"]["integrated_lufs"]), renderreport::jsonSilenceLevel);
    EXPECT_EQ (static_cast<double> (silentJson["meter"]["max_peak_left_dbfs"]), renderreport::jsonSilenceLevel);
    EXPECT_FALSE (static_cast<bool> (silentJson["meter"]["correlation_settled"]));
}

// Each case must fail with one line that names the reason, with the right exit status, and with an
// output folder that holds nothing. The files are all prepared first and the table then pairs
// arguments with message and status.
TEST (RenderHost, BadInputFailsWithItsReasonAndWritesNothing)
{
    Scratch scratch;
    const auto& dir = scratch.folder;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    const auto sine = writeAudio (dir.getChildFile ("sine.wav"), wav, 2, 48000.0, 48000, 16, fullScaleSine);

    // Keeps the first bytes of a good file, so its header still promises the full length while the
    // audio stops early. Returns the path, ready to be used as an argument.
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
    dir.getChildFile ("no-files").createDirectory();
    // A valid header with no samples at all. It differs from zero.wav below, which has no bytes
    // either, and each has its own message.
    const auto empty = writeAudio (dir.getChildFile ("empty.wav"), wav, 2, 48000.0, 0, 16, fullScaleSine);
    const auto manyChannels = renderfixtures::writeWave (dir.getChildFile ("many.wav"), 25, 4800, 0, fullScaleSine);
    const auto plainSurround = renderfixtures::writeWave (dir.getChildFile ("plain-51.wav"), 6, 4800, 0, fullScaleSine);
    const auto rf64 = writeWithLibrary (dir.getChildFile ("long.rf64"), SF_FORMAT_RF64 | SF_FORMAT_PCM_24);
    const auto w64 = writeWithLibrary (dir.getChildFile ("long.w64"), SF_FORMAT_W64 | SF_FORMAT_PCM_24);
    dir.getChildFile ("zero.wav").create();
    // Frames lost in the middle, found 5 s in: after the picture at 1 s and the first frames.
    juce::MemoryBlock damagedBytes;
    bigFlac.loadFileAsData (damagedBytes);
    // Wipes 8192 bytes from the middle on and leaves the start intact, so the file opens normally
    // and fails only when decoding reaches the hole. By then the picture at 1 s and the first
    // frames exist and have to be removed again.
    std::memset (static_cast<char*> (damagedBytes.getData()) + damagedBytes.getSize() / 2, 0, 8192);
    dir.getChildFile ("damaged.flac").replaceWithData (damagedBytes.getData(), damagedBytes.getSize());

    struct Case
    {
        juce::StringArray args;
        const char* message;
        int exitCode;
    };
    const auto path = [&] (const char* name) { return dir.getChildFile (name).getFullPathName(); };
    // Status 2 is for arguments that are wrong, 1 for input or output that cannot be used. An
    // unknown channel "Xx" is 2, while an order of 8 channels for audio with 6 is 1, since only
    // the file shows the mismatch. A time past the end counts as a wrong argument although it too
    // needs the file. The Wave64 case lacks a single byte, the smallest cut there is.
    const Case cases[] = {
        { { path ("missing.wav") }, "no such file", 1 },
        { { path ("no-files") }, "the folders given hold no files to analyse", 1 },
        { { path ("notes.txt") }, "is not an audio file that kiv_render reads", 1 },
        { { cut (sine, "cut.wav", sine.getSize() / 2) }, "is truncated", 1 },
        { { cut (bigFlac, "cut.flac", bigFlac.getSize() / 2) }, "is truncated", 1 },
        { { cut (rf64, "cut.rf64", rf64.getSize() / 2) }, "cut.rf64: is truncated", 1 },
        { { cut (w64, "cut.w64", w64.getSize() - 1) }, "cut.w64: is truncated", 1 },
        { { path ("zero.wav") }, "zero.wav: is empty (0 bytes)", 1 },
        { { path ("damaged.flac"), "--at", "1", "--frames", "4" }, "damaged.flac: is truncated or damaged", 1 },
        { { empty.getFullPathName() }, "contains no audio samples", 1 },
        { { manyChannels.getFullPathName() }, "has 25 channels; at most 24 (22.2) are measured", 1 },
        { { plainSurround.getFullPathName() }, "its 6 channels come without a channel mask, so their order is unknown: give it with --channel-order", 1 },
        { { plainSurround.getFullPathName(), "--channel-order", "7.1" }, "--channel-order 7.1 names 8 channels, but the audio has 6", 1 },
        { { plainSurround.getFullPathName(), "--channel-order", "L,R,C,LFE,Ls,Xx" }, "\"Xx\" is not a channel this knows", 2 },
        { { plainSurround.getFullPathName(), "--channel-order", "L,R,C,LFE,Ls,L" }, "L (M+030) is named twice", 2 },
        { { plainSurround.getFullPathName(), "--channel-order", "7.1", "--downmix" }, "--channel-order 7.1 names 8 channels", 1 },
        { { renderfixtures::writeWave (dir.getChildFile ("71.wav"), 8, 4800, 0x63F, fullScaleSine).getFullPathName(), "--downmix" }, "--downmix: ITU-R BS.775 gives a stereo downmix of 3.0, 4.0, 5.0 and 5.1 only, not of 7.1", 1 },
        { { sine.getFullPathName(), "--out", path ("a-file") }, "is a file, not a folder", 1 },
        { { sine.getFullPathName(), "--out", path ("a-file") + "/out" }, "cannot create", 1 },
        { { sine.getFullPathName(), "--out", "/sys" }, "cannot write into /sys: ", 1 },
        { { sine.getFullPathName(), "--block", "0" }, "--block takes a whole number of samples from 1 to 65536", 2 },
        { { sine.getFullPathName(), "--block", "100000" }, "--block takes a whole number", 2 },
        { { sine.getFullPathName(), "--block", "-5" }, "--block takes a whole number", 2 },
        { { sine.getFullPathName(), "--block", "12abc" }, "--block takes a whole number", 2 },
        { { sine.getFullPathName(), "--block" }, "--block needs a value", 2 },
        { { sine.getFullPathName(), "--at", "2" }, "--at 2 is past the end of the audio (1.000 s)", 2 },
        { { sine.getFullPathName(), "--at", "nan" }, "--at takes a time in seconds", 2 },
        { { sine.getFullPathName(), "--frames", "0" }, "--frames takes a frame rate", 2 },
        { { sine.getFullPathName(), "--colour", "red" }, "unknown option --colour", 2 },
        { { "-", sine.getFullPathName() }, "standard input is one input on its own", 2 },
        { { sine.getFullPathName(), "--jobs", "0" }, "--jobs takes a whole number from 1 to 256", 2 },
    };

    for (const auto& c : cases)
    {
        const auto out = dir.getChildFile ("out");
        // Cleared for each case, so files left by one failure are not blamed on the next.
        out.deleteRecursively();
        juce::StringArray args;
        // Cases about the output folder bring their own; the others get the common one, placed in
        // front so that an option tested without its value stays last on the command line.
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
        // Passes both when the folder was never made and when it was made and is empty; the test
        // is about files left in it.
        EXPECT_TRUE (out.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty()) << c.message << ": left files behind";
    }
}

TEST (RenderHost, UnreadableFileFailsWithItsReason)
{
    // Root is not held back by file permissions, so the file would open and the test would fail
    // for no fault of the program.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Scratch scratch;
    juce::WavAudioFormat wav;
    const auto file = writeAudio (scratch.folder.getChildFile ("locked.wav"), wav, 1, 48000.0, 480, 16, fullScaleSine);
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0), 0);
    const auto result = runRenderer ({ file.getFullPathName(), "--out", scratch.folder.getChildFile ("out").getFullPathName() });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.output.contains ("cannot be read")) << result.output;
    // Stricter than the cases above: here not even the output folder may have been created.
    EXPECT_FALSE (scratch.folder.getChildFile ("out").exists());
}

TEST (RenderHost, AnInterruptedRunEndsWithTheSignalAndLeavesNothing)
{
    // A run kept busy by a picture per frame of video, stopped part-way as a user or a
    // supervisor stops it: it ends with 128 + the signal, says so, and the folder holds
    // nothing it had begun (the frames are written under temporary names until the end).
    Scratch scratch;
    juce::WavAudioFormat wav;
    // 20 s at 60 pictures a second make 1200 frames, enough work for the signal to arrive while
    // the run is still writing.
    const auto input = writeAudio (scratch.folder.getChildFile ("long.wav"), wav, 2, 48000.0, 20 * 48000, 16, toneBetween (0.2f, 0.0, 20.0));
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
    {
        const auto out = scratch.folder.getChildFile ("out-" + juce::String (signal));
        ChildRun run;
        // The list includes the program's own name as its first entry, as argv does. ChildRun is
        // used here and not runRenderer, because the test has to act while the program is running.
        ASSERT_TRUE (run.start (KIV_RENDER_BINARY, { "kiv_render", input.getFullPathName(), "--out", out.getFullPathName(), "--frames", "60" }).isEmpty());
        // A temporary file in the frames folder is the sign that the run is in the middle of its
        // output. Sending the signal before that would not test the clean-up.
        const auto begunWriting = [&] {
            return out.getChildFile ("frames").findChildFiles (juce::File::findFiles, false, ".kiv-*").size() > 0;
        };
        // Stops at whichever comes first: the run has ended, a frame has been begun, or 60 s have
        // passed. Only the second is a success, so the condition is checked again right after the
        // loop.
        while (run.update() && ! begunWriting() && run.secondsRunning() < 60.0)
            ::usleep (10000);
        ASSERT_TRUE (begunWriting()) << strsignal (signal) << ": the run wrote no frame";
        run.stop (signal);
        // update() has to be called until it reports the end; the exit status and the last error
        // line are read only after that.
        while (run.update())
            ::usleep (10000);

        // With SIGTERM, 15, this is 143, and with SIGINT, 2, it is 130. The program exits by
        // itself with that status, which is how it gets to remove its files and print the line
        // checked next.
        EXPECT_EQ (run.exitStatus(), 128 + signal) << strsignal (signal);
        EXPECT_EQ (run.lastErrorLine(), "kiv_render: interrupted") << strsignal (signal);
        const auto left = out.findChildFiles (juce::File::findFilesAndDirectories, true, "*");
        EXPECT_TRUE (left.isEmpty()) << strsignal (signal) << ": left " << left.getFirst().getFullPathName();
    }
}

namespace
{
/** EBU Tech 3341's multichannel case: a 1 kHz sine, L and R at -28 dBFS, C at -24, the
    surrounds at -30, which BS.1770 reads as -23.0 LUFS; in 5.1 the LFE is silent. */
std::function<float (int, int)> tech3341Case6 (bool withLfe)
{
    // In power relative to a full-scale sine, L and R give 2 x 0.00158, C 0.00398, and the
    // surrounds 2 x 0.001 x 1.41; together 0.00997, or -20.0 dB. The mean square of a sine is half
    // its squared peak, which takes off another 3 dB and gives -23.0. A level of -1000 dB comes
    // out as zero in a float. The 5.0 table has no LFE entry, so its surrounds sit at 3 and 4.
    return [withLfe] (int ch, int n) {
        const double levels51[] = { -28.0, -28.0, -24.0, -1000.0, -30.0, -30.0 };
        const double levels50[] = { -28.0, -28.0, -24.0, -30.0, -30.0 };
        const double level = withLfe ? levels51[ch] : levels50[ch];
        return static_cast<float> (std::pow (10.0, level / 20.0) * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * n / 48000.0));
    };
}

/** The standard library's integrated loudness and true peak of a file, its channels set as
    given (the library's own names for them). */
std::pair<double, double> libraryFigures (const juce::File& file, const std::vector<int>& libraryChannels)
{
    // An independent reference: the file is read with libsndfile and measured with libebur128, so
    // an error in kiv_render's own reading or weighting does not cancel out. If the file cannot be
    // opened, the result is a pair of zeros after a recorded failure.
    SF_INFO info {};
    SNDFILE* in = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    EXPECT_NE (in, nullptr) << file.getFullPathName();
    if (in == nullptr)
        return {};
    auto* state = ebur128_init (static_cast<unsigned> (info.channels), static_cast<unsigned long> (info.samplerate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    // The list names the channels in the order of the file and must not hold more of them than the
    // file has. EBUR128_UNUSED keeps a channel such as the LFE out of the loudness.
    for (size_t ch = 0; ch < libraryChannels.size(); ++ch)
        ebur128_set_channel (state, static_cast<unsigned> (ch), libraryChannels[ch]);
    std::vector<float> frames (static_cast<size_t> (info.channels) * 4096);
    // Reads until nothing more comes. The last block may be shorter than 4096 frames, so the count
    // returned is passed on and not the size of the buffer.
    for (sf_count_t n; (n = sf_readf_float (in, frames.data(), 4096)) > 0;)
        ebur128_add_frames_float (state, frames.data(), static_cast<size_t> (n));
    sf_close (in);
    double integrated = 0.0, peak = 0.0, highest = 0.0;
    ebur128_loudness_global (state, &integrated);
    // The highest peak over the channels of the file, as a linear value; it is turned into dBTP at
    // the return.
    for (int ch = 0; ch < info.channels; ++ch)
        if (ebur128_true_peak (state, static_cast<unsigned> (ch), &peak) == EBUR128_SUCCESS)
            highest = std::max (highest, peak);
    ebur128_destroy (&state);
    return { integrated, 20.0 * std::log10 (highest) };
}

/** The JSON line of a run of kiv_render, parsed; the exit status beside it. */
juce::var jsonOf (const juce::StringArray& arguments, const juce::File& out, int* exitCode = nullptr)
{
    // Adds the options every caller needs and leaves the CSV tables on, unlike the runs with
    // --no-csv above. The exit status is handed out through a pointer so that callers who do not
    // care can leave it away.
    auto all = arguments;
    all.addArray ({ "--json", "--out", out.getFullPathName(), "--no-plot", "--no-picture", "--no-html" });
    const auto result = runRenderer (all);
    if (exitCode != nullptr)
        *exitCode = result.exitCode;
    const auto line = result.output.fromFirstOccurrenceOf ("{", true, false).upToFirstOccurrenceOf ("\n", false, false);
    const auto json = juce::JSON::parse (line);
    EXPECT_TRUE (json.isObject()) << result.output;
    return json;
}
} // namespace

TEST (RenderHost, SurroundFilesReadTheStandardsFigures)
{
    // The same 5.1 in every container that says where its channels play: a WAV whose surrounds
    // are the mask's back pair (0x3F) or its side pair (0x60F), an RF64, a Wave64 and a FLAC;
    // the 5.0 without a mask, measured once its order is given.
    Scratch scratch;
    const auto& dir = scratch.folder;
    constexpr int length = 10 * 48000;
    // The two lists describe the same six channels in the same order, once in libsndfile's names
    // for writing and once in libebur128's for measuring. Both have to match the order of levels
    // in tech3341Case6.
    const std::vector<int> map51 { SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT };
    const std::vector<int> library51 { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };
    struct Case
    {
        juce::File file;
        juce::StringArray options;
    };
    // The FLAC gets no map because the format itself fixes the order of six channels. The files
    // without a mask need --channel-order, since their order is otherwise unknown; the last two
    // say the same 5.0 by name and by list.
    const Case cases[] = {
        { renderfixtures::writeWave (dir.getChildFile ("back.wav"), 6, length, 0x3F, tech3341Case6 (true)), {} },
        { renderfixtures::writeWave (dir.getChildFile ("side.wav"), 6, length, 0x60F, tech3341Case6 (true)), {} },
        { renderfixtures::writeChannelsWithLibrary (dir.getChildFile ("master.rf64"), SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 6, length, map51, tech3341Case6 (true)), {} },
        { renderfixtures::writeWave (dir.getChildFile ("master.w64"), 6, length, 0x3F, tech3341Case6 (true), true), {} },
        { renderfixtures::writeChannelsWithLibrary (dir.getChildFile ("master.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 6, length, {}, tech3341Case6 (true)), {} },
        { renderfixtures::writeWave (dir.getChildFile ("plain-51.wav"), 6, length, 0, tech3341Case6 (true)), { "--channel-order", "5.1" } },
        { renderfixtures::writeWave (dir.getChildFile ("plain-50.wav"), 5, length, 0, tech3341Case6 (false)), { "--channel-order", "5.0" } },
        { renderfixtures::writeWave (dir.getChildFile ("named-50.wav"), 5, length, 0, tech3341Case6 (false)), { "--channel-order", "L,R,C,Ls,Rs" } },
    };
    const auto out = dir.getChildFile ("out");
    double first = 0.0;
    for (const auto& c : cases)
    {
        juce::StringArray arguments { c.file.getFullPathName() };
        arguments.addArray (c.options);
        int exitCode = -1;
        const auto json = jsonOf (arguments, out, &exitCode);
        EXPECT_EQ (exitCode, 0) << c.file.getFileName();
        const auto integrated = static_cast<double> (json["standard"]["integrated_lufs"]);
        EXPECT_NEAR (integrated, -23.0, 0.1) << c.file.getFileName();
        const bool five = c.options.contains ("5.0") || c.options.contains ("L,R,C,Ls,Rs");
        std::vector<int> library = library51;
        // Index 3 is the LFE; taking it out leaves the five channels in the order of the 5.0
        // files.
        if (five)
            library.erase (library.begin() + 3);
        const auto [libraryIntegrated, libraryPeak] = libraryFigures (c.file, library);
        EXPECT_NEAR (integrated, libraryIntegrated, 0.001) << c.file.getFileName();
        EXPECT_NEAR (static_cast<double> (json["standard"]["true_peak_dbtp"]), libraryPeak, 0.001) << c.file.getFileName();
        if (! five)
        {
            // back.wav has to stay the first case: the other 5.1 files are compared with its
            // figure exactly, and until it has run the value is 0.
            if (c.file.getFileName() == "back.wav")
                first = integrated;
            EXPECT_EQ (integrated, first) << c.file.getFileName() << ": the same audio, whatever the container says it the same way";
            EXPECT_EQ (json["layout"]["name"].toString(), "5.1") << c.file.getFileName();
        }
        // getArray() gives a null pointer when the value is no array, so the pointer and then the
        // size are checked with fatal assertions before any channel is indexed.
        const auto* channels = json["layout"]["channels"].getArray();
        ASSERT_NE (channels, nullptr);
        ASSERT_EQ (channels->size(), five ? 5 : 6);
        EXPECT_EQ ((*channels)[five ? 3 : 4]["name"].toString(), "Ls");
        EXPECT_EQ (static_cast<double> ((*channels)[five ? 3 : 4]["weight"]), 1.41);
        EXPECT_NEAR (static_cast<double> ((*channels)[2]["sample_peak_dbfs"]), -24.0, 0.01) << "C";
        // The RMS level of a sine lies 3.01 dB below its peak, so L at -28 dBFS reads -31.01 dB.
        EXPECT_NEAR (static_cast<double> ((*channels)[0]["rms_db"]), -28.0 - 10.0 * std::log10 (2.0), 0.01) << "L";
        EXPECT_EQ (json["layout"]["plugin_channels"][0], juce::var (0));
        EXPECT_EQ (json["layout"]["plugin_channels"][1], juce::var (1));
        EXPECT_TRUE (static_cast<bool> (json["bit_identical"]));
    }
}

TEST (RenderHost, SurroundReportShowsEveryChannel)
{
    // A 7.1.4 master with a tone of its own level in each channel, a silent LFE and a rear
    // that goes dead for 3 s: the summary, the tables and the page name each channel where it
    // plays, and the dead rear is an event on it.
    Scratch scratch;
    const auto& dir = scratch.folder;
    constexpr int length = 8 * 48000;
    // Every channel is 1 dB lower than the one before, so a figure printed beside the wrong name
    // shows at once: the seventh channel, index 6, must read -26 dB.
    const auto level = [] (int ch) { return -20.0 - ch; };
    // The mask has twelve bits set, one for each channel written. Index 3 is silent throughout;
    // index 5 is silent from 2 to 5 s only, so it is an event and not a silent channel.
    const auto file = renderfixtures::writeWave (dir.getChildFile ("master-714.wav"), 12, length, 0x2D63F, [&] (int ch, int n) {
        if (ch == 3 || (ch == 5 && n >= 2 * 48000 && n < 5 * 48000))
            return 0.0f;
        return static_cast<float> (std::pow (10.0, level (ch) / 20.0) * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * n / 48000.0));
    });
    const auto out = dir.getChildFile ("out");
    const auto result = runRenderer ({ file.getFullPathName(), "--out", out.getFullPathName(), "--target", "ebu-r128", "--no-picture" });
    EXPECT_EQ (result.exitCode, 3) << result.output;
    for (const auto* line : { "channels:       12 (7.1.4: L (M+030), R (M-030), C (M+000), LFE (LFE1), Lrs (M+135), Rrs (M-135), Lss (M+090), Rss (M-090), Ltf (U+045), Rtf (U-045), Ltr (U+135), Rtr (U-135))",
                              "(of L and R, the plug-in's stereo input)",
                              "weighting:      by where each channel plays (ITU-R BS.1770): L 1.00, R 1.00, C 1.00, LFE left out, Lrs 1.00, Rrs 1.00, Lss 1.41, Rss 1.41, Ltf 1.00",
                              "  Lss (M+090)   1.41    -26.00 dBTP",
                              "  LFE (LFE1)    LFE     -inf dBTP      -inf dBFS      -inf dB     0  SILENT",
                              "  channel-silence  0:00:02.000 to 0:00:05.000  digital silence on Rrs",
                              "pass-through:   bit-identical (768000 samples of the plug-in's two channels compared)" })
        EXPECT_TRUE (result.output.contains (line)) << line << "\n"
                                                    << result.output;

    const auto channels = juce::StringArray::fromLines (out.getChildFile ("channels.csv").loadFileAsString().trimEnd());
    // A header and twelve channels. With the header at index 0, the row at index n belongs to
    // channel n.
    ASSERT_EQ (channels.size(), 13) << channels.joinIntoString ("\n");
    EXPECT_EQ (channels[0], "channel,name,label,weight,true_peak_dbtp,sample_peak_dbfs,rms_db,clipped_samples,silent");
    // A silent channel has empty level cells, not a number that stands for silence as in the JSON,
    // and a 1 in its last column. Row 7 below shows the normal case, with an RMS of -26 - 3.01 =
    // -29.01.
    EXPECT_EQ (channels[4], "4,LFE,LFE1,0.00,,,,0,1");
    EXPECT_TRUE (channels[7].startsWith ("7,Lss,M+090,1.41,-26.00,-26.00,-29.01,0,0")) << channels[7];
    EXPECT_TRUE (out.getChildFile ("events.csv").loadFileAsString().contains ("channel-silence,2.000,5.000,0:00:02.000,0:00:05.000,3.000,,dBFS,warning,Rrs"));

    const auto page = out.getChildFile ("report.html").loadFileAsString();
    EXPECT_TRUE (page.contains ("<h2>The channels (7.1.4)</h2>"));
    EXPECT_TRUE (page.contains ("<tr data-channel=\"Rtr\"><td>12 Rtr</td><td>U-135</td><td class=\"num\">1.00</td>")) << "the last height, weighed as a front";
    EXPECT_TRUE (page.contains ("it was given L and R, which its window and readings show"));
}

TEST (RenderHost, LfeAloneIsSilentForLoudnessButNotForItsPeak)
{
    Scratch scratch;
    // A 60 Hz tone at half of full scale, -6.02 dBFS, in the LFE and nothing anywhere else. The
    // loudness leaves the LFE out and so finds silence, while the true peak covers every channel.
    const auto file = renderfixtures::writeWave (scratch.folder.getChildFile ("lfe.wav"), 6, 5 * 48000, 0x3F, [] (int ch, int n) {
        return ch == 3 ? static_cast<float> (0.5 * std::sin (juce::MathConstants<double>::twoPi * 60.0 * n / 48000.0)) : 0.0f;
    });
    const auto json = jsonOf ({ file.getFullPathName() }, scratch.folder.getChildFile ("out"));
    EXPECT_EQ (static_cast<double> (json["standard"]["integrated_lufs"]), renderreport::jsonSilenceLevel);
    EXPECT_NEAR (static_cast<double> (json["standard"]["true_peak_dbtp"]), -6.02, 0.05);
    EXPECT_NEAR (static_cast<double> (json["layout"]["channels"][3]["true_peak_dbtp"]), -6.02, 0.05);
}

TEST (RenderHost, DownmixIsMeasuredBesideTheSurround)
{
    // BS.775's Lo/Ro of the 5.1, made here in double precision and measured by the library,
    // against kiv_render's --downmix; the surround figures and verdict stay as they were.
    Scratch scratch;
    constexpr int length = 10 * 48000;
    const auto signal = tech3341Case6 (true);
    const auto file = renderfixtures::writeWave (scratch.folder.getChildFile ("master-51.wav"), 6, length, 0x3F, signal);
    // Repeats what storing in 24 bits does to a sample: clip, scale by 8388607, round, and divide
    // by 8388608 on reading. The reference is then made from the values in the file, not from the
    // exact sine.
    const auto quantised = [&] (int ch, int n) { return static_cast<double> (std::lround (juce::jlimit (-1.0, 1.0, static_cast<double> (signal (ch, n))) * 8388607.0)) / 8388608.0; };
    auto* state = ebur128_init (2, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<double> frames (2 * 4800);
    // Works in blocks of 4800 frames, which divide the 480000 frames evenly, so there is no short
    // last block to handle.
    for (int start = 0; start < length; start += 4800)
    {
        for (int i = 0; i < 4800; ++i)
        {
            const int n = start + i;
            // Centre and surround go in at 0.7071, about -3 dB, and index 3, the LFE, is left out.
            // All channels carry the same sine in phase, so the amplitudes add: 0.0398 + 0.0446 +
            // 0.0224 = 0.107, about -19.4 dBFS on each side and so some 3.6 LU above the target.
            const double centre = 0.7071 * quantised (2, n);
            frames[static_cast<size_t> (2 * i)] = quantised (0, n) + centre + 0.7071 * quantised (4, n);
            frames[static_cast<size_t> (2 * i + 1)] = quantised (1, n) + centre + 0.7071 * quantised (5, n);
        }
        ebur128_add_frames_double (state, frames.data(), 4800);
    }
    double integrated = 0.0, left = 0.0, right = 0.0;
    ebur128_loudness_global (state, &integrated);
    ebur128_true_peak (state, 0, &left);
    ebur128_true_peak (state, 1, &right);
    ebur128_destroy (&state);

    const auto out = scratch.folder.getChildFile ("out");
    int exitCode = -1;
    const auto json = jsonOf ({ file.getFullPathName(), "--downmix", "--target", "ebu-r128" }, out, &exitCode);
    // The status follows the surround alone: the downmix misses the target and the run still ends
    // with 0.
    EXPECT_EQ (exitCode, 0) << "the 5.1 meets EBU R128";
    EXPECT_NEAR (static_cast<double> (json["downmix"]["integrated_lufs"]), integrated, 0.001);
    EXPECT_NEAR (static_cast<double> (json["downmix"]["true_peak_dbtp"]), 20.0 * std::log10 (std::max (left, right)), 0.001);
    EXPECT_FALSE (static_cast<bool> (json["downmix"]["meets_target"])) << "its downmix is " << integrated << " LUFS";
    EXPECT_NEAR (static_cast<double> (json["standard"]["integrated_lufs"]), -23.0, 0.1);
    // A missing value would also read as false, so the check above needs this one to show that the
    // verdict was really given.
    EXPECT_TRUE (json["downmix"]["meets_target"].isBool());

    const auto without = jsonOf ({ file.getFullPathName() }, out);
    // A key that is missing reads as an empty value in the parsed JSON; the three forms accepted
    // here all mean that no downmix was reported.
    EXPECT_TRUE (without["downmix"].isVoid() || without["downmix"].isUndefined() || without["downmix"] == juce::var()) << "none unless asked";
}
