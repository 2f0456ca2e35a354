// kiv_render's batch, run as a user or a supervisor runs it: started by name, with files that
// flood their output, runs that hang, and signals from outside. Every run has a deadline here,
// so a batch that hangs fails its test instead of stopping the test program.

#include "programs/BatchRun.h"
#include "reporting/RunJson.h"
#include "tests/support/RenderFixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
using renderfixtures::Scratch;
using renderfixtures::toneBetween;
using renderfixtures::writeAudio;

constexpr double batchDeadlineSeconds = 90.0; // a batch here takes a few seconds; past this it hangs

/** A process's command line, arguments joined by spaces; empty for a zombie, and for a process
    that ended after the listing (its file's read then fails with ESRCH: machines where processes
    come and go by the hundred see it). */
std::string commandLineOf (const juce::File& process)
{
    std::string commandLine;
    const int fd = open (process.getChildFile ("cmdline").getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return commandLine;
    // /proc files report no size: read to the end.
    char buffer[4096];
    for (ssize_t got; (got = read (fd, buffer, sizeof (buffer))) > 0;)
        commandLine.append (buffer, static_cast<size_t> (got));
    close (fd);
    std::replace (commandLine.begin(), commandLine.end(), '\0', ' ');
    return commandLine;
}

/** The processes whose command line holds the text (a folder only one test uses), zombies
    left out: they have no command line. */
std::vector<pid_t> processesNaming (const juce::String& text)
{
    std::vector<pid_t> found;
    const auto wanted = text.toStdString();
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;
        const auto commandLine = commandLineOf (entry);
        if (commandLine.find (wanted) != std::string::npos)
            found.push_back (static_cast<pid_t> (entry.getFileName().getIntValue()));
    }
    return found;
}

/** Waits up to the time for the condition; true if it came. */
bool waitFor (double seconds, const std::function<bool()>& condition)
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}

/** kiv_render started as a shell starts it: its name looked up in PATH, from a working folder,
    with extra environment variables; stdout and stderr into one pipe, or stderr onto a
    pseudo-terminal when asked. */
class Renderer
{
public:
    struct Setup
    {
        juce::String program = KIV_RENDER_BINARY; // a name is looked up in path
        juce::File folder = juce::File::getCurrentWorkingDirectory();
        juce::String path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
        juce::StringPairArray environment;
        bool stderrOnTerminal = false;
        // How the shell starts kiv_render: what it does to signals first, as a service
        // manager or a script may, and the command that replaces it.
        juce::String launcher = "exec";
    };

    struct Result
    {
        int exitCode = -1;       // -1: ended by a signal, or still running at the deadline
        int signal = 0;          // the signal that ended it
        bool timedOut = false;   // killed at the deadline
        juce::String output;     // stdout and stderr (when not on the terminal)
        juce::String onTerminal; // what it wrote on the terminal
    };

    Renderer (const juce::StringArray& arguments, const Setup& setup)
    {
        // A shell finds the program by name in the PATH it is given, as a user's shell would.
        std::vector<std::string> argv { "/bin/sh", "-c", (setup.launcher + " \"$0\" \"$@\"").toStdString(), setup.program.toStdString() };
        for (const auto& argument : arguments)
            argv.push_back (argument.toStdString());
        std::vector<std::string> env { "PATH=" + setup.path.toStdString() };
        for (const auto& key : setup.environment.getAllKeys())
            env.push_back ((key + "=" + setup.environment[key]).toStdString());
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::strncmp (*variable, "PATH=", 5) != 0)
                env.emplace_back (*variable);
        const auto argvPointers = pointersTo (argv);
        const auto envPointers = pointersTo (env);
        const auto folder = setup.folder.getFullPathName().toStdString();

