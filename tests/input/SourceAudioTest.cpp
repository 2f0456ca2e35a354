// What the render host reads: whole files of every container, files cut short or damaged,
// empty input, and input that cannot be sought (pipes, a terminal), read as standard input is.

#include "input/SourceAudio.h"
#include "measuring/EventLimits.h"
#include "tests/support/RenderFixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <pty.h>
#include <random>
#include <spawn.h>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable. SpawnedRenderer copies the test's
// environment from it for the child.
extern char** environ;

namespace
{
using renderfixtures::Scratch;
using renderfixtures::writeWithLibrary;

// Also the length in samples of the files made by writeWithLibrary, which hold one second, so the
// tests compare lengths with it directly.
constexpr int rate = 48000;

/** The first `keep` bytes of a file, as a new file beside it. */
juce::File cutCopy (const juce::File& from, const juce::String& name, juce::int64 keep)
{
    juce::MemoryBlock bytes;
    from.loadFileAsData (bytes);
    // Shrinking keeps the front of the data, so the header still announces the full length. A keep
    // beyond the file's size would grow the block with bytes that were never read, so callers pass
    // less.
    bytes.setSize (static_cast<size_t> (keep));
    const auto to = from.getSiblingFile (name);
    to.replaceWithData (bytes.getData(), bytes.getSize());
    return to;
}

/** bash -c script, with $0 kiv_render and the arguments as $1 and on; stdout and stderr. */
renderfixtures::CommandResult runShell (const juce::String& script, const juce::StringArray& arguments)
{
    // bash gives the first word after the script to $0 and the next ones to $1 and on. The paths
    // travel as arguments and not as script text, so a script that quotes "$1" copes with spaces
    // in them.
    juce::StringArray command { "bash", "-c", script, KIV_RENDER_BINARY };
    command.addArray (arguments);
    return renderfixtures::runCommand (command);
}

/** kiv_render started with its standard input from a descriptor, stdout and stderr into a log,
    and TMPDIR set; stopped for good when the test ends early. */
class SpawnedRenderer
{
public:
    // Builds the argument list and environment, redirects the three standard streams and starts
    // the process. A failure does not throw: it leaves pid at -1, which callers find through
    // started().
    SpawnedRenderer (const juce::StringArray& arguments, int input, const juce::File& log, const juce::File& temporaryFolder)
    {
        std::vector<std::string> argv { KIV_RENDER_BINARY };
        for (const auto& a : arguments)
            argv.push_back (a.toStdString());
        // The pointers are gathered only once argv has stopped growing. A push_back that
        // reallocates moves the strings, and a short string keeps its characters inside the
        // object, so earlier pointers would dangle.
        std::vector<char*> argvPointers;
        for (auto& a : argv)
            argvPointers.push_back (a.data());
        argvPointers.push_back (nullptr);

        std::vector<std::string> env { "TMPDIR=" + temporaryFolder.getFullPathName().toStdString() };
        // The inherited TMPDIR is left out, since with two entries of one name it would be up to
        // the child which one it finds. The 7 is the length of "TMPDIR=", so a longer name such as
        // TMPDIRX is still copied.
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "TMPDIR=", 7) != 0)
                env.emplace_back (*e);
        std::vector<char*> envPointers;
        for (auto& e : env)
            envPointers.push_back (e.data());
        envPointers.push_back (nullptr);

        // The actions run in the child in the order added. Standard error is duplicated from
        // standard output, so the log must be opened first; sharing one open file, the two streams
        // also share its position and do not overwrite each other.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, input, STDIN_FILENO);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
        // posix_spawn returns the error number and may leave pid unspecified when it fails, so pid
        // is put back to the value that means no process.
        if (posix_spawn (&pid, KIV_RENDER_BINARY, &actions, nullptr, argvPointers.data(), envPointers.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~SpawnedRenderer()
    {
        // The test is essential: kill with -1 addresses every process the user may signal. waitpid
        // then collects the killed child, so that no zombie stays behind.
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }
    // Call it only after started() has returned true and before exitStatus has collected the
    // process, while pid still names the child.
    void signal (int number) const { kill (pid, number); }

    /** Its exit status, or -1 when it has not exited within the time. */
    int exitStatus (std::chrono::seconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                // Once collected, the process number can be given to another process, so the
                // destructor must not signal it any more.
                pid = -1;
                // Death by a signal is reported as a shell does it: SIGINT is 2, so it gives 130.
                // The result is the same whether the renderer dies of the signal or catches it and
                // exits with 130 itself.
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return -1;
    }

private:
    pid_t pid = -1;
};

/** Waits until the condition holds, for at most the time given. */
bool waitFor (const std::function<bool()>& condition, std::chrono::seconds within = std::chrono::seconds (20))
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    // The condition is tried before the clock is looked at, so it runs at least once even with no
    // time given.
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return true;
}

constexpr int interruptedStatus = 128 + SIGINT; // as a shell reports a run stopped by Ctrl-C
} // namespace

