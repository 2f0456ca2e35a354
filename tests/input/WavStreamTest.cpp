// WAV streams as writers that cannot seek leave them, given through a pipe a piece at a time:
// every container and sample format, a new header in the middle of the audio (a writer that
// started again), streams cut mid-frame, and headers no stream should have.

#include "input/WavStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<juce::uint8>;

// Writes the low byte first, as WAV stores its numbers; the casts keep only eight bits, so 0xfffe
// goes out as fe ff. Shifting the value instead of copying memory gives the same bytes on any
// host.
void put16 (Bytes& b, int v) { b.push_back (static_cast<juce::uint8> (v)), b.push_back (static_cast<juce::uint8> (v >> 8)); }
void put32 (Bytes& b, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back (static_cast<juce::uint8> (v >> (8 * i)));
}
void put64 (Bytes& b, juce::uint64 v)
{
    // The low half goes first, so the two 32-bit writes together form one little-endian 64-bit
    // number. The cast drops the upper half, which the next line writes.
    put32 (b, static_cast<juce::uint32> (v));
    put32 (b, static_cast<juce::uint32> (v >> 32));
}
// Copies exactly four characters and no terminator, so an id needs its padding space, as in "fmt
// ".
void putId (Bytes& b, const char* id) { b.insert (b.end(), id, id + 4); }

// RIFF and RF64 share one chunk form with 32-bit sizes, RF64 adding a ds64 chunk for the 64-bit
// ones. Wave64 names its chunks by 16-byte GUIDs and has 64-bit sizes throughout, so header()
// builds it apart.
enum class Container
{
    wav,
    rf64,
    wave64
};

// The tests fill this by position, as in { 1, 44100, 24 }, so the order of the fields matters. The
// defaults give 16-bit integer stereo at 48 kHz, four bytes a frame.
struct Layout
{
    int channels = 2;
    juce::uint32 rate = 48000;
    int bits = 16;
    bool isFloat = false;
    bool extensible = false;
};

