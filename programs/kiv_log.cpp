// kiv_log: a loudness log of one feed, kept for as long as it runs. Each second, hour and local
// day of the feed is written as rows into a folder per day under --out.

#include "feeds/FeedLog.h"
#include "feeds/FeedMeter.h"
#include "feeds/FeedTime.h"
#include "feeds/LiveClock.h"
#include "input/SourceAudio.h"
#include "input/WavStream.h"
#include "process/Interruption.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int exitFailure = 1, exitUsage = 2;
constexpr juce::int64 tenthMs = 100;

int fail (const juce::String& problem, int status = exitFailure)
{
    std::cerr << "kiv_log: " << problem << '\n';
    return status;
}

void tell (const juce::String& line)
{
    std::cerr << "kiv_log: " << line << '\n';
}

struct Options
{
    std::string input; // a recording, a named pipe, or - for standard input
    std::string start; // when the input's first sample was played; none: live
    std::string out = "log";
};

juce::int64 wallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

/** What every input shares: the meter, the log, the clock that stamps the tenths, and the
    chores of the wall clock's seconds (flushing, reopening on SIGHUP). */
class Logger
{
public:
    Logger (const juce::File& outFolder, std::optional<juce::int64> startMs)
        : log (outFolder, Tenth::maxChannels)
        , audioClockStart (startMs)
    {
    }

    /** The feed's format, at its start and whenever it starts again; empty or why it cannot be
        measured. */
    juce::String begin (int channels, double rate, const juce::String& inputName)
    {
        if (const auto problem = FeedMeter::checkFormat (channels, rate); problem.isNotEmpty())
            return inputName + " " + problem;
        const bool first = meter == nullptr;
        meter = std::make_unique<FeedMeter> (channels, rate);
        log.setChannels (channels);
        if (first)
        {
            if (const auto resumed = log.resume (audioClockStart.value_or (wallClockMs())); resumed.isNotEmpty())
                tell (resumed);
        }
        else
        {
            // A writer that started again: its audio does not continue the last.
            const auto now = audioClockStart.has_value() ? nextAudioStart() : wallClockMs();
            log.gap (lastEnd.value_or (now), juce::jmax (now, lastEnd.value_or (now)), "stream restarted");
            clock.restart();
        }
        return {};
    }

    void add (const float* const* channels, int frames)
    {
        tenths.clear();
        meter->add (channels, frames, tenths);
        const auto now = wallClockMs();
        for (size_t i = 0; i < tenths.size(); ++i)
        {
            juce::int64 start = 0;
            if (audioClockStart.has_value())
                start = nextAudioStart();
            else
            {
                const auto stamp = clock.next (now, static_cast<int> (tenths.size() - 1 - i));
                if (stamp.gapFrom.has_value())
                    log.gap (*stamp.gapFrom, stamp.startMs, "feed stalled");
                start = stamp.startMs;
            }
            log.add (start, tenths[i]);
            lastEnd = start + tenthMs;
            ++stamped;
        }
        chores();
    }

    /** Once a second of the wall clock, however fast the audio comes: flushes, and reopens the
        files after a SIGHUP. */
    void chores()
    {
        if (interruption::takeHangUp())
            log.reopen();
        const auto now = std::chrono::steady_clock::now();
        if (now - lastFlush < std::chrono::seconds (1))
            return;
        lastFlush = now;
        if (const auto problem = log.flush(); problem.isNotEmpty())
            tell (problem);
    }

    int end (const juce::String& reason)
    {
        if (const auto problem = log.finish (reason); problem.isNotEmpty())
            return fail (problem);
        return interruption::requested() ? interruption::exitStatus() : 0;
    }

private:
    juce::int64 nextAudioStart() const { return *audioClockStart + stamped * tenthMs; }

    FeedLog log;
    std::unique_ptr<FeedMeter> meter;
    std::vector<Tenth> tenths;
    const std::optional<juce::int64> audioClockStart; // a replay: stamped by the audio's clock from then
    LiveClock clock;                                  // otherwise by the wall clock's
    juce::int64 stamped = 0;
    std::optional<juce::int64> lastEnd;
    std::chrono::steady_clock::time_point lastFlush = std::chrono::steady_clock::now();
};

const char* stopReason()
{
    return interruption::requested() ? "stopped" : "stream ended";
}