        int pipeEnds[2] = { -1, -1 };
        EXPECT_EQ (pipe2 (pipeEnds, O_CLOEXEC), 0);
        int secondary = -1;
        if (setup.stderrOnTerminal)
        {
            terminal = posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);
            EXPECT_GE (terminal, 0);
            EXPECT_EQ (grantpt (terminal), 0);
            EXPECT_EQ (unlockpt (terminal), 0);
            secondary = open (ptsname (terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
            EXPECT_GE (secondary, 0);
        }
        pid = fork();
        if (pid == 0)
        {
            if (chdir (folder.c_str()) == 0 && dup2 (pipeEnds[1], STDOUT_FILENO) >= 0
                && dup2 (setup.stderrOnTerminal ? secondary : pipeEnds[1], STDERR_FILENO) >= 0)
                execve (argvPointers[0], argvPointers.data(), envPointers.data());
            _exit (127);
        }
        close (pipeEnds[1]);
        if (secondary >= 0)
            close (secondary);
        output = pipeEnds[0];
        fcntl (output, F_SETFL, O_NONBLOCK);
        if (terminal >= 0)
            fcntl (terminal, F_SETFL, O_NONBLOCK);
    }

    ~Renderer()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        for (const int fd : { output, terminal })
            if (fd >= 0)
                close (fd);
    }

    pid_t getPid() const { return pid; }

    /** Reads all it writes until it ends, or kills it at the deadline, together with every
        process that names `leftovers` (its runs, which would otherwise outlive the test). */
    Result finish (const juce::String& leftovers, double deadlineSeconds = batchDeadlineSeconds)
    {
        Result result;
        const auto until = juce::Time::getMillisecondCounterHiRes() + deadlineSeconds * 1000.0;
        int status = 0;
        for (;;)
        {
            drain (output, result.output);
            drain (terminal, result.onTerminal);
            if (waitpid (pid, &status, WNOHANG) == pid)
                break;
            if (juce::Time::getMillisecondCounterHiRes() > until)
            {
                result.timedOut = true;
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                for (const auto left : processesNaming (leftovers))
                    kill (left, SIGKILL);
                break;
            }
            pollfd entries[] = { { output, POLLIN, 0 }, { terminal, POLLIN, 0 } };
            poll (entries, terminal >= 0 ? 2 : 1, 100);
        }
        pid = -1;
        drain (output, result.output);
        drain (terminal, result.onTerminal);
        result.exitCode = ! result.timedOut && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        result.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
        return result;
    }

private:
    static std::vector<char*> pointersTo (std::vector<std::string>& texts)
    {
        std::vector<char*> pointers;
        for (auto& text : texts)
            pointers.push_back (text.data());
        pointers.push_back (nullptr);
        return pointers;
    }

    static void drain (int fd, juce::String& into)
    {
        char buffer[4096];
        for (ssize_t got; fd >= 0 && (got = read (fd, buffer, sizeof (buffer))) > 0;)
            into += juce::String::fromUTF8 (buffer, static_cast<int> (got));
    }

    pid_t pid = -1;
    int output = -1;
    int terminal = -1;
};

Renderer::Result runBatch (const juce::StringArray& arguments, const juce::File& scratch, const Renderer::Setup& setup = {})
{
    return Renderer (arguments, setup).finish (scratch.getFullPathName());
}

juce::String describe (const Renderer::Result& result)
{
    return "exit " + juce::String (result.exitCode) + (result.signal != 0 ? ", signal " + juce::String (result.signal) : juce::String())
           + (result.timedOut ? ", HUNG: killed at the deadline" : "") + "\n" + result.output;
}

juce::StringArray jsonLines (const juce::String& output)
{
    juce::StringArray objects;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("{"))
            objects.add (line);
    return objects;
}

