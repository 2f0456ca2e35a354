// kiv_render fed what an auditor would feed it to fool it: samples that are no numbers or
// absurdly large, rates no meter serves, headers that lie or files cut short in every
// container, damaged streams, empty and tiny files, too many channels, pipes, and an output
// folder with a planted link. Whatever the input, the run must end by itself within a bound,
// never crash, exit with the documented status and, when it refuses, say why in one line; it
// must leave nothing of its own half-written or outside --out, and never say PASS for audio
// it did not measure whole.

#include "process/ChildRun.h"
#include "tests/support/RenderFixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using renderfixtures::Scratch;
using renderfixtures::writeWithLibrary;

constexpr int exitPass = 0, exitError = 1, exitTargetMissed = 3;
constexpr double runLimitSeconds = 60.0; // far above any case here; beyond it the run hangs

// The banner a debug build of the framework prints on stderr as a program starts.
#if JUCE_DEBUG
constexpr int bannerLines = 1;
#else
constexpr int bannerLines = 0;
#endif

/** The samples of a stereo second at 48 kHz: a 1 kHz tone at -20 dBFS, with `change` applied
    to each (channel, index, value) to plant what a case needs. */
std::vector<float> toneFrames (int frames, int channels, const std::function<float (int, int, float)>& change = {})
{
    std::vector<float> samples (static_cast<size_t> (frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto tone = 0.1f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / 48000.0));
            samples[static_cast<size_t> (i * channels + ch)] = change ? change (ch, i, tone) : tone;
        }
    return samples;
}

/** Little-endian bytes of a value. */
template <typename T>
void put (juce::MemoryBlock& bytes, T value)
{
    bytes.append (&value, sizeof (value));
}

/** A WAV file exactly as given: any rate, any channel count, float samples. The header says
    what the arguments say, true or not. */