/** A recording replayed as the feed it was: as fast as it can be measured. */
int replay (const juce::File& file, Logger& logger)
{
    SourceAudio source;
    if (const auto problem = source.open (file); problem.isNotEmpty())
        return fail (problem);
    if (const auto problem = logger.begin (source.getNumChannels(), source.getSampleRate(), file.getFileName()); problem.isNotEmpty())
        return fail (problem);
    constexpr int blockLength = 48000;
    juce::AudioBuffer<float> block (source.getNumChannels(), blockLength);
    for (juce::int64 position = 0; position < source.getLengthInSamples() && ! interruption::requested(); position += blockLength)
    {
        const auto n = static_cast<int> (juce::jmin<juce::int64> (blockLength, source.getLengthInSamples() - position));
        if (! source.read (block, position, n))
        {
            tell (source.getReadProblem());
            break;
        }
        logger.add (block.getArrayOfReadPointers(), n);
    }
    return logger.end (stopReason());
}

/** A WAV stream as it comes, until it ends. */
int stream (int descriptor, const juce::String& name, Logger& logger)
{
    WavStream input (descriptor);
    juce::AudioBuffer<float> block (Tenth::maxChannels, 4800);
    bool started = false;
    while (! interruption::requested())
    {
        int frames = 0;
        const auto event = input.next (block, frames);
        if (event == WavStream::Event::format)
        {
            const auto& format = input.format();
            if (const auto problem = logger.begin (format.channels, format.sampleRate, name); problem.isNotEmpty())
            {
                if (! started)
                    return fail (problem);
                tell (problem);
                return logger.end ("stream unreadable");
            }
            started = true;
        }
        else if (event == WavStream::Event::audio)
        {
            if (frames > 0)
                logger.add (block.getArrayOfReadPointers(), frames);
            else
                logger.chores();
        }
        else if (event == WavStream::Event::failed)
        {
            if (! started)
                return fail (name + ": " + input.problem());
            tell (name + ": " + input.problem());
            return logger.end ("stream unreadable");
        }
        else
            break;
    }
    if (! started)
        return interruption::requested() ? interruption::exitStatus() : fail (name + ": the stream ended before its header");
    return logger.end (stopReason());
}
} // namespace

int main (int argc, char** argv)
{
    interruption::install();
    interruption::reopenOnHangUp();
    CLI::App app { "kiv_log: a loudness log of one feed, a folder of rows per local day (TZ)." };
    Options options;
    app.add_option ("input", options.input, "What to log: - for a WAV, RF64 or Wave64 stream on standard input, a named pipe for one, or a recording (WAV, FLAC, ...) "
                                            "replayed with --start")
        ->required();
    app.add_option ("--start", options.start, "When the input's first sample was played, ISO 8601 (2026-12-14T06:00:00+01:00); rows are stamped by the audio's own clock "
                                              "from it. Without it a stream is live, stamped by the wall clock");
    app.add_option ("--out", options.out, "The log's folder, a folder per local day in it (default: log)");
    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        return app.exit (e) == 0 ? 0 : exitUsage;
    }

    std::optional<juce::int64> startMs;
    if (! options.start.empty())
    {
        startMs = feedtime::parseIso (juce::String (options.start));
        if (! startMs.has_value())
            return fail ("--start takes an ISO 8601 time that exists, such as 2026-12-14T06:00:00 or 2026-12-14T06:00:00+01:00; not \""
                             + juce::String (options.start) + "\"",
                         exitUsage);
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto outFolder = cwd.getChildFile (juce::String (options.out));
    if (! outFolder.isDirectory() && ! outFolder.createDirectory())
        return fail ("cannot create " + outFolder.getFullPathName());

    Logger logger (outFolder, startMs);
    if (options.input == "-")
        return stream (STDIN_FILENO, "standard input", logger);

    const auto file = cwd.getChildFile (juce::String (options.input));
    struct stat status
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return fail (file.getFullPathName() + ": no such file");
    if (S_ISREG (status.st_mode))
    {
        if (! startMs.has_value())
            return fail (file.getFileName() + " is a recording: give --start, the time its first sample was played", exitUsage);
        return replay (file, logger);
    }
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return fail ("cannot open " + file.getFullPathName());
    const auto status2 = stream (descriptor, file.getFileName(), logger);
    ::close (descriptor);
    return status2;
}