/** Every file under the folder with its size and time of change, one line each. */
juce::String listing (const juce::File& folder)
{
    juce::StringArray lines;
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
    {
        struct stat info
        {
        };
        stat (file.getFullPathName().toRawUTF8(), &info);
        lines.add (file.getFullPathName() + " " + juce::String (static_cast<juce::int64> (info.st_size)) + " "
                   + juce::String (static_cast<juce::int64> (info.st_mtim.tv_sec)) + "." + juce::String (info.st_mtim.tv_nsec));
    }
    lines.sort (false);
    return lines.joinIntoString ("\n");
}

/** Writes a folder of tones, each of the given length, named one.wav, two.wav... */
juce::File writeMasters (const juce::File& folder, int count, double seconds)
{
    folder.createDirectory();
    juce::WavAudioFormat wav;
    const char* names[] = { "one", "two", "three", "four" };
    for (int i = 0; i < count; ++i)
        writeAudio (folder.getChildFile (juce::String (names[i]) + ".wav"), wav, 1, 48000.0, juce::roundToInt (seconds * 48000.0), 16, toneBetween (0.2f, 0.0, seconds));
    return folder;
}

/** An MP3 of a tone with a few zero bytes between its frames, as a damaged transfer leaves
    one. The decoder finds every frame, so the run gives its figures, but it writes three lines
    of notes for each gap on stderr: about 5 kB per second of audio, more than a pipe holds. */