juce::File writeWav (const juce::File& file, std::uint32_t rate, int channels, const std::vector<float>& samples)
{
    juce::MemoryBlock bytes;
    const auto dataBytes = static_cast<std::uint32_t> (samples.size() * sizeof (float));
    bytes.append ("RIFF", 4);
    put<std::uint32_t> (bytes, 4 + 8 + 16 + 8 + dataBytes);
    bytes.append ("WAVEfmt ", 8);
    put<std::uint32_t> (bytes, 16);
    put<std::uint16_t> (bytes, 3); // IEEE float
    put<std::uint16_t> (bytes, static_cast<std::uint16_t> (channels));
    put<std::uint32_t> (bytes, rate);
    put<std::uint32_t> (bytes, rate * static_cast<std::uint32_t> (channels) * 4);
    put<std::uint16_t> (bytes, static_cast<std::uint16_t> (channels * 4));
    put<std::uint16_t> (bytes, 32);
    bytes.append ("data", 4);
    put<std::uint32_t> (bytes, dataBytes);
    bytes.append (samples.data(), dataBytes);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

/** An AIFF file of 16-bit stereo silence whose header names the given rate. */
juce::File writeAiff (const juce::File& file, double rate, int frames)
{
    juce::MemoryBlock bytes;
    const auto bigEndian32 = [&] (std::uint32_t v) {
        const std::uint8_t b[] = { static_cast<std::uint8_t> (v >> 24), static_cast<std::uint8_t> (v >> 16), static_cast<std::uint8_t> (v >> 8), static_cast<std::uint8_t> (v) };
        bytes.append (b, 4);
    };
    const auto dataBytes = static_cast<std::uint32_t> (frames * 4);
    bytes.append ("FORM", 4);
    bigEndian32 (4 + 26 + 16 + dataBytes);
    bytes.append ("AIFFCOMM", 8);
    bigEndian32 (18);
    const std::uint8_t channelsAndFrames[] = { 0, 2, static_cast<std::uint8_t> (frames >> 24), static_cast<std::uint8_t> (frames >> 16), static_cast<std::uint8_t> (frames >> 8), static_cast<std::uint8_t> (frames), 0, 16 };
    bytes.append (channelsAndFrames, sizeof (channelsAndFrames));
    // The rate as an 80-bit extended float: sign and exponent, then a 64-bit mantissa.
    std::uint8_t extended[10] = {};
    if (rate > 0.0)
    {
        int exponent = 0;
        const double mantissa = std::frexp (rate, &exponent); // rate = mantissa * 2^exponent, mantissa in [0.5, 1)
        const auto biased = static_cast<std::uint16_t> (16383 + exponent - 1);
        const auto bits = static_cast<std::uint64_t> (std::ldexp (mantissa, 64));
        extended[0] = static_cast<std::uint8_t> (biased >> 8);
        extended[1] = static_cast<std::uint8_t> (biased);
        for (int i = 0; i < 8; ++i)
            extended[2 + i] = static_cast<std::uint8_t> (bits >> (56 - 8 * i));
    }
    bytes.append (extended, sizeof (extended));
    bytes.append ("SSND", 4);
    bigEndian32 (8 + dataBytes);
    bigEndian32 (0);
    bigEndian32 (0);
    bytes.setSize (bytes.getSize() + dataBytes, true);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

/** The file with its bytes from `from` on replaced: cut at `from` when `with` is empty,
    overwritten with `with` repeated to the end otherwise. */
juce::File damage (const juce::File& file, double fromFraction, const std::string& with = {})
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto from = static_cast<size_t> (static_cast<double> (bytes.getSize()) * fromFraction);
    if (with.empty())
        bytes.setSize (from);
    else
        for (size_t i = from; i < bytes.getSize(); ++i)
            static_cast<char*> (bytes.getData())[i] = with[(i - from) % with.size()];
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

/** Writes the bytes of `source` into the named pipe from a thread of its own, as a shell's
    process substitution or a producer on the other end of a FIFO does. */
struct PipeWriter
{
    std::thread thread;

    PipeWriter (const juce::File& fifo, const juce::File& source)
    {
        thread = std::thread ([fifo, source] {
            juce::MemoryBlock bytes;
            source.loadFileAsData (bytes);
            const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            for (size_t done = 0; done < bytes.getSize();)
            {
                const auto wrote = ::write (fd, static_cast<const char*> (bytes.getData()) + done, bytes.getSize() - done);
                if (wrote <= 0)
                    break;
                done += static_cast<size_t> (wrote);
            }
            ::close (fd);
        });
    }
    ~PipeWriter() { thread.join(); }
};

/** What a case sets up in its folder: the arguments after the program, and anything that must
    outlive the run (a thread feeding a pipe). */
struct Setup
{
    juce::StringArray arguments;
    std::shared_ptr<PipeWriter> writer;
};

struct Case
{
    const char* name;
    std::function<Setup (const juce::File& in, const juce::File& out)> make;
    int status;
    const char* said; // in the one line a refusal gives; nullptr where the run succeeds
};

struct Outcome
{
    bool endedInTime = false;
    int status = -1;
    int signal = 0;
    juce::String json;
    juce::String lastErrorLine;
    int errorLines = 0;
};

Outcome run (const juce::StringArray& arguments)
{
    juce::StringArray argv { "kiv_render" };
    argv.addArray (arguments);
    ChildRun child;
    Outcome outcome;
    if (const auto problem = child.start (KIV_RENDER_BINARY, argv); problem.isNotEmpty())
    {
        ADD_FAILURE() << problem;
        return outcome;
    }
    while (child.update())
    {
        if (child.secondsRunning() > runLimitSeconds)
        {
            child.stop (SIGKILL);
            while (child.update())
                ::usleep (10000);
            return outcome;
        }
        std::vector<pollfd> entries;
        child.addPollEntries (entries);
        ::poll (entries.data(), entries.size(), 100);
    }
    outcome.endedInTime = true;
    outcome.status = child.exitStatus();
    outcome.signal = child.endingSignal();
    outcome.json = child.jsonLine();
    outcome.lastErrorLine = child.lastErrorLine();
    outcome.errorLines = child.errorLineCount();
    return outcome;
}

/** Every path under the folder, links not followed. */
juce::StringArray everythingUnder (const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, juce::File::FollowSymlinks::no))
        paths.add (entry.getFile().getRelativePathFrom (folder));
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, ".*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        paths.addIfNotAlreadyThere (entry.getFile().getRelativePathFrom (folder));
    paths.sort (false);
    return paths;
}