// Gives the body without the chunk's id and size, since those differ between containers. It is 16
// bytes long, or 40 in the extensible form: 16, a 2-byte length and the 22 bytes it counts.
Bytes formatChunkBody (const Layout& l)
{
    Bytes f;
    // 1 is integer PCM and 3 is float. 0xfffe says that the real type stands in the sub-format
    // further on, so isFloat is looked at again there.
    const int tag = l.extensible ? 0xfffe : (l.isFloat ? 3 : 1);
    put16 (f, tag);
    put16 (f, l.channels);
    put32 (f, l.rate);
    // Bytes per second, then bytes per frame: the default layout gives 192000 and 4.
    put32 (f, l.rate * static_cast<juce::uint32> (l.channels * l.bits / 8));
    put16 (f, l.channels * l.bits / 8);
    put16 (f, l.bits);
    if (l.extensible)
    {
        // The count of extension bytes that follow: 2 for the valid bits, 4 for the channel mask
        // and 16 for the sub-format GUID.
        put16 (f, 22);
        put16 (f, l.bits);
        // The channel mask for front left and front right, which fits a stereo layout.
        put32 (f, 3);
        put16 (f, l.isFloat ? 3 : 1); // the sub-format GUID's first two bytes
        const juce::uint8 rest[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        f.insert (f.end(), rest, rest + 14);
    }
    return f;
}

/** A header as a writer to a pipe leaves it: sizes as placeholders unless dataBytes is given. */
Bytes header (Container c, const Layout& l, juce::int64 dataBytes = -1)
{
    Bytes b;
    const auto body = formatChunkBody (l);
    if (c == Container::wave64)
    {
        // The RIFF GUID has an ending of its own, while "wave", "fmt " and "data" share the other
        // one, so only those go through the lambda.
        const juce::uint8 riff[16] = { 'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
        const juce::uint8 tail[12] = { 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
        const auto guid = [&] (const char* id) { putId (b, id), b.insert (b.end(), tail, tail + 12); };
        b.insert (b.end(), riff, riff + 16);
        put64 (b, ~juce::uint64 { 0 });
        guid ("wave");
        guid ("fmt ");
        // A Wave64 size counts the chunk's own 24 bytes of GUID and size, which a RIFF size leaves
        // out: a 16-byte body is written as 40 here and as 16 below.
        put64 (b, 24 + body.size());
        b.insert (b.end(), body.begin(), body.end());
        // Wave64 chunks start on multiples of eight bytes, and the padding is not part of the
        // stated size. Both body lengths already end on one, at 80 or 104 bytes, so this matters
        // once a body has another length.
        while (b.size() % 8 != 0)
            b.push_back (0);
        guid ("data");
        put64 (b, dataBytes < 0 ? ~juce::uint64 { 0 } : static_cast<juce::uint64> (dataBytes + 24));
        return b;
    }
    putId (b, c == Container::rf64 ? "RF64" : "RIFF");
    // The outer size stays a placeholder even when dataBytes is given; only the audio's size is
    // ever stated.
    put32 (b, 0xffffffffu);
    putId (b, "WAVE");
    if (c == Container::rf64)
    {
        putId (b, "ds64");
        // 28 bytes: three 64-bit numbers for the RIFF size, the data size and the sample count,
        // then a 32-bit table length of 0.
        put32 (b, 28);
        put64 (b, 0);
        put64 (b, dataBytes < 0 ? 0 : static_cast<juce::uint64> (dataBytes));
        put64 (b, 0);
        put32 (b, 0);
    }
    putId (b, "fmt ");
    put32 (b, static_cast<juce::uint32> (body.size()));
    b.insert (b.end(), body.begin(), body.end());
    putId (b, "LIST"); // as ffmpeg writes its name before the audio
    put32 (b, 4);
    putId (b, "INFO");
    putId (b, "data");
    // RF64 keeps all ones here even with a known size, because the real one is in ds64. A
    // dataBytes of 0 counts as stated; only a negative one means unknown.
    put32 (b, dataBytes < 0 || c == Container::rf64 ? 0xffffffffu : static_cast<juce::uint32> (dataBytes));
    return b;
}

/** A sample's bytes, for a value in [-1, 1). */
void putSample (Bytes& b, const Layout& l, double value)
{
    // Float is tested first, so the 8-bit branch sees only integers, which WAV stores unsigned
    // around 128: -1 becomes 0 and 0 becomes 128. A float layout of any width but 32 is written as
    // 64-bit.
    if (l.isFloat && l.bits == 32)
    {
        const auto f = static_cast<float> (value);
        juce::uint32 bits = 0;
        std::memcpy (&bits, &f, 4);
        put32 (b, bits);
    }
    else if (l.isFloat)
    {
        juce::uint64 bits = 0;
        std::memcpy (&bits, &value, 8);
        put64 (b, bits);
    }
    else if (l.bits == 8)
        b.push_back (static_cast<juce::uint8> (std::lround (value * 128.0) + 128));
    else
    {
        // Full scale is 2^(bits-1): at 24 bits 0.5 becomes 4194304 and -1 becomes -8388608. A
        // value of 1 would be one step past the largest sample, hence the half-open range.
        const auto scaled = static_cast<juce::int64> (std::lround (value * std::ldexp (1.0, l.bits - 1)));
        for (int i = 0; i < l.bits / 8; ++i)
            b.push_back (static_cast<juce::uint8> (scaled >> (8 * i)));
    }
}

/** Frames of a ramp each channel runs through at its own pace, exact in every format. */
double rampValue (juce::int64 frame, int channel) { return static_cast<double> ((frame * (channel + 3)) % 256 - 128) / 128.0; }

// `first` lets a later block carry on the ramp where an earlier one stopped, so frames (l, 500,
// 500) holds frames 500 to 999.
Bytes frames (const Layout& l, juce::int64 count, juce::int64 first = 0)
{
    Bytes b;
    for (auto n = first; n < first + count; ++n)
        for (int ch = 0; ch < l.channels; ++ch)
            putSample (b, l, rampValue (n, ch));
    return b;
}

// Takes its left side by value, so a chain of pieces extends a temporary and leaves the named
// vectors as they were.
Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** What the reader made of the bytes, given through a pipe `piece` bytes at a time. */
struct Heard
{
    // Grows together with samples, one entry in each for every format event, so the same index in
    // both means the same stream.
    std::vector<WavStream::Format> formats;
    std::vector<std::vector<float>> samples; // per format: its frames, interleaved
    WavStream::Event last = WavStream::Event::audio;
    juce::String problem;
    juce::int64 dropped = 0;
};

// Plays a whole stream through a real pipe and collects events until one is neither format nor
// audio. The writer has its own thread because a pipe holds only a limited amount: writing
// everything before reading would block on a long stream.
Heard listen (const Bytes& stream, size_t piece)
{
    int ends[2] = { -1, -1 };
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // Heard.
    EXPECT_EQ (::pipe (ends), 0);
    std::thread writer ([&] {
        for (size_t at = 0; at < stream.size(); at += piece)
            if (::write (ends[1], stream.data() + at, juce::jmin (piece, stream.size() - at)) < 0)
                break;
        ::close (ends[1]);
    });
    Heard heard;
    WavStream reader (ends[0]);
    // Eight channels are more than any layout here has. At 1000 frames, the longer streams need
    // several audio events, so joining one block to the next is tested too.
    juce::AudioBuffer<float> buffer (8, 1000);
    for (;;)
    {
        int n = 0;
        const auto event = reader.next (buffer, n);
        if (event == WavStream::Event::format)
        {
            heard.formats.push_back (reader.format());
            heard.samples.emplace_back();
        }
        else if (event == WavStream::Event::audio)
        {
            // Stores frame by frame, the order in which frames() wrote them. samples.back() relies
            // on a format event having come before the first audio.
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < reader.format().channels; ++ch)
                    heard.samples.back().push_back (buffer.getSample (ch, i));
        }
        else
        {
            heard.last = event;
            break;
        }
    }
    // The thread uses stream, piece and ends by reference, so it must finish before they go. A
    // stream the reader refuses early must fit in the pipe, since nobody reads the rest while this
    // waits.
    writer.join();
    ::close (ends[0]);
    heard.problem = reader.problem();
    heard.dropped = reader.droppedBytes();
    return heard;
}

void expectRamp (const std::vector<float>& samples, const Layout& l, juce::int64 count, const char* why)
{
    // The count is checked first so the loop cannot index past the end. ASSERT leaves only this
    // function, so the calling test goes on to its next check.
    ASSERT_EQ (static_cast<juce::int64> (samples.size()), count * l.channels) << why;
    for (juce::int64 n = 0; n < count; ++n)
        for (int ch = 0; ch < l.channels; ++ch)
            ASSERT_EQ (samples[static_cast<size_t> (n * l.channels + ch)], static_cast<float> (rampValue (n, ch))) << why << ", frame " << n << " channel " << ch;
}
} // namespace

TEST (WavStream, ReadsEveryContainerAndSampleFormatAsItArrives)
{
    struct Case
    {
        const char* why;
        Container container;
        Layout layout;
        bool statedSize;
    };
    const Case cases[] = {
        { "WAV, 16-bit stereo, placeholder sizes (ffmpeg to a pipe)", Container::wav, {}, false },
        { "WAV, 24-bit mono, its size stated (arecord)", Container::wav, { 1, 44100, 24 }, true },
        { "WAV, 8-bit", Container::wav, { 2, 48000, 8 }, false },
        { "WAV, 32-bit integer", Container::wav, { 2, 48000, 32 }, false },
        { "WAV, 32-bit float, extensible format", Container::wav, { 2, 48000, 32, true, true }, false },
        { "WAV, 64-bit float", Container::wav, { 1, 96000, 64, true }, false },
        { "RF64, 32-bit float, sizes as placeholders", Container::rf64, { 2, 48000, 32, true }, false },
        { "RF64, its size stated in ds64", Container::rf64, { 2, 48000, 16 }, true },
        { "Wave64, 16-bit stereo", Container::wave64, {}, false },
        { "Wave64, 24-bit, its size stated", Container::wave64, { 2, 48000, 24 }, true },
    };
    constexpr juce::int64 count = 4800;
    for (const auto& c : cases)
        for (const size_t piece : { size_t { 1 }, size_t { 7 }, size_t { 65536 } })
        {
            const auto audio = frames (c.layout, count);
            auto stream = header (c.container, c.layout, c.statedSize ? static_cast<juce::int64> (audio.size()) : -1) + audio;
            // Only a stated size tells the reader where the audio stops; after a placeholder these
            // twelve bytes could not be told from samples.
            if (c.statedSize)
                stream = stream + Bytes { 'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd' }; // chunks after the audio are not audio
            const auto heard = listen (stream, piece);
            SCOPED_TRACE (juce::String (c.why) + ", " + juce::String (static_cast<int> (piece)) + " bytes at a time");
            EXPECT_EQ (heard.last, WavStream::Event::ended) << heard.problem;
            ASSERT_EQ (heard.formats.size(), 1u);
            EXPECT_EQ (heard.formats[0].channels, c.layout.channels);
            EXPECT_EQ (heard.formats[0].sampleRate, c.layout.rate);
            expectRamp (heard.samples[0], c.layout, count, c.why);
            EXPECT_EQ (heard.dropped, 0);
        }
}

TEST (WavStream, ANewHeaderMidStreamStartsTheNextStream)
{
    // ffmpeg reconnecting writes a new header into the pipe; the frame it cut is dropped.
    const Layout first {}, second { 1, 44100, 24 };
    for (const int cutBytes : { 0, 3 })
        for (const auto container : { Container::wav, Container::rf64, Container::wave64 })
            for (const size_t piece : { size_t { 5 }, size_t { 65536 } })
            {
                auto before = frames (first, 1000);
                const auto cut = frames (first, 1, 1000);
                // Frames are four bytes here, so a cut of 3 puts the new header at an offset that
                // is not a multiple of the frame size.
                before.insert (before.end(), cut.begin(), cut.begin() + cutBytes);
                const auto stream = header (Container::wav, first) + before + header (container, second) + frames (second, 700);
                const auto heard = listen (stream, piece);
                SCOPED_TRACE ("cut " + juce::String (cutBytes) + " bytes into a frame, " + juce::String (static_cast<int> (piece)) + " bytes at a time");
                EXPECT_EQ (heard.last, WavStream::Event::ended) << heard.problem;
                ASSERT_EQ (heard.formats.size(), 2u);
                EXPECT_EQ (heard.formats[1].channels, 1);
                EXPECT_EQ (heard.formats[1].sampleRate, 44100.0);
                expectRamp (heard.samples[0], first, 1000, "before");
                expectRamp (heard.samples[1], second, 700, "after");
                EXPECT_EQ (heard.dropped, cutBytes);
            }
}

TEST (WavStream, AudioThatHoldsTheLettersOfAHeaderIsAudio)
{
    // Samples whose bytes spell "RIFF", a size and "WAVE" (a hostile stream, or a file played
    // as audio) are no new stream unless a format chunk that makes sense follows: they are
    // heard as the samples they are, and the stream goes on.
    const Layout layout {};
    struct Case
    {
        const char* why;
        Bytes inside;
    };
    // strlen stops at a zero byte, so the texts below must hold none.
    const auto text = [] (const char* t) { return Bytes (t, t + std::strlen (t)); };
    const Case cases[] = {
        { "the twelve bytes alone", text ("RIFF\x10\x20\x30\x40WAVE") },
        { "with a format chunk whose fields make no sense", text ("RIFF\xff\xff\xff\xffWAVEfmt \x10") + Bytes (20, 0x7f) },
        { "RF64 without its ds64", text ("RF64\xff\xff\xff\xffWAVEjunk") },
    };
    for (const auto& c : cases)
        for (const size_t piece : { size_t { 7 }, size_t { 65536 } })
        {
            SCOPED_TRACE (juce::String (c.why) + ", " + juce::String (static_cast<int> (piece)) + " bytes at a time");
            auto inside = c.inside;
            // Rounds up to the 4-byte frame so that the ramp after it stays aligned: the 37 bytes
            // of the second case become 40, which are 10 more frames, or 1010 in all.
            inside.resize ((inside.size() + 3) / 4 * 4, 0); // whole frames
            const auto stream = header (Container::wav, layout) + frames (layout, 500) + inside + frames (layout, 500, 500);
            const auto heard = listen (stream, piece);
            EXPECT_EQ (heard.last, WavStream::Event::ended) << heard.problem;
            ASSERT_EQ (heard.formats.size(), 1u);
            ASSERT_EQ (heard.samples[0].size(), static_cast<size_t> ((1000 + inside.size() / 4) * 2));
            EXPECT_EQ (heard.dropped, 0);
        }
}

TEST (WavStream, EndsOnAFrameCutShortAndRefusesWhatIsNoStream)
{
    const Layout stereo {};
    auto withFormat = [] (Layout l) { return header (Container::wav, l) + frames (l, 10); };
    Layout zeroRate;
    zeroRate.rate = 0;
    Layout badAlign;
    badAlign.bits = 12;
    Bytes huge = header (Container::wav, stereo);
    // 12 bytes of RIFF header, then 8 of chunk header and 16 of format body.
    huge.resize (12 + 24); // up to the format chunk, then a chunk claiming 2 GB
    huge = huge + Bytes { 'j', 'u', 'n', 'k', 0, 0, 0, 0x80 } + Bytes (64, 0);
    Bytes text (200, 'x');
    const auto whole = header (Container::wav, stereo);
    // Ends 10 bytes into the format body, which starts at byte 20.
    const Bytes cutHeader (whole.begin(), whole.begin() + 30);
    struct Case
    {
        const char* why;
        Bytes stream;
        WavStream::Event last;
        const char* problem; // a part of it
        juce::int64 frames;
        juce::int64 dropped;
    };
    const Case cases[] = {
        { "cut in the middle of a frame", header (Container::wav, stereo) + frames (stereo, 10) + Bytes { 1, 2, 3 }, WavStream::Event::ended, "", 10, 3 },
        { "cut inside the header", cutHeader, WavStream::Event::ended, "", 0, 0 },
        { "nothing at all", {}, WavStream::Event::ended, "", 0, 0 },
        { "a sample rate of 0 Hz", withFormat (zeroRate), WavStream::Event::failed, "sample rate of 0 Hz", 0, 0 },
        { "12-bit samples", withFormat (badAlign), WavStream::Event::failed, "12-bit", 0, 0 },
        { "a chunk of 2 GB before the audio", huge, WavStream::Event::failed, "before any audio", 0, 0 },
        { "text", text, WavStream::Event::failed, "does not start as a WAV", 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto heard = listen (c.stream, 4096);
        EXPECT_EQ (heard.last, c.last) << c.why;
        EXPECT_TRUE (heard.problem.contains (c.problem)) << c.why << ": " << heard.problem;
        // A refused or cut header gives no format event and so no samples entry. The division by 2
        // holds because every layout in these cases is stereo.
        const auto got = heard.samples.empty() ? 0 : static_cast<juce::int64> (heard.samples[0].size()) / 2;
        EXPECT_EQ (got, c.frames) << c.why;
        EXPECT_EQ (heard.dropped, c.dropped) << c.why;
    }
}

TEST (WavStream, PassesSamplesThatAreNotNumbersOnForTheMeterToCount)
{
    const Layout floats { 1, 48000, 32, true };
    Bytes audio;
    for (const float x : { 0.5f, NAN, INFINITY, -0.25f })
    {
        juce::uint32 bits = 0;
        std::memcpy (&bits, &x, 4);
        put32 (audio, bits);
    }
    const auto heard = listen (header (Container::wav, floats) + audio, 65536);
    ASSERT_EQ (heard.samples.size(), 1u);
    ASSERT_EQ (heard.samples[0].size(), 4u);
    EXPECT_EQ (heard.samples[0][0], 0.5f);
    // NaN compares unequal even to itself, so EXPECT_EQ cannot be used here.
    EXPECT_TRUE (std::isnan (heard.samples[0][1]));
    EXPECT_TRUE (std::isinf (heard.samples[0][2]));
    EXPECT_EQ (heard.samples[0][3], -0.25f);

    // 64-bit samples beyond a float's range arrive as infinities, counted, not as garbage.
    const Layout wide { 1, 48000, 64, true };
    Bytes huge;
    for (const double x : { 1.0e300, -1.0e300, 0.5 })
    {
        juce::uint64 bits = 0;
        std::memcpy (&bits, &x, 8);
        put64 (huge, bits);
    }
    const auto heardWide = listen (header (Container::wav, wide) + huge, 65536);
    ASSERT_EQ (heardWide.samples.size(), 1u);
    ASSERT_EQ (heardWide.samples[0].size(), 3u);
    EXPECT_EQ (heardWide.samples[0][0], std::numeric_limits<float>::infinity());
    EXPECT_EQ (heardWide.samples[0][1], -std::numeric_limits<float>::infinity());
    // A plain value after the two infinities shows that they do not disturb the samples behind
    // them.
    EXPECT_EQ (heardWide.samples[0][2], 0.5f);
}