juce::File writeDamagedMp3 (const juce::File& file, double seconds)
{
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    const auto clean = file.getSiblingFile ("clean.mp3");
    SNDFILE* sound = sf_open (clean.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    EXPECT_NE (sound, nullptr) << "this libsndfile writes no MP3: " << sf_strerror (nullptr);
    if (sound == nullptr)
        return file;
    const auto tone = toneBetween (0.2f, 0.0, seconds);
    std::vector<float> samples (static_cast<size_t> (seconds * info.samplerate));
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = tone (0, static_cast<int> (n));
    sf_writef_float (sound, samples.data(), static_cast<sf_count_t> (samples.size()));
    sf_close (sound);

    // MPEG-1 layer III frames follow each other: a header, then 144 * bit rate / sample rate
    // bytes in all (one more when padded). The gaps go after the first frames, which carry
    // the stream's description.
    juce::MemoryBlock bytes;
    clean.loadFileAsData (bytes);
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    const size_t size = bytes.getSize();
    constexpr int kilobitsPerSecond[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
    constexpr int sampleRates[] = { 44100, 48000, 32000, 0 };
    constexpr char gap[8] = {};
    juce::MemoryOutputStream damaged;
    size_t position = 0;
    for (int frame = 0; position + 4 <= size && data[position] == 0xff && (data[position + 1] & 0xfe) == 0xfa; ++frame)
    {
        const int rate = sampleRates[(data[position + 2] >> 2) & 3];
        const auto length = static_cast<size_t> (144 * 1000 * kilobitsPerSecond[data[position + 2] >> 4] / juce::jmax (rate, 1) + ((data[position + 2] >> 1) & 1));
        if (rate == 0 || length < 4)
            break;
        if (frame >= 2)
            damaged.write (gap, sizeof (gap));
        damaged.write (data + position, juce::jmin (length, size - position));
        position += length;
    }
    if (position < size)
        damaged.write (data + position, size - position);
    file.replaceWithData (damaged.getData(), damaged.getDataSize());
    clean.deleteFile();
    return file;
}
} // namespace

TEST (BatchRun, RunsEachFileIntoItsOwnFolder)
{
    // Two files that would share a folder get one each.
    juce::Array<juce::File> named { juce::File ("/m/mix.wav"), juce::File ("/n/mix.flac"), juce::File ("/m/.wav"), juce::File ("/m/..."), juce::File ("/m/other.wav") };
    EXPECT_EQ (BatchRun::folderNames (named).joinIntoString (","), "mix,mix-2,wav,audio,other");

    Scratch scratch;
    const auto masters = scratch.folder.getChildFile ("masters");
    masters.createDirectory();
    juce::WavAudioFormat wav;
    writeAudio (masters.getChildFile ("one.wav"), wav, 2, 48000.0, 2 * 48000, 24, toneBetween (0.2f, 0.0, 2.0));
    writeAudio (masters.getChildFile ("two.wav"), wav, 1, 44100.0, 44100, 16, toneBetween (0.2f, 0.0, 2.0, 44100.0));
    masters.getChildFile ("notes.txt").replaceWithText ("not audio");
    const auto out = scratch.folder.getChildFile ("reports");

    // A table row per file; the one that is no audio fails in its row, the others run on.
    const auto table = runBatch ({ masters.getFullPathName(), "--out", out.getFullPathName(), "--jobs", "2", "--no-picture" }, scratch.folder);
    EXPECT_EQ (table.exitCode, 1) << describe (table);
    const auto lines = juce::StringArray::fromLines (table.output.trim());
    EXPECT_TRUE (lines.joinIntoString ("\n").contains ("notes.txt                         error: ")) << table.output;
    for (const auto* name : { "one", "two" })
    {
        EXPECT_TRUE (table.output.contains (juce::String (name) + ".wav")) << table.output;
        EXPECT_TRUE (out.getChildFile (name).getChildFile ("readings.csv").existsAsFile()) << name;
        EXPECT_TRUE (out.getChildFile (name).getChildFile ("loudness.png").existsAsFile()) << name;
    }
    EXPECT_FALSE (out.getChildFile ("notes").exists()) << "a failed file leaves nothing";

    // As JSON lines, in the order of the files, the failure as an object with its reason.
    const auto json = runBatch ({ masters.getChildFile ("one.wav").getFullPathName(), masters.getChildFile ("two.wav").getFullPathName(), masters.getChildFile ("notes.txt").getFullPathName(), "--json", "--target", "ebu-r128", "--out", out.getFullPathName(), "--no-picture", "--no-plot", "--no-csv" }, scratch.folder);
    EXPECT_EQ (json.exitCode, 1) << describe (json);
    const auto objects = jsonLines (json.output);
    ASSERT_EQ (objects.size(), 3) << json.output;
    EXPECT_TRUE (juce::JSON::parse (objects[0])["file"].toString().endsWith ("one.wav"));
    EXPECT_EQ (static_cast<int> (juce::JSON::parse (objects[1])["channels"]), 1);
    EXPECT_TRUE (juce::JSON::parse (objects[2])["file"].toString().endsWith ("notes.txt")) << objects[2];
    EXPECT_TRUE (juce::JSON::parse (objects[2])["error"].toString().isNotEmpty()) << objects[2];
    EXPECT_EQ (static_cast<int> (juce::JSON::parse (objects[2])["schema_version"]), renderreport::jsonSchemaVersion) << objects[2];

    // The index: a row per file, the failure with its reason, links to the reports written.
    const auto index = out.getChildFile ("index.html").loadFileAsString();
    EXPECT_TRUE (index.contains ("href=\"one/report.html\"") && index.contains ("href=\"two/report.html\"")) << index;
    EXPECT_TRUE (index.contains ("data-verdict=\"error\"") && index.contains ("notes.txt")) << index;
    EXPECT_TRUE (out.getChildFile ("one").getChildFile ("report.html").existsAsFile());
}

TEST (BatchRun, RunsTheBinaryThatIsRunningNotOneFoundByName)
{
    // A program of the same name in the working folder, which would pass every file.
    Scratch scratch;
    const auto elsewhere = scratch.folder.getChildFile ("elsewhere");
    elsewhere.createDirectory();
    const auto marker = scratch.folder.getChildFile ("the-impostor-ran");
    const auto impostor = elsewhere.getChildFile ("kiv_render");
    impostor.replaceWithText ("#!/bin/sh\ntouch '" + marker.getFullPathName() + "'\n"
                                  + "echo '{\"file\":\"impostor\",\"samples\":1,\"bit_identical\":true,\"target\":{\"passes\":true}}'\n",
                              false,
                              false,
                              "\n");
    ASSERT_TRUE (impostor.setExecutePermission (true));
    ASSERT_EQ (std::system (("cd '" + elsewhere.getFullPathName() + "' && ./kiv_render > /dev/null").toRawUTF8()), 0) << "the impostor runs";
    ASSERT_TRUE (marker.deleteFile());

    const auto masters = writeMasters (scratch.folder.getChildFile ("masters"), 2, 1.0);
    Renderer::Setup byName;
    byName.program = "kiv_render";
    byName.folder = elsewhere;
    byName.path = juce::File (KIV_RENDER_BINARY).getParentDirectory().getFullPathName() + ":" + byName.path;
    const auto result = runBatch ({ masters.getFullPathName(), "--json", "--target", "ebu-r128", "--no-picture", "--no-plot", "--no-csv", "--no-html", "--out", scratch.folder.getChildFile ("out").getFullPathName() }, scratch.folder, byName);

    EXPECT_FALSE (marker.exists()) << "the batch ran ./kiv_render from its working folder";
    EXPECT_EQ (result.exitCode, 3) << "tones at -14 dBFS miss EBU R128: " << describe (result);
    const auto objects = jsonLines (result.output);
    ASSERT_EQ (objects.size(), 2) << result.output;
    for (int i = 0; i < 2; ++i)
    {
        const auto figures = juce::JSON::parse (objects[i]);
        EXPECT_TRUE (figures["file"].toString().endsWith (i == 0 ? "one.wav" : "two.wav")) << objects[i];
        EXPECT_EQ (static_cast<juce::int64> (figures["samples"]), 48000) << objects[i];
    }
}

TEST (BatchRun, ReadsARunThatFloodsItsOutputWhileItRuns)
{
    // A pipe holds 64 kB; this file's run writes about 150 kB of decoder notes on stderr, and
    // blocks for good if nobody reads them while it runs.
    Scratch scratch;
    const auto masters = writeMasters (scratch.folder.getChildFile ("masters"), 1, 1.0);
    writeDamagedMp3 (masters.getChildFile ("damaged.mp3"), 30.0);
    const auto result = runBatch ({ masters.getFullPathName(), "--no-picture", "--no-plot", "--no-csv", "--no-html", "--out", scratch.folder.getChildFile ("out").getFullPathName() }, scratch.folder);

    EXPECT_EQ (result.exitCode, 0) << describe (result);
    bool sawRow = false;
    for (const auto& line : juce::StringArray::fromLines (result.output))
        if (line.startsWith ("damaged.mp3"))
        {
            sawRow = true;
            EXPECT_TRUE (line.contains ("identical") && ! line.contains ("error: ")) << "its figures, from the whole file: " << line;
        }
    EXPECT_TRUE (sawRow) << result.output;
    // The notes are not passed on in bulk, but that there were some is.
    EXPECT_LT (result.output.length(), 4000) << result.output;
    EXPECT_TRUE (result.output.contains ("note: " + masters.getChildFile ("damaged.mp3").getFullPathName())) << result.output;
}

namespace
{
/** Options that keep a run busy for many seconds on a short file: a picture of the editor for
    every frame of a video. */
const juce::StringArray slowRun { "--frames", "60", "--no-plot", "--no-csv" };
constexpr double slowFileSeconds = 20.0;

/** The runs of a batch writing into out: their --out is a folder inside it. */
std::vector<pid_t> runsInto (const juce::File& out)
{
    return processesNaming (out.getFullPathName() + "/");
}
} // namespace

TEST (BatchRun, ARunThatEndsAbnormallyFailsInItsRow)
{
    struct Case
    {
        const char* why;
        const char* timeLimitScale; // nullptr: the real limit
        bool killTheRun;
        std::vector<const char*> phrases; // in its row
    };
    const Case cases[] = {
        { "past its time limit", "0.0001", false, { "one.wav  ", "error: took longer than ", " s for its 20 s of audio: stopped" } },
        { "killed from outside", nullptr, true, { "one.wav  ", "error: stopped by signal 9 (Killed)" } },
    };
    Scratch scratch;
    const auto masters = writeMasters (scratch.folder.getChildFile ("masters"), 1, slowFileSeconds);
    for (const auto& c : cases)
    {
        const auto out = scratch.folder.getChildFile (juce::String ("out-") + (c.killTheRun ? "killed" : "limit"));
        Renderer::Setup setup;
        if (c.timeLimitScale != nullptr)
            setup.environment.set ("KIV_RENDER_TIME_LIMIT_SCALE", c.timeLimitScale);
        juce::StringArray arguments { masters.getFullPathName(), "--out", out.getFullPathName() };
        arguments.addArray (slowRun);
        Renderer batch (arguments, setup);
        if (c.killTheRun)
        {
            ASSERT_TRUE (waitFor (30.0, [&] { return ! runsInto (out).empty(); })) << c.why << ": no run started";
            for (const auto run : runsInto (out))
                kill (run, SIGKILL);
        }
        const auto result = batch.finish (scratch.folder.getFullPathName());
        EXPECT_EQ (result.exitCode, 1) << c.why << ": " << describe (result);
        for (const auto* phrase : c.phrases)
            EXPECT_TRUE (result.output.contains (phrase)) << c.why << ": " << phrase << "\n"
                                                          << result.output;
        EXPECT_TRUE (waitFor (5.0, [&] { return runsInto (out).empty(); })) << c.why << ": a run was left behind";
    }
}

TEST (BatchRun, EndsItsRunsWhenItIsStopped)
{
    // As a supervisor stops it: a signal to the batch's process alone, not to its group.
    struct Case
    {
        int signal;
        int exitCode;
    };
    const Case cases[] = { { SIGTERM, 128 + SIGTERM }, { SIGINT, 128 + SIGINT }, { SIGHUP, 128 + SIGHUP } };
    Scratch scratch;
    const auto masters = writeMasters (scratch.folder.getChildFile ("masters"), 2, slowFileSeconds);
    for (const auto& c : cases)
    {
        const auto out = scratch.folder.getChildFile ("out-" + juce::String (c.signal));
        juce::StringArray arguments { masters.getFullPathName(), "--jobs", "2", "--out", out.getFullPathName() };
        arguments.addArray (slowRun);
        Renderer batch (arguments, {});
        ASSERT_TRUE (waitFor (30.0, [&] { return runsInto (out).size() == 2; })) << strsignal (c.signal) << ": the runs did not start";
        ASSERT_EQ (kill (batch.getPid(), c.signal), 0);

        const auto result = batch.finish (scratch.folder.getFullPathName(), 30.0);
        EXPECT_EQ (result.exitCode, c.exitCode) << strsignal (c.signal) << ": " << describe (result);
        EXPECT_TRUE (result.output.contains ("interrupted")) << strsignal (c.signal) << ": " << result.output;
        EXPECT_TRUE (waitFor (5.0, [&] { return runsInto (out).empty(); })) << strsignal (c.signal) << ": runs outlived their batch";
        const auto before = listing (out);
        std::this_thread::sleep_for (std::chrono::seconds (1));
        EXPECT_EQ (listing (out), before) << strsignal (c.signal) << ": written after the batch ended";
    }
}

TEST (BatchRun, EndsWhateverSignalStateItInherits)
{
    // A batch started with SIGCHLD ignored (its runs reaped by the kernel at once) or with
    // SIGTERM and SIGCHLD blocked, as a service manager or a script can hand them on: it
    // finishes, and a SIGTERM still ends it and its runs.
    struct Case
    {
        const char* why;
        const char* launcher;
        bool stop;
        int exitCode;
    };
    const char* blocked = "exec perl -MPOSIX -e 'sigprocmask (SIG_BLOCK, POSIX::SigSet->new (SIGTERM, SIGCHLD)); exec { $ARGV[0] } @ARGV or die'";
    const Case cases[] = {
        { "SIGCHLD ignored", "trap '' CHLD; exec", false, 0 },
        { "SIGCHLD ignored, then SIGTERM", "trap '' CHLD; exec", true, 128 + SIGTERM },
        { "SIGTERM and SIGCHLD blocked", blocked, false, 0 },
        { "SIGTERM and SIGCHLD blocked, then SIGTERM", blocked, true, 128 + SIGTERM },
    };
    Scratch scratch;
    const auto quick = writeMasters (scratch.folder.getChildFile ("quick"), 2, 1.0);
    const auto slow = writeMasters (scratch.folder.getChildFile ("slow"), 2, slowFileSeconds);
    for (const auto& c : cases)
    {
        const auto out = scratch.folder.getChildFile ("out-" + juce::String (&c - cases));
        juce::StringArray arguments { (c.stop ? slow : quick).getFullPathName(), "--jobs", "2", "--out", out.getFullPathName() };
        if (c.stop)
            arguments.addArray (slowRun);
        Renderer::Setup setup;
        setup.launcher = c.launcher;
        Renderer batch (arguments, setup);
        if (c.stop)
        {
            ASSERT_TRUE (waitFor (30.0, [&] { return runsInto (out).size() == 2; })) << c.why << ": the runs did not start";
            ASSERT_EQ (kill (batch.getPid(), SIGTERM), 0);
        }
        const auto result = batch.finish (scratch.folder.getFullPathName(), c.stop ? 30.0 : batchDeadlineSeconds);
        EXPECT_EQ (result.exitCode, c.exitCode) << c.why << ": " << describe (result);
        if (! c.stop)
        {
            for (const char* name : { "one.wav  ", "two.wav  " })
                EXPECT_TRUE (result.output.contains (name) && ! result.output.contains ("error: ")) << c.why << ": " << result.output;
        }
        EXPECT_TRUE (waitFor (5.0, [&] { return runsInto (out).empty(); })) << c.why << ": runs outlived their batch";
    }
}

TEST (BatchRun, KeepsTheFiguresOfARunWithManyEvents)
{
    // 220 s of an 8 kHz tone with a clipped sample every 20 ms: 11,000 clip events, of which
    // the JSON lists 10,000 on one line of about 2 MB. Its row gives its figures and its
    // verdict, and the JSON lines give the whole line.
    Scratch scratch;
    const auto masters = scratch.folder.getChildFile ("masters");
    masters.createDirectory();
    constexpr double seconds = 220.0, clipEvery = 0.02, fileRate = 8000.0;
    const auto tone = toneBetween (0.2f, 0.0, seconds, fileRate);
    juce::WavAudioFormat wav;
    writeAudio (masters.getChildFile ("clipping.wav"), wav, 1, fileRate, juce::roundToInt (seconds * fileRate), 16, [&] (int ch, int n) {
        return n % juce::roundToInt (clipEvery * fileRate) == 7 ? 1.0f : tone (ch, n);
    });
    const auto out = scratch.folder.getChildFile ("out").getFullPathName();
    const juce::StringArray quiet { "--no-picture", "--no-plot", "--no-csv", "--no-html", "--target", "-23,1,-1", "--out", out };

    auto table = quiet;
    table.insert (0, masters.getFullPathName());
    const auto tableResult = runBatch (table, scratch.folder);
    EXPECT_EQ (tableResult.exitCode, 3) << "the target is missed: " << describe (tableResult);
    EXPECT_TRUE (tableResult.output.contains ("clipping.wav") && tableResult.output.contains ("FAIL") && ! tableResult.output.contains ("error: "))
        << tableResult.output.substring (0, 2000);

    auto json = quiet;
    json.insert (0, masters.getFullPathName());
    json.add ("--json");
    const auto jsonResult = runBatch (json, scratch.folder);
    const auto lines = jsonLines (jsonResult.output);
    ASSERT_EQ (lines.size(), 1) << jsonResult.output.substring (0, 2000);
    EXPECT_GT (lines[0].length(), 1 << 20);
    const auto figures = juce::JSON::parse (lines[0]);
    EXPECT_EQ (static_cast<int> (figures["event_counts"]["clip"]), 11000);
    int clipsListed = 0;
    for (const auto& event : *figures["events"].getArray())
        clipsListed += event["kind"] == "clip" ? 1 : 0;
    EXPECT_EQ (clipsListed, 10000);
    EXPECT_FALSE (static_cast<bool> (figures["target"]["passes"]));
}

TEST (BatchRun, NamesWhatItSkipsAndWhereEachFileWent)
{
    Scratch scratch;
    const auto masters = writeMasters (scratch.folder.getChildFile ("masters"), 1, 1.0);
    writeMasters (masters.getChildFile ("stems"), 1, 1.0);
    const auto pipe = masters.getChildFile ("live");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    juce::WavAudioFormat wav;
    for (const auto* folder : { "a", "b" })
    {
        scratch.folder.getChildFile (folder).createDirectory();
        writeAudio (scratch.folder.getChildFile (folder).getChildFile ("mix.wav"), wav, 1, 48000.0, 48000, 16, toneBetween (0.2f, 0.0, 1.0));
    }
    const auto path = [&] (const char* relative) { return scratch.folder.getChildFile (relative).getFullPathName(); };

    struct Case
    {
        juce::StringArray inputs;
        int exitCode;
        std::vector<juce::String> lines; // each starts a line of the output
    };
    const Case cases[] = {
        // A pipe in a folder would keep its run waiting for a writer that never comes.
        { { path ("masters"), path ("a/mix.wav"), path ("b/mix.wav") },
          0,
          { "kiv_render: skipped folder " + path ("masters/stems") + " (batches do not descend into folders)",
            "kiv_render: skipped " + path ("masters/live") + " (not a regular file",
            "one.wav  ",
            "mix.wav  ",
            "mix.wav (mix-2/)  " } },
        { { path ("masters/live"), path ("a/mix.wav") }, 1, { juce::String ("live").paddedRight (' ', 34) + "error: not a regular file", "mix.wav  " } },
    };
    for (const auto& c : cases)
    {
        auto arguments = c.inputs;
        arguments.addArray ({ "--out", path ("out"), "--no-picture", "--no-plot", "--no-csv", "--no-html" });
        const auto result = runBatch (arguments, scratch.folder);
        EXPECT_EQ (result.exitCode, c.exitCode) << describe (result);
        const auto lines = juce::StringArray::fromLines (result.output);
        for (const auto& expected : c.lines)
            EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [&] (const juce::String& line) { return line.startsWith (expected); }))
                << expected << "\n"
                << result.output;
    }
}

TEST (BatchRun, ShowsProgressOnlyOnATerminal)
{
    Scratch scratch;
    const auto masters = writeMasters (scratch.folder.getChildFile ("masters"), 2, 1.0);
    for (const bool onTerminal : { true, false })
    {
        Renderer::Setup setup;
        setup.stderrOnTerminal = onTerminal;
        const auto result = runBatch ({ masters.getFullPathName(), "--jobs", "1", "--no-picture", "--no-plot", "--no-csv", "--no-html", "--out", scratch.folder.getChildFile ("out").getFullPathName() }, scratch.folder, setup);
        EXPECT_EQ (result.exitCode, 0) << describe (result);
        EXPECT_EQ (result.onTerminal.contains ("of 2 files done"), onTerminal) << result.onTerminal;
        EXPECT_FALSE (result.output.contains ("files done") || result.output.containsChar ('\r')) << "progress in a pipe: " << result.output;
    }
}