TEST (SourceAudio, FilesCutShortOfTheirHeaderAreRefusedInEveryContainer)
{
    Scratch scratch;
    struct Case
    {
        const char* name;
        int format;
    };
    const Case cases[] = {
        { "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { "b.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24 },
        { "c.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24 },
        { "d.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
    };
    for (const auto& c : cases)
    {
        const auto whole = writeWithLibrary (scratch.folder.getChildFile (c.name), c.format);
        // One object serves for the whole file and then both cuts, so open must also work on a
        // source that already holds a file, and must not answer from the earlier one.
        SourceAudio source;
        // open reports success as an empty string and a refusal as the reason.
        EXPECT_EQ (source.open (whole), juce::String()) << c.name;
        EXPECT_EQ (source.getLengthInSamples(), rate) << c.name;

        // Half is the plain case. One byte less is the tightest: nearly all the audio is there,
        // and only the comparison with the declared length can tell.
        for (const auto keep : { whole.getSize() / 2, whole.getSize() - 1 })
        {
            const auto cut = cutCopy (whole, juce::String ("cut-") + c.name, keep);
            EXPECT_TRUE (source.open (cut).startsWith ("is truncated: it ends before the audio its header announces")) << c.name << " cut to " << keep << " bytes";
        }
    }
}

TEST (SourceAudio, DamageAfterAGoodHeaderNamesTheFile)
{
    Scratch scratch;
    juce::FlacAudioFormat flac;
    const auto file = renderfixtures::writeAudio (scratch.folder.getChildFile ("damaged.flac"), flac, 2, rate, 4 * rate, 16, renderfixtures::toneBetween (0.5f, 0.0, 4.0));
    // The header stays whole; frames in the middle are lost.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    constexpr size_t damagedBytes = 8192;
    // The zeros start at the middle of the file, well past the header, so open has nothing to
    // object to and the damage appears only while decoding. The file must be at least twice
    // damagedBytes long for the write to stay inside the block.
    std::memset (static_cast<char*> (bytes.getData()) + bytes.getSize() / 2, 0, damagedBytes);
    file.replaceWithData (bytes.getData(), bytes.getSize());

    SourceAudio source;
    ASSERT_EQ (source.open (file), juce::String());
    juce::AudioBuffer<float> buffer (2, 4096);
    bool readToTheEnd = true;
    // The loop ends at the first read that fails. Without damage it would make 47 reads of the
    // 192000 samples, the last of 3584, because 46 full blocks end at 188416.
    for (juce::int64 start = 0; start < source.getLengthInSamples() && readToTheEnd; start += 4096)
        readToTheEnd = source.read (buffer, start, static_cast<int> (juce::jmin<juce::int64> (4096, source.getLengthInSamples() - start)));
    EXPECT_FALSE (readToTheEnd);
    // A problem found while reading carries the file's path itself, unlike the reasons open
    // returns, which begin at "is".
    EXPECT_TRUE (source.getReadProblem().startsWith (file.getFullPathName() + ": is truncated or damaged")) << source.getReadProblem();
}

TEST (SourceAudio, EmptyInputSaysItIsEmpty)
{
    Scratch scratch;
    const auto empty = scratch.folder.getChildFile ("empty.wav");
    ASSERT_TRUE (empty.create().wasOk());
    SourceAudio source;
    EXPECT_EQ (source.open (empty), "is empty (0 bytes)");

    const auto out = scratch.folder.getChildFile ("out");
    // A lone dash names standard input. The same reason as for a file must come out, with the
    // program and the input named in front of it.
    const auto result = runShell (R"("$0" - --out "$1" < /dev/null)", { out.getFullPathName() });
    EXPECT_EQ (result.exitCode, 1) << result.output;
    EXPECT_TRUE (result.output.contains ("kiv_render: standard input: is empty (0 bytes)")) << result.output;
    // The input is judged before any output is made, so a refused run leaves no folder.
    EXPECT_FALSE (out.exists());
}

TEST (SourceAudio, InputThatCannotBeSoughtIsReadAsStandardInputIs)
{
    Scratch scratch;
    const auto file = writeWithLibrary (scratch.folder.getChildFile ("mix.rf64"), SF_FORMAT_RF64 | SF_FORMAT_PCM_24);
    const auto out = scratch.folder.getChildFile ("out");
    const auto fifo = scratch.folder.getChildFile ("fifo");
    // Every command is bounded: a reader that blocks for good fails rather than hangs.
    const juce::String options = R"( --out "$2" --no-picture --no-csv --no-plot)";
    struct Case
    {
        const char* why;
        juce::String script;
    };
    // Opening a named pipe for writing blocks until a reader opens it. That script therefore puts
    // its writer in the background and does the redirection in an inner sh under timeout; done by
    // the outer shell, the blocking open would lie outside the time limit.
    const Case cases[] = {
        { "standard input", R"(cat "$1" | timeout 20 "$0" -)" + options },
        { "/dev/stdin, a pipe", R"(cat "$1" | timeout 20 "$0" /dev/stdin)" + options },
        { "a named pipe", R"(mkfifo "$3" && { timeout 20 sh -c 'cat "$1" > "$2"' sh "$1" "$3" & } && timeout 20 "$0" "$3")" + options },
        { "a shell's <(...)", R"(timeout 20 "$0" <(cat "$1"))" + options },
    };
    for (const auto& c : cases)
    {
        // mkfifo fails on a path that exists, and the && after it would then skip the renderer.
        fifo.deleteFile();
        const auto result = runShell (c.script, { file.getFullPathName(), out.getFullPathName(), fifo.getFullPathName() });
        EXPECT_EQ (result.exitCode, 0) << c.why << "\n"
                                       << result.output;
        // One second at 48000 Hz: the whole file came through the pipe, not just the part that had
        // arrived when reading began.
        EXPECT_TRUE (result.output.contains ("duration:       1.000 s (48000 samples)")) << c.why << "\n"
                                                                                         << result.output;
        EXPECT_TRUE (result.output.contains ("pass-through:   bit-identical")) << c.why;
    }
}

TEST (SourceAudio, StandardInputIsCopiedPrivatelyAndTheCopyGoesOnInterruption)
{
    Scratch scratch;
    const auto temporary = scratch.folder.getChildFile ("tmp");
    ASSERT_TRUE (temporary.createDirectory().wasOk());
    const auto out = scratch.folder.getChildFile ("out");
    const auto file = writeWithLibrary (scratch.folder.getChildFile ("mix.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    int pipeEnds[2] = { -1, -1 };
    // With close-on-exec set, the renderer does not inherit the pipe's writing end, which would
    // keep its own input open for ever. Its standard input survives because the duplicate made by
    // dup2 does not carry the flag.
    ASSERT_EQ (pipe2 (pipeEnds, O_CLOEXEC), 0);
    SpawnedRenderer renderer ({ "-", "--out", out.getFullPathName() }, pipeEnds[0], scratch.folder.getChildFile ("log"), temporary);
    // Once the test's copy is closed, the renderer holds the only reading end, so writing to a
    // renderer that has gone fails instead of filling a pipe nobody reads.
    close (pipeEnds[0]);
    ASSERT_TRUE (renderer.started());

    // Part of the audio, with more to come: the copy is under way when Ctrl-C arrives.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    // A write to a pipe without a reader raises SIGPIPE, which would end the whole test program.
    // Ignored, it makes write return -1 and the expectation fails; the earlier handler is put back
    // straight after.
    const auto ignorePipe = std::signal (SIGPIPE, SIG_IGN);
    // These 4096 bytes hold the header and a little audio, so the renderer has a valid start and
    // must wait for the rest. They fit in a pipe's buffer, so the write does not block.
    EXPECT_EQ (write (pipeEnds[1], bytes.getData(), 4096), 4096);
    std::signal (SIGPIPE, ignorePipe);

    // Lists the folder anew at every call, so the same lambda serves to wait for the copy, to look
    // at its mode and to see that it has gone.
    const auto copies = [&] { return temporary.findChildFiles (juce::File::findFiles, false); };
    // Waiting for the full 4096 bytes, not just for a file, makes sure that the renderer has taken
    // everything written and is waiting for more when the signal comes.
    ASSERT_TRUE (waitFor ([&] { return ! copies().isEmpty() && copies()[0].getSize() == 4096; })) << "no copy in TMPDIR";
    struct stat status
    {
    };
    ASSERT_EQ (stat (copies()[0].getFullPathName().toRawUTF8(), &status), 0);
    // The mask keeps the permission bits and drops the file type: 0600 lets the owner read and
    // write and gives group and others nothing.
    EXPECT_EQ (status.st_mode & 0777, 0600u) << "readable by others";

    renderer.signal (SIGINT);
    EXPECT_EQ (renderer.exitStatus (std::chrono::seconds (20)), interruptedStatus);
    // The writing end stays open until the renderer has exited. Closed earlier, it would end the
    // input, and the run could stop over a truncated file rather than over the signal.
    close (pipeEnds[1]);
    EXPECT_TRUE (copies().isEmpty()) << "the copy is left behind";
    EXPECT_FALSE (out.exists());
    const auto log = scratch.folder.getChildFile ("log").loadFileAsString();
    EXPECT_TRUE (log.contains ("interrupted")) << log;
}

TEST (SourceAudio, ATerminalOnStandardInputIsToldWhatItWaitsFor)
{
    Scratch scratch;
    int terminal = -1, typing = -1;
    // openpty fills in the controlling side first and the terminal side second. The renderer gets
    // the second, here typing, as its standard input, so isatty is true for it while nothing is
    // ever typed.
    ASSERT_EQ (openpty (&terminal, &typing, nullptr, nullptr, nullptr), 0);
    const auto log = scratch.folder.getChildFile ("log");
    SpawnedRenderer renderer ({ "-", "--out", scratch.folder.getChildFile ("out").getFullPathName() }, typing, log, scratch.folder);
    ASSERT_TRUE (renderer.started());

    // The log is read again on each try, as the renderer writes it while the test waits.
    EXPECT_TRUE (waitFor ([&] { return log.loadFileAsString().contains ("waiting for audio on standard input"); })) << log.loadFileAsString();
    renderer.signal (SIGINT);
    EXPECT_EQ (renderer.exitStatus (std::chrono::seconds (20)), interruptedStatus) << log.loadFileAsString();
    // Both ends are held until the renderer is gone, since closing the controlling side hangs up
    // the terminal and would disturb the wait being tested.
    close (typing);
    close (terminal);
}

TEST (SourceAudio, TheChecksumIsOfTheFileDecodedAndRefusedOnceItChanges)
{
    Scratch scratch;
    const auto file = writeWithLibrary (scratch.folder.getChildFile ("master.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SourceAudio source;
    ASSERT_EQ (source.open (file), juce::String());

    // The SHA-256 of the file's bytes, as coreutils computes it.
    const auto expected = renderfixtures::runCommand ({ "sha256sum", file.getFullPathName() }).output.upToFirstOccurrenceOf (" ", false, false);
    ASSERT_EQ (expected.length(), 64);
    juce::String hex;
    EXPECT_EQ (source.sha256 (hex), juce::String());
    EXPECT_EQ (hex, expected);

    // A file put in its place under the same name is not the one decoded: the sum stays that
    // of the bytes measured.
    const auto other = writeWithLibrary (scratch.folder.getChildFile ("other.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // The path now leads to a different file, but the one opened lives on behind the source's
    // descriptor, unchanged. Both the sum and changedSinceOpened must follow the descriptor and
    // not the name.
    ASSERT_TRUE (other.moveFileTo (file));
    EXPECT_EQ (source.sha256 (hex), juce::String());
    EXPECT_EQ (hex, expected);
    EXPECT_FALSE (source.changedSinceOpened());

    // Written to in place while it is measured: no sum, and the run knows.
    SourceAudio writtenTo;
    ASSERT_EQ (writtenTo.open (file), juce::String());
    {
        // FileOutputStream continues at the end of an existing file, so writeInt makes it 4 bytes
        // longer. The block closes the stream, which puts the bytes in the file before the source
        // is asked.
        juce::FileOutputStream append (file);
        ASSERT_TRUE (append.openedOk());
        append.writeInt (0);
    }
    EXPECT_TRUE (writtenTo.changedSinceOpened());
    EXPECT_EQ (writtenTo.sha256 (hex), "changed while it was measured");
    // The string still held the sum from before, so a refusal has to clear it; otherwise a caller
    // that ignores the message would print a stale digest.
    EXPECT_TRUE (hex.isEmpty());

    SourceAudio demo;
    demo.openDemo (48000.0);
    EXPECT_EQ (demo.sha256 (hex), juce::String());
    EXPECT_TRUE (hex.isEmpty()) << "the demo is no file";
}

TEST (SourceAudio, TheChecksumTakenFromTheReadsIsTheFilesHoweverTheyRead)
{
    // The decoder's reads skip the header, may stop short of chunks after the audio, and a
    // reader may jump either way: the digest must still be of the file's bytes in order.
    Scratch scratch;
    const auto tailed = scratch.folder.getChildFile ("tailed.wav");
    {
        SF_INFO info {};
        info.samplerate = rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* out = sf_open (tailed.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (out, nullptr);
        // Two values for each of rate frames, so this file is as long as the ones from
        // writeWithLibrary and the same readings fit it.
        std::vector<float> frames (2 * rate, 0.25f);
        sf_writef_float (out, frames.data(), rate);
        // Set after the audio, the title is written in a chunk after it.
        sf_set_string (out, SF_STR_TITLE, "after the audio");
        sf_close (out);
    }
    juce::MemoryBlock tailedBytes;
    ASSERT_TRUE (tailed.loadFileAsData (tailedBytes));
    const std::string_view tailedText (static_cast<const char*> (tailedBytes.getData()), tailedBytes.getSize());
    ASSERT_GT (tailedText.rfind ("after the audio"), tailedText.size() - 64);

    const std::vector<juce::File> files { writeWithLibrary (scratch.folder.getChildFile ("take.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16),
                                          writeWithLibrary (scratch.folder.getChildFile ("take.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24),
                                          writeWithLibrary (scratch.folder.getChildFile ("take.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16),
                                          tailed };
    struct Reading
    {
        const char* name;
        std::vector<std::pair<juce::int64, int>> reads; // start, length
    };
    // Together these leave gaps at the front, at the back and everywhere, go backwards, and read a
    // stretch twice. A digest fed straight from the reads would be right for few of them; with no
    // reads at all it must come entirely from elsewhere.
    const Reading readings[] {
        { "in order, whole", { { 0, 4096 }, { 4096, 4096 }, { 8192, rate - 8192 } } },
        { "not at all", {} },
        { "the start only", { { 0, 1000 } } },
        { "the second half, then the first", { { rate / 2, rate / 2 }, { 0, rate / 2 } } },
        { "from the middle on", { { rate / 2, rate / 2 } } },
        { "whole, then again in part", { { 0, rate }, { 100, 500 } } },
    };
    for (const auto& file : files)
    {
        const auto expected = renderfixtures::runCommand ({ "sha256sum", file.getFullPathName() }).output.upToFirstOccurrenceOf (" ", false, false);
        ASSERT_EQ (expected.length(), 64);
        for (const auto& reading : readings)
        {
            // Each reading starts with a new source, so that nothing hashed for one can help the
            // next.
            SourceAudio source;
            ASSERT_EQ (source.open (file), juce::String()) << file.getFileName();
            // Asked for after open and before the first read, so that the digest can follow the
            // reads from the beginning.
            source.checksumWhileReading();
            // Room for rate samples covers the longest read, which takes the whole file at once.
            juce::AudioBuffer<float> buffer (source.getNumChannels(), rate);
            for (const auto& [start, length] : reading.reads)
                EXPECT_TRUE (source.read (buffer, start, length)) << file.getFileName() << ", " << reading.name;
            juce::String hex;
            EXPECT_EQ (source.sha256 (hex), juce::String()) << file.getFileName() << ", " << reading.name;
            EXPECT_EQ (hex, expected) << file.getFileName() << ", " << reading.name;
        }
    }
}

TEST (SourceAudio, PlainSamplesAreTheLibrarysToTheBit)
{
    // The WAV family's PCM and float data are read as raw bytes and turned into samples here;
    // every code must come out as the library's own reading of it, in any block and channel
    // count: random codes with both extremes and, in float, what is not finite or is subnormal.
    Scratch scratch;
    // The lengths do not divide: 10007 = 12 x 777 + 683, so the thirteenth block is short and
    // blocks start at odd places in the file.
    constexpr int frames = 10007, block = 777;
    // The fixed seed gives the same samples in every run, so a difference found once can be found
    // again.
    std::mt19937 random (11);
    for (const auto container : { SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_W64, SF_FORMAT_RF64 })
        for (const auto coding : { SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT })
            for (const int channels : { 1, 2, 3, 6, 24 })
            {
                // Wave64 and RF64 files are named .wav here as well, so the container has to be
                // recognised by its bytes. Container, coding and channel count in the name keep
                // the files apart.
                const auto name = juce::String::toHexString (container | coding) + "-" + juce::String (channels) + ".wav";
                const auto file = scratch.folder.getChildFile (name);
                {
                    SF_INFO info {};
                    info.samplerate = rate;
                    info.channels = channels;
                    info.format = container | coding;
                    SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
                    ASSERT_NE (out, nullptr) << name << ": " << sf_strerror (nullptr);
                    const auto count = static_cast<size_t> (frames * channels);
                    if (coding == SF_FORMAT_FLOAT)
                    {
                        std::vector<float> samples (count);
                        std::uniform_real_distribution<float> level (-1.5f, 1.5f);
                        for (auto& x : samples)
                            x = level (random);
                        const float odd[] { 1.0f, -1.0f, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(), 1e30f };
                        // The step of 37 shares no factor with the channel counts, so the odd
                        // values spread over the channels: in stereo the second lands at sample
                        // 37, the right channel of frame 18. The last goes to 296, inside even the
                        // mono file.
                        for (size_t k = 0; k < std::size (odd); ++k)
                            samples[k * 37] = odd[k];
                        sf_write_float (out, samples.data(), static_cast<sf_count_t> (count));
                    }
                    else
                    {
                        std::vector<int> codes (count);
                        // Codes are drawn over the full 32 bits, and the library keeps the upper
                        // 16 or 24 for the narrower formats. The two extremes set below thus
                        // become the extremes of each format, in 16 bits -32768 and 32767.
                        std::uniform_int_distribution<int> any (std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
                        for (auto& x : codes)
                            x = any (random);
                        codes[5] = std::numeric_limits<int>::min();
                        codes[6] = std::numeric_limits<int>::max();
                        sf_write_int (out, codes.data(), static_cast<sf_count_t> (count));
                    }
                    sf_close (out);
                }

                SF_INFO info {};
                SNDFILE* reference = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
                ASSERT_NE (reference, nullptr) << name;
                // The library's samples are interleaved, while the buffer holds one row per
                // channel. With 6 channels, frame 777 of channel 2 is compared with expected[777 *
                // 6 + 2], which is index 4664.
                std::vector<float> expected (static_cast<size_t> (frames * channels));
                ASSERT_EQ (sf_readf_float (reference, expected.data(), frames), frames) << name;
                sf_close (reference);

                SourceAudio source;
                ASSERT_EQ (source.open (file), juce::String()) << name;
                ASSERT_EQ (source.getLengthInSamples(), frames) << name;
                juce::AudioBuffer<float> buffer (channels, block);
                // Counts samples whose bytes differ. An ordinary comparison would call a NaN
                // different from itself and would miss a zero that lost its sign.
                size_t differing = 0;
                for (int at = 0; at < frames; at += block)
                {
                    const auto n = std::min (block, frames - at);
                    ASSERT_TRUE (source.read (buffer, at, n)) << name;
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < n; ++i)
                            differing += std::memcmp (buffer.getReadPointer (c) + i, &expected[static_cast<size_t> ((at + i) * channels + c)], sizeof (float)) != 0;
                }
                EXPECT_EQ (differing, 0u) << name;
            }
}

TEST (SourceAudio, BothExtremeCodesOfEveryIntegerFormatAreFullScale)
{
    // A -20 dBFS tone with three samples at the largest positive code and two at the most
    // negative, written through the library with clipping so that +/-1.5 lands on the extreme
    // codes (+/-1.0 in G.711); float keeps 1.0 as full scale and one step below it as not.
    Scratch scratch;
    struct Case
    {
        const char* name;
        int format;
    };
    const Case cases[] = {
        { "u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8 },
        { "s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { "s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32 },
        { "s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8 },
        { "s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
        { "s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
        { "s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
        { "mulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW },
        { "alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW },
        { "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { "double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE },
    };
    constexpr int frames = rate / 2;
    // Five samples in all, each within the 24000 frames and away from 100 and 200, where the
    // floating formats get their values just below full scale.
    const std::vector<int> positive { 4800, 4801, 9000 }, negative { 12000, 20000 };
    for (const auto& c : cases)
    {
        // The mask strips the container from the format and leaves the sample coding, which
        // decides how the extremes are written.
        const auto sub = c.format & SF_FORMAT_SUBMASK;
        const bool floating = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
        // G.711's encoders wrap rather than clip beyond 1.0, which is their largest code.
        const double extreme = floating || sub == SF_FORMAT_ULAW || sub == SF_FORMAT_ALAW ? 1.0 : 1.5;
        std::vector<double> samples (frames);
        // The tone peaks at 0.1, so none of its samples can be taken for full scale in any of
        // these formats.
        for (int n = 0; n < frames; ++n)
            samples[static_cast<size_t> (n)] = 0.1 * std::sin (juce::MathConstants<double>::twoPi * 997.0 * n / rate);
        for (const int n : positive)
            samples[static_cast<size_t> (n)] = extreme;
        for (const int n : negative)
            samples[static_cast<size_t> (n)] = -extreme;
        // 1 - 2^-24 is the largest float below 1.0. It survives the conversion from double
        // exactly, so a limit set even one step too low would count these two and give 7 instead
        // of 5.
        if (floating)
            samples[100] = 1.0 - std::ldexp (1.0, -24), samples[200] = -(1.0 - std::ldexp (1.0, -24)); // just below: not clipped

        const auto file = scratch.folder.getChildFile (c.name);
        SF_INFO info {};
        info.samplerate = rate;
        info.channels = 1;
        info.format = c.format;
        SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (out, nullptr) << c.name << ": " << sf_strerror (nullptr);
        // Without clipping, 1.5 lies outside the integer range and can wrap to an unrelated code
        // instead of stopping at the largest one.
        sf_command (out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        sf_writef_double (out, samples.data(), frames);
        sf_close (out);

        SourceAudio source;
        ASSERT_EQ (source.open (file), "") << c.name;
        juce::AudioBuffer<float> buffer (1, frames);
        ASSERT_TRUE (source.read (buffer, 0, frames)) << c.name;
        EventLimits limits;
        // The two limits are separate because integer codes reach one step further down than up:
        // in 16 bits, scaled by 32768, the top code reads 0.99997 and the lowest -1.0. A single
        // limit of 1.0 would miss the three positive samples.
        limits.positiveFullScale = source.getPositiveFullScale();
        limits.negativeFullScale = source.getNegativeFullScale();
        int clipped = 0;
        for (int n = 0; n < frames; ++n)
            clipped += limits.isAtFullScale (buffer.getSample (0, n)) ? 1 : 0;
        EXPECT_EQ (clipped, 5) << c.name << ": the largest code reads " << buffer.getSample (0, positive[0]) << ", full scale from "
                               << source.getPositiveFullScale() << "; the most negative " << buffer.getSample (0, negative[0]);
    }
}

TEST (SourceAudio, TheFileCheckedIsTheFileDecoded)
{
    // Every check and the decoding go through one open descriptor: the file is opened once,
    // so a file renamed over the path meanwhile cannot be checked in place of the one decoded.
    Scratch scratch;
    for (const auto format : { SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 })
    {
        const auto file = writeWithLibrary (scratch.folder.getChildFile ("take-" + juce::String::toHexString (format)), format);
        // Non-blocking, so that the loop below ends when the queue is empty instead of waiting for
        // an event that will not come.
        const int watch = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE (watch, 0);
        // The watch is set after the fixture has been written, so the opens that made the file are
        // not counted, and only this path's opens are reported.
        ASSERT_GE (inotify_add_watch (watch, file.getFullPathName().toRawUTF8(), IN_OPEN), 0);
        {
            // Opening, decoding and the checksum all happen within this block, so the count takes
            // in the source's whole life, up to its destruction.
            SourceAudio source;
            ASSERT_EQ (source.open (file), "") << file.getFileName();
            juce::AudioBuffer<float> buffer (source.getNumChannels(), static_cast<int> (source.getLengthInSamples()));
            EXPECT_TRUE (source.read (buffer, 0, buffer.getNumSamples()));
            juce::String hex;
            EXPECT_EQ (source.sha256 (hex), "");
        }
        int opens = 0;
        // The buffer is read through inotify_event pointers, so it must have that type's
        // alignment.
        alignas (inotify_event) char events[4096];
        // One read can return several records of varying size: each is a fixed part followed by
        // len bytes of name, so the step adds both. Stepping by the fixed part alone would go
        // astray after any record with a name.
        for (ssize_t got; (got = read (watch, events, sizeof (events))) > 0;)
            for (ssize_t at = 0; at < got; at += static_cast<ssize_t> (sizeof (inotify_event) + reinterpret_cast<const inotify_event*> (events + at)->len))
                ++opens;
        close (watch);
        EXPECT_EQ (opens, 1) << file.getFileName() << " was opened " << opens << " times";
    }
}

TEST (SourceAudio, AWavStreamedPastFourGibibytesIsReadToItsEnd)
{
    // A WAV with the placeholder sizes a writer to a pipe leaves, longer than a 32-bit size can
    // say: sparse, so that it takes no room on the disk. Its samples all count, not the first
    // 4 GiB.
    Scratch scratch;
    const auto file = scratch.folder.getChildFile ("streamed.wav");
    struct Case
    {
        const char* why;
        juce::int64 audioBytes;
        juce::uint32 placeholder;
    };
    // The long cases hold 4294967296 + 19200 bytes, which at 4 bytes a frame is 1073746624
    // samples. A size cut to 32 bits would leave 19200 bytes, or 4800 samples.
    const Case cases[] = {
        { "past 4 GiB, all ones", (juce::int64 { 1 } << 32) + 4800 * 4, 0xffffffffu },
        { "past 4 GiB, zero", (juce::int64 { 1 } << 32) + 4800 * 4, 0u },
        { "within 4 GiB", 48000 * 4, 0xffffffffu },
    };
    for (const auto& c : cases)
    {
        juce::MemoryOutputStream header;
        header.write ("RIFF", 4);
        // writeInt and writeShort write little-endian, as RIFF wants, so the header comes out the
        // same on any machine.
        header.writeInt (static_cast<int> (c.placeholder));
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (1);     // PCM
        header.writeShort (2);     // stereo
        header.writeInt (rate);    // rate
        // The bytes per second, then the bytes per frame (2 channels of 2 bytes) and the bits per
        // sample; they have to agree with one another.
        header.writeInt (rate * 4);
        header.writeShort (4);
        header.writeShort (16);
        header.write ("data", 4);
        header.writeInt (static_cast<int> (c.placeholder));
        // The path is used again for each case. Replacing the contents brings the file back to its
        // 44 header bytes, so nothing of a longer case before remains.
        ASSERT_TRUE (file.replaceWithData (header.getData(), header.getDataSize()));
        // Extending a file with truncate adds a hole that reads as zeros, which in 16-bit PCM is
        // silence.
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), static_cast<off_t> (header.getDataSize()) + c.audioBytes), 0);
        SourceAudio source;
        ASSERT_EQ (source.open (file), "") << c.why;
        EXPECT_EQ (source.getLengthInSamples(), c.audioBytes / 4) << c.why;
        // The last samples read, as silence.
        juce::AudioBuffer<float> block (2, 4800);
        block.clear();
        // A mark in the last sample: a read that claimed success but stopped short would leave it
        // there, and the magnitude would be 1 instead of 0.
        block.setSample (0, 4799, 1.0f);
        // In the long cases this read starts exactly 2^32 bytes into the audio, so the position as
        // well as the length has to be kept in more than 32 bits.
        EXPECT_TRUE (source.read (block, source.getLengthInSamples() - 4800, 4800)) << c.why;
        EXPECT_EQ (block.getMagnitude (0, 4800), 0.0f) << c.why;
    }
}