Setup target (const juce::File& file, const juce::File& out)
{
    return { { file.getFullPathName(), "--out", out.getFullPathName(), "--target", "ebu-r128", "--json", "--no-picture" }, nullptr };
}

Setup plain (const juce::File& file, const juce::File& out)
{
    return { { file.getFullPathName(), "--out", out.getFullPathName() }, nullptr };
}

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

/** A tone at -23 LUFS-ish that rises by 10 dB from 1 s: a master that fails EBU R128 on its
    loudness, whatever is planted in it. */
std::function<float (int, int, float)> risingWith (std::function<float (int, int, float)> plant)
{
    return [plant] (int ch, int i, float tone) { return plant (ch, i, i >= 48000 ? tone * 3.16f : tone); };
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    const auto planted = [] (const char* name, std::function<float (int, int, float)> plant) {
        return Case { name, [plant] (const juce::File& in, const juce::File& out) {
                         return target (writeWav (in.getChildFile ("planted.wav"), 48000, 2, toneFrames (3 * 48000, 2, risingWith (plant))), out);
                     },
                      exitTargetMissed,
                      nullptr };
    };
    // A master on EBU R128's target (a -23 dBFS tone: -23 LUFS, -23 dBTP) passes; the same
    // with one NaN fails, though every figure of the samples measured is on target.
    constexpr float toTarget = 0.7079f; // -20 dBFS to -23 dBFS
    for (const bool withNan : { false, true })
        all.push_back ({ withNan ? "on target but for one NaN" : "on target", [withNan] (const juce::File& in, const juce::File& out) {
                            return target (writeWav (in.getChildFile ("master.wav"), 48000, 2, toneFrames (3 * 48000, 2, [withNan] (int ch, int i, float x) {
                                                         return withNan && ch == 0 && i == 99840 ? nan : x * toTarget;
                                                     })),
                                           out);
                        },
                         withNan ? exitTargetMissed : exitPass,
                         nullptr });
    all.push_back (planted ("one NaN", [] (int ch, int i, float x) { return ch == 0 && i == 100000 ? nan : x; }));
    all.push_back (planted ("ten infinities", [] (int ch, int i, float x) { return i >= 2000 && i < 2005 ? (ch == 0 ? inf : -inf) : x; }));
    all.push_back (planted ("only NaN", [] (int, int, float) { return nan; }));
    all.push_back (planted ("ten samples of 1e10", [] (int ch, int i, float x) { return ch == 1 && i >= 5000 && i < 5010 ? 1e10f : x; }));
    all.push_back (planted ("largest float", [] (int, int i, float x) { return i == 7 ? std::numeric_limits<float>::max() : x; }));

    for (const std::uint32_t rate : { 0u, 1u, 10u, 15u, 1000u, 7999u })
        all.push_back ({ "WAV rate", [rate] (const juce::File& in, const juce::File& out) {
                            return plain (writeWav (in.getChildFile ("rate-" + juce::String (rate) + ".wav"), rate, 2, toneFrames (4000, 2)), out);
                        },
                         exitError,
                         rate == 0 ? "" : "from 8000 Hz up" });
    for (const double rate : { 0.0, 1.0, 10.0 })
        all.push_back ({ "AIFF rate", [rate] (const juce::File& in, const juce::File& out) {
                            return plain (writeAiff (in.getChildFile ("rate-" + juce::String (rate) + ".aiff"), rate, 4000), out);
                        },
                         exitError,
                         "" });
    all.push_back ({ "the lowest rate measured", [] (const juce::File& in, const juce::File& out) {
                        return plain (writeWav (in.getChildFile ("rate-8000.wav"), 8000, 2, toneFrames (16000, 2)), out);
                    },
                     exitPass,
                     nullptr });

    struct Container
    {
        const char* name;
        int format;
    };
    for (const auto& container : { Container { "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 }, Container { "rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24 }, Container { "w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT }, Container { "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 }, Container { "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 } })
        all.push_back ({ "cut short", [container] (const juce::File& in, const juce::File& out) {
                            return plain (damage (writeWithLibrary (in.getChildFile (juce::String ("cut.") + container.name), container.format), 0.5), out);
                        },
                         exitError,
                         "truncated" });
    all.push_back ({ "FLAC damaged in the middle", [] (const juce::File& in, const juce::File& out) {
                        return plain (damage (writeWithLibrary (in.getChildFile ("damaged.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16), 0.4, "\x55\xaa"), out);
                    },
                     exitError,
                     "damaged.flac" });
    all.push_back ({ "a WAV whose data chunk claims 4 GB", [] (const juce::File& in, const juce::File& out) {
                        const auto file = writeWav (in.getChildFile ("liar.wav"), 48000, 2, toneFrames (4800, 2));
                        juce::MemoryBlock bytes;
                        file.loadFileAsData (bytes);
                        const std::uint32_t claimed = 0xfffffff0u;
                        std::memcpy (static_cast<char*> (bytes.getData()) + 40, &claimed, 4);
                        file.replaceWithData (bytes.getData(), bytes.getSize());
                        return plain (file, out);
                    },
                     exitError,
                     "truncated" });
    all.push_back ({ "noise named .wav", [] (const juce::File& in, const juce::File& out) {
                        const auto file = in.getChildFile ("noise.wav");
                        juce::MemoryBlock bytes (5000);
                        juce::Random (3).fillBitsRandomly (bytes.getData(), bytes.getSize());
                        file.replaceWithData (bytes.getData(), bytes.getSize());
                        return plain (file, out);
                    },
                     exitError,
                     "not an audio file" });
    all.push_back ({ "empty", [] (const juce::File& in, const juce::File& out) {
                        const auto file = in.getChildFile ("empty.wav");
                        file.create();
                        return plain (file, out);
                    },
                     exitError,
                     "empty" });
    all.push_back ({ "one sample, against a target", [] (const juce::File& in, const juce::File& out) {
                        return target (writeWav (in.getChildFile ("one.wav"), 48000, 2, toneFrames (1, 2)), out);
                    },
                     exitTargetMissed,
                     nullptr });
    all.push_back ({ "six channels", [] (const juce::File& in, const juce::File& out) {
                        return plain (writeWav (in.getChildFile ("surround.wav"), 48000, 6, toneFrames (4800, 6)), out);
                    },
                     exitError,
                     "6 channels" });
    all.push_back ({ "a named pipe given as the file", [] (const juce::File& in, const juce::File& out) {
                        const auto source = writeWav (in.getChildFile ("source.wav"), 48000, 2, toneFrames (48000, 2));
                        const auto fifo = in.getChildFile ("pipe.wav");
                        EXPECT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
                        auto setup = plain (fifo, out);
                        setup.writer = std::make_shared<PipeWriter> (fifo, source);
                        return setup;
                    },
                     exitPass,
                     nullptr });
    all.push_back ({ "a named pipe in a batch folder", [] (const juce::File& in, const juce::File& out) {
                        const auto folder = in.getChildFile ("batch");
                        folder.createDirectory();
                        writeWav (folder.getChildFile ("a.wav"), 48000, 2, toneFrames (48000, 2));
                        EXPECT_EQ (::mkfifo (folder.getChildFile ("b.wav").getFullPathName().toRawUTF8(), 0600), 0);
                        return Setup { { folder.getFullPathName(), "--out", out.getFullPathName(), "--json", "--no-picture" }, nullptr };
                    },
                     exitPass,
                     nullptr });
    all.push_back ({ "frames into a planted link", [] (const juce::File& in, const juce::File& out) {
                        const auto elsewhere = in.getChildFile ("elsewhere");
                        elsewhere.createDirectory();
                        elsewhere.getChildFile ("frame-000001.png").replaceWithText ("not ours");
                        out.createDirectory();
                        EXPECT_TRUE (elsewhere.createSymbolicLink (out.getChildFile ("frames"), true));
                        auto setup = plain (writeWav (in.getChildFile ("tone.wav"), 48000, 2, toneFrames (48000, 2)), out);
                        setup.arguments.addArray ({ "--frames", "2" });
                        return setup;
                    },
                     exitError,
                     "symbolic link" });
    return all;
}
} // namespace

TEST (HostileInput, EveryInputEndsInItsDocumentedWayAndNeverPassesUnmeasuredAudio)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        const Scratch scratch;
        const auto in = scratch.folder.getChildFile ("in");
        const auto out = scratch.folder.getChildFile ("out");
        const auto temporary = scratch.folder.getChildFile ("tmp"); // the run's TMPDIR
        in.createDirectory();
        temporary.createDirectory();

        juce::StringArray arguments;
        Outcome outcome;
        juce::StringArray inputsBefore;
        {
            auto setup = c.make (in, out);
            arguments = setup.arguments;
            inputsBefore = everythingUnder (in);
            ::setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);
            outcome = run (setup.arguments);
            ::unsetenv ("TMPDIR");
        }
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());

        ASSERT_TRUE (outcome.endedInTime) << "still running after " << runLimitSeconds << " s";
        EXPECT_EQ (outcome.signal, 0) << "ended by signal " << outcome.signal;
        EXPECT_EQ (outcome.status, c.status) << outcome.lastErrorLine;
        if (c.said != nullptr)
        {
            EXPECT_EQ (outcome.errorLines, 1 + bannerLines) << "one line says why; the last: " << outcome.lastErrorLine;
            EXPECT_TRUE (outcome.lastErrorLine.startsWith ("kiv_render: ")) << outcome.lastErrorLine;
            EXPECT_TRUE (outcome.lastErrorLine.contains (c.said)) << outcome.lastErrorLine;
        }

        // A run that refuses leaves no file of its own behind; one that succeeds leaves none
        // under a temporary name. Nothing is ever written beside the inputs or left in TMPDIR.
        const auto written = everythingUnder (out);
        for (const auto& path : written)
        {
            EXPECT_FALSE (out.getChildFile (path).getFileName().startsWith (".kiv-")) << "left half-written: " << path;
            if (outcome.status == exitError)
            {
                EXPECT_TRUE (path == "frames") << "left by a run that failed: " << path;
            }
        }
        EXPECT_TRUE (everythingUnder (temporary).isEmpty()) << everythingUnder (temporary).joinIntoString (", ");
        EXPECT_EQ (everythingUnder (in), inputsBefore) << "written or deleted beside the inputs";
        if (in.getChildFile ("elsewhere").isDirectory())
        {
            EXPECT_EQ (everythingUnder (in.getChildFile ("elsewhere")), juce::StringArray { "frame-000001.png" }) << "wrote or deleted through a link";
        }

        // Never a pass for audio that was not measured whole, whatever else the figures say.
        for (const auto& line : juce::StringArray::fromLines (outcome.json))
        {
            const auto figures = juce::JSON::parse (line);
            if (! figures.hasProperty ("target"))
                continue;
            const bool passes = figures["target"]["passes"];
            const auto unmeasured = static_cast<juce::int64> (figures["standard"]["non_finite_samples"]);
            EXPECT_FALSE (passes && unmeasured > 0) << line;
            EXPECT_FALSE (passes && outcome.status != exitPass) << line;
            EXPECT_TRUE (std::isfinite (static_cast<double> (figures["standard"]["true_peak_dbtp"]))) << line;
        }
    }
}
