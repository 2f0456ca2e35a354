#include "BatchRun.h"

#include "process/ChildRun.h"
#include "process/Interruption.h"
#include "reporting/DurableFile.h"
#include "reporting/HtmlReport.h"
#include "reporting/OutputFolder.h"
#include "reporting/ReportFormatting.h"
#include "reporting/RunJson.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct Job
{
    juce::File file;
    juce::String folderName;
    double audioSeconds = 0.0; // from the header, else estimated from the size
    bool lengthFromHeader = false;
    double limitSeconds = 0.0;
    std::unique_ptr<ChildRun> child;
    bool overLimit = false;
    bool done = false;
    int status = -1;                  // the run's exit status; -1: none
    juce::String json;                // the run's one line of JSON
    std::optional<RunRecord> figures; // the same, read back; none when it failed
    juce::String error;               // why it failed, when it did
    juce::String notice;              // what a run that gave its figures also wrote on stderr
};

/** What stat() says of the path, following links; false when it cannot be read. */
bool statOf (const juce::File& file, struct stat& info)
{
    return stat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

/** A named pipe, socket or device: reading one can wait forever. */
bool isSpecialFile (const juce::File& file)
{
    struct stat info
    {
    };
    return statOf (file, info) && ! S_ISREG (info.st_mode) && ! S_ISDIR (info.st_mode);
}

/** Standard error sent to /dev/null while it lives. The MPEG decoder behind libsndfile prints
    notes on a damaged file as soon as it is opened; they belong to that file's own run, not
    in the middle of the batch's lines. */
class QuietStandardError
{
public:
    QuietStandardError()
    {
        std::cerr.flush();
        if (saved >= 0 && nowhere >= 0)
            dup2 (nowhere, STDERR_FILENO);
    }
    ~QuietStandardError()
    {
        if (saved >= 0 && nowhere >= 0)
            dup2 (saved, STDERR_FILENO);
        for (const int fd : { saved, nowhere })
            if (fd >= 0)
                close (fd);
    }

private:
    const int saved = fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int nowhere = open ("/dev/null", O_WRONLY | O_CLOEXEC);

    JUCE_DECLARE_NON_COPYABLE (QuietStandardError)
};

/** Sets the job's length in seconds of audio from the file's header: libsndfile reads only
    the header to open it, and only regular files come here, which cannot block as a pipe
    can. A header it cannot read (or a file that is no audio, which fails in its own run)
    leaves the length estimated from the size at 6 kbit/s, below any delivery's data rate,
    so that the estimate errs long and a slow run is not cut short. */
void measureLength (Job& job)
{
    constexpr double lowestBytesPerSecond = 6000.0 / 8.0;
    job.audioSeconds = static_cast<double> (job.file.getSize()) / lowestBytesPerSecond;
    job.lengthFromHeader = false;

    SF_INFO info {};
    SNDFILE* sound = nullptr;
    {
        const QuietStandardError quiet;
        sound = sf_open (job.file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    }
    if (sound == nullptr)
        return;
    // An unknown length (a stream's header written before its end) shows as a huge count.
    constexpr sf_count_t unknownLength = SF_COUNT_MAX;
    if (info.samplerate > 0 && info.frames > 0 && info.frames < unknownLength)
    {
        job.audioSeconds = static_cast<double> (info.frames) / info.samplerate;
        job.lengthFromHeader = true;
    }
    sf_close (sound);
}

/** KIV_RENDER_TIME_LIMIT_SCALE when it holds a number above 0, else 1. Only the tests set it,
    to reach a time limit in seconds rather than minutes. */
double timeLimitScale()
{
    const auto* text = std::getenv ("KIV_RENDER_TIME_LIMIT_SCALE");
    const double scale = text == nullptr ? 0.0 : juce::String (text).getDoubleValue();
    return scale > 0.0 ? scale : 1.0;
}

/** How long a run may take before it counts as hung:
        60 s + 1 s per second of audio + 1 s per picture (--frames, --at and the one at the end)
    A run on one core takes about 1/200 s per second of audio and 0.02 s per picture, so this
    leaves ample room for a loaded machine, more jobs than cores, small blocks and a slow
    disk, and the minute covers starting and writing the table and the plot. */
double timeLimitSeconds (double audioSeconds, const RenderOptions& options)
{
    constexpr double startAndWriteSeconds = 60.0;
    constexpr double secondsPerAudioSecond = 1.0;
    constexpr double secondsPerPicture = 1.0;
    const double pictures = options.frameRate * audioSeconds + static_cast<double> (options.pictureTimes.size()) + (options.pictureAtEnd ? 1.0 : 0.0);
    return timeLimitScale() * (startAndWriteSeconds + secondsPerAudioSecond * audioSeconds + secondsPerPicture * pictures);
}

/** The path of the binary that is running, as the kernel knows it: a name looked up in the
    working folder or PATH could be another program. Empty when /proc cannot tell. */
juce::String runningProgram()
{
    char path[PATH_MAX] = {};
    const auto length = readlink ("/proc/self/exe", path, sizeof (path) - 1);
    return length > 0 ? juce::String::fromUTF8 (path, static_cast<int> (length)) : juce::String();
}

std::vector<Job> planJobs (const juce::Array<juce::File>& files, const RenderOptions& options)
{
    const auto names = BatchRun::folderNames (files);
    std::vector<Job> jobs (static_cast<size_t> (files.size()));
    for (int i = 0; i < files.size(); ++i)
    {
        auto& job = jobs[static_cast<size_t> (i)];
        job.file = files[i];
        job.folderName = names[i];
        // Named on the command line: a pipe would keep its run waiting with no length to
        // limit it by. A stream runs on its own, as "-".
        if (isSpecialFile (job.file))
        {
            job.error = "not a regular file; a batch reads regular files only (a stream runs on its own, as -)";
            job.done = true;
            continue;
        }
        if (job.file.existsAsFile())
            measureLength (job);
        job.limitSeconds = timeLimitSeconds (job.audioSeconds, options);
    }
    return jobs;
}

/** Runs the very binary that is running: /proc/self/exe in the child is the child's own
    image, which fork copied from this one, even when the file has been replaced since. Each
    run measures on one thread (--jobs 1): the batch keeps the cores busy with whole runs,
    which share nothing and so waste nothing on handing samples between threads. */
void startJob (Job& job, const RenderOptions& options, const juce::String& self)
{
    juce::StringArray arguments { self, job.file.getFullPathName(), "--out", options.outputFolder.getChildFile (job.folderName).getFullPathName(), "--json", "--jobs", "1" };
    arguments.addArray (options.forwarded);
    job.child = std::make_unique<ChildRun>();
    if (const auto problem = job.child->start ("/proc/self/exe", arguments); problem.isNotEmpty())
    {
        job.error = problem;
        job.child.reset();
        job.done = true;
    }
}

juce::String seconds (double value) { return juce::String (value, value < 10.0 ? 1 : 0); }

/** Why the run gave no figures, from how it ended and what it wrote last. */
juce::String failureReason (const Job& job)
{
    const auto& child = *job.child;
    const auto said = child.lastErrorLine().fromFirstOccurrenceOf ("kiv_render: ", false, false);
    const auto lastWords = said.isEmpty() ? child.lastErrorLine() : said;
    if (job.overLimit)
        return "took longer than " + seconds (job.limitSeconds) + " s for its " + (job.lengthFromHeader ? "" : "estimated ") + seconds (job.audioSeconds)
               + " s of audio: stopped";
    if (child.wasStatusLost())
        return "ended, but something else collected its exit status, so how it ended is unknown"
               + (lastWords.isEmpty() ? juce::String() : "; it said last: " + lastWords);
    if (child.endingSignal() != 0)
        return "stopped by signal " + juce::String (child.endingSignal()) + " (" + juce::String (strsignal (child.endingSignal())) + ")"
               + (lastWords.isEmpty() ? juce::String() : "; it said last: " + lastWords);
    if (lastWords.isNotEmpty())
        return lastWords;
    return "ended with status " + juce::String (child.exitStatus()) + " and no figures";
}

/** Takes the outcome of a run that has ended. The figures count only with an exit status that
    agrees with them: 0 or 3, or 1 for audio that changed. */
void settle (Job& job)
{
    auto& child = *job.child;
    job.status = child.exitStatus();
    job.json = child.jsonLine();
    juce::String unreadable;
    if (job.json.isNotEmpty())
        job.figures = renderreport::readRunJson (job.json.toStdString(), unreadable);
    const bool changed = job.figures.has_value() && ! job.figures->bitIdentical;
    const bool agrees = job.status == RenderOptions::exitPass || job.status == RenderOptions::exitTargetMissed || (job.status == RenderOptions::exitError && changed);
    if (job.overLimit || ! job.figures.has_value() || ! agrees)
    {
        job.error = failureReason (job);
        if (unreadable.isNotEmpty() && ! job.overLimit)
            job.error << " (it printed " << unreadable << ")";
        job.json.clear();
        job.figures.reset();
    }
    else if (child.lastErrorLine().isNotEmpty() && child.lastErrorLine() != juce::SystemStats::getJUCEVersion())
        job.notice = juce::String (child.errorLineCount()) + " line(s) on stderr while it ran; the last: " + child.lastErrorLine();
    job.child.reset();
    job.done = true;
}

/** "3 of 10 files done, about 1:20 left" on stderr, rewritten in place, for a person who
    watches the batch on a terminal. The estimate weighs the files by their length in audio. */
class Progress
{
public:
    explicit Progress (const std::vector<Job>& jobs)
    {
        for (const auto& job : jobs)
            totalSeconds += job.audioSeconds;
    }

    void show (const std::vector<Job>& jobs)
    {
        constexpr double intervalMs = 250.0; // often enough to look alive, rarely enough to read
        if (juce::Time::getMillisecondCounterHiRes() - lastMs < intervalMs)
            return;
        lastMs = juce::Time::getMillisecondCounterHiRes();
        int done = 0;
        double doneSeconds = 0.0;
        for (const auto& job : jobs)
            if (job.done)
                ++done, doneSeconds += job.audioSeconds;
        const double elapsed = (lastMs - startMs) / 1000.0;
        juce::String line;
        line << done << " of " << static_cast<int> (jobs.size()) << " files done, " << clock (elapsed);
        if (doneSeconds > 0.0 && doneSeconds < totalSeconds)
            line << ", about " << clock (elapsed * (totalSeconds - doneSeconds) / doneSeconds) << " left";
        std::cerr << "\r" << line << std::string (static_cast<size_t> (juce::jmax (0, shown - line.length())), ' ') << std::flush;
        shown = line.length();
    }

    void clear() const { std::cerr << "\r" << std::string (static_cast<size_t> (shown), ' ') << "\r" << std::flush; }

private:
    // The plot's time labels: m:ss, h:mm:ss past an hour.
    static juce::String clock (double s) { return renderreport::timeLabel (s, juce::jmax (s, 60.0)); }

    double totalSeconds = 0.0;
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    double lastMs = 0.0;
    int shown = 0;
};

/** Sleeps until a running child writes or ends, or the interval passes (a signal cuts it
    short), so that limits and interruptions are seen within it. */
void waitForChildren (const std::vector<Job>& jobs)
{
    constexpr int pollMs = 100;
    std::vector<pollfd> entries;
    for (const auto& job : jobs)
        if (job.child != nullptr)
            job.child->addPollEntries (entries);
    poll (entries.data(), entries.size(), pollMs);
}

/** Runs the jobs, options.jobs at once, until all have ended or, after an interruption, until
    every run under way has ended with it. */
void runJobs (std::vector<Job>& jobs, const RenderOptions& options, const juce::String& self)
{
    std::unique_ptr<Progress> progress;
    if (isatty (STDERR_FILENO) != 0)
        progress = std::make_unique<Progress> (jobs);
    size_t next = 0;
    bool passedOn = false;
    for (;;)
    {
        int running = 0;
        for (auto& job : jobs)
            if (job.child != nullptr)
            {
                if (! job.child->update())
                    settle (job);
                else
                    ++running;
            }

        if (interruption::requested() && ! passedOn)
        {
            for (auto& job : jobs)
                if (job.child != nullptr)
                    job.child->stop (interruption::signalNumber());
            passedOn = true;
        }
        for (; ! interruption::requested() && next < jobs.size() && running < options.jobs; ++next)
            if (! jobs[next].done)
            {
                startJob (jobs[next], options, self);
                running += jobs[next].child != nullptr ? 1 : 0;
            }
        for (auto& job : jobs)
            if (job.child != nullptr && ! job.overLimit && job.child->secondsRunning() > job.limitSeconds)
            {
                job.overLimit = true;
                job.child->stop (SIGTERM);
            }

        if (progress != nullptr)
            progress->show (jobs);
        if (running == 0 && (next == jobs.size() || interruption::requested()))
            break;
        waitForChildren (jobs);
    }
    if (progress != nullptr)
        progress->clear();
}

/** The file's name, and its folder where that is not named after it (a second file of the
    same name, or a name with leading dots), so that every row says where its files are. */
juce::String rowName (const Job& job)
{
    const auto name = job.file.getFileName();
    return renderreport::printable (job.folderName == job.file.getFileNameWithoutExtension() ? name : name + " (" + job.folderName + "/)");
}

juce::String tableRow (const Job& job, int nameWidth)
{
    const auto name = rowName (job).paddedRight (' ', nameWidth);
    if (! job.figures.has_value())
        return name + "error: " + renderreport::printable (job.error);

    const auto& figures = *job.figures;
    const auto& standard = figures.standard;
    const auto level = [] (double value, int width) { return (std::isfinite (value) ? juce::String (value, 1) : juce::String ("-inf")).paddedLeft (' ', width); };
    auto row = name + level (standard.integratedLufs, 10) + level (standard.loudnessRangeLu, 7) + level (standard.truePeakDbtp, 10)
               + level (standard.maxMomentaryLufs, 9) + level (standard.maxShortTermLufs, 9) + "  " + (figures.bitIdentical ? "identical" : "CHANGED  ");
    if (figures.target.has_value())
        row << "  " << (figures.target->verdict.passes() ? "pass" : "FAIL");
    return row;
}

/** How many runs committed their folder: every one that gave its figures. */
size_t foldersWritten (const std::vector<Job>& jobs)
{
    return static_cast<size_t> (std::count_if (jobs.begin(), jobs.end(), [] (const Job& job) { return job.figures.has_value(); }));
}

void printTable (const std::vector<Job>& jobs, const RenderOptions& options, bool indexWritten)
{
    // As wide as the longest name, so that no two rows look alike.
    constexpr int narrowestNameColumn = 34;
    constexpr int columnGap = 2;
    int nameWidth = narrowestNameColumn;
    for (const auto& job : jobs)
        nameWidth = juce::jmax (nameWidth, rowName (job).length() + columnGap);
    std::cout << juce::String ("file").paddedRight (' ', nameWidth) << "  int LUFS  LRA LU  TP dBTP   max M   max S  pass-through"
              << (options.target.has_value() ? "  target" : "") << "\n";
    for (const auto& job : jobs)
        std::cout << tableRow (job, nameWidth) << "\n";
    // Only what is on the disk: a run that failed left its folder as it was.
    const auto folders = foldersWritten (jobs);
    if (folders == jobs.size())
        std::cout << "wrote:          one folder per file under " << options.outputFolder.getFullPathName() << "\n";
    else if (folders > 0)
        std::cout << "wrote:          one folder per file under " << options.outputFolder.getFullPathName() << ", for the " << static_cast<int> (folders) << " of "
                  << static_cast<int> (jobs.size()) << " files measured\n";
    if (indexWritten)
        std::cout << "wrote:          " << options.outputFolder.getChildFile ("index.html").getFullPathName() << "\n";
}

void printJsonLines (const std::vector<Job>& jobs)
{
    for (const auto& job : jobs)
    {
        if (job.figures.has_value())
            std::cout << job.json << "\n";
        else
            std::cout << renderreport::failedRunJson (job.file.getFullPathName(), job.error) << "\n";
    }
}

/** index.html in the batch's folder: a row per file, linked to its report. Written whole under
    a temporary name, flushed and renamed into place, which replaces a link of that name
    instead of writing through it. */
bool writeIndex (const std::vector<Job>& jobs, const RenderOptions& options)
{
    std::vector<htmlreport::IndexRow> rows;
    for (const auto& job : jobs)
        rows.push_back ({ job.file.getFullPathName(), job.folderName, job.figures, job.error });
    const auto page = htmlreport::indexPage (rows, options.target.has_value() ? options.target->describe() : juce::String());
    const auto text = page.toStdString();
    const auto problem = durablefile::replace (options.outputFolder.getChildFile ("index.html"), text.data(), text.size());
    if (problem.isEmpty())
        return true;
    std::cerr << "kiv_render: " << problem << "\n";
    return false;
}

int exitStatus (const std::vector<Job>& jobs)
{
    bool anyError = false, anyMissed = false;
    for (const auto& job : jobs)
    {
        anyError |= ! job.figures.has_value() || job.status == RenderOptions::exitError || ! job.figures->bitIdentical;
        anyMissed |= job.status == RenderOptions::exitTargetMissed || (job.figures.has_value() && job.figures->target.has_value() && ! job.figures->target->verdict.passes());
    }
    return anyError ? RenderOptions::exitError : anyMissed ? RenderOptions::exitTargetMissed
                                                           : RenderOptions::exitPass;
}
} // namespace

juce::String BatchRun::collectFiles (const std::vector<juce::File>& inputs, juce::Array<juce::File>& files, juce::StringArray& skipped)
{
    for (const auto& input : inputs)
    {
        if (! input.isDirectory())
        {
            files.add (input); // a missing or unreadable one fails in its own row
            continue;
        }
        auto inFolder = input.findChildFiles (juce::File::findFilesAndDirectories, false);
        inFolder.removeIf ([] (const juce::File& f) { return f.isHidden() || f.getFileName().startsWithChar ('.'); });
        inFolder.sort();
        for (const auto& entry : inFolder)
        {
            if (entry.isDirectory())
                skipped.add ("skipped folder " + entry.getFullPathName() + " (batches do not descend into folders)");
            else if (isSpecialFile (entry))
                skipped.add ("skipped " + entry.getFullPathName() + " (not a regular file: a pipe or a device could keep its run waiting forever)");
            else
                files.add (entry); // a link that leads nowhere fails in its own row
        }
    }
    return files.isEmpty() ? juce::String ("the folders given hold no files to analyse") : juce::String();
}

juce::StringArray BatchRun::folderNames (const juce::Array<juce::File>& files)
{
    juce::StringArray names;
    for (const auto& file : files)
    {
        // No leading dot: the folder would be hidden.
        const auto stem = file.getFileNameWithoutExtension().trimCharactersAtStart (".");
        const auto base = stem.isEmpty() ? juce::String ("audio") : stem;
        auto name = base;
        for (int n = 2; names.contains (name); ++n)
            name = base + "-" + juce::String (n);
        names.add (name);
    }
    return names;
}

int BatchRun::run (const RenderOptions& options)
{
    juce::Array<juce::File> files;
    juce::StringArray skipped;
    const auto problem = collectFiles (options.inputs, files, skipped);
    for (const auto& line : skipped)
        std::cerr << "kiv_render: " << line << "\n";
    if (problem.isNotEmpty())
    {
        std::cerr << "kiv_render: " << problem << "\n";
        return RenderOptions::exitError;
    }
    const auto self = runningProgram();
    if (self.isEmpty())
    {
        std::cerr << "kiv_render: cannot tell which program is running (/proc/self/exe cannot be read), so a batch cannot start its runs\n";
        return RenderOptions::exitError;
    }

    // A folder that cannot be written fails now, not after every file has been measured.
    OutputFolder top (options.outputFolder);
    if (const auto unwritable = top.prepare(); unwritable.isNotEmpty())
    {
        std::cerr << "kiv_render: " << unwritable << "\n";
        return RenderOptions::exitError;
    }

    auto jobs = planJobs (files, options);
    runJobs (jobs, options, self);
    if (interruption::requested())
    {
        std::cerr << "kiv_render: interrupted\n";
        return interruption::exitStatus();
    }

    const bool indexWritten = ! options.html || writeIndex (jobs, options);
    if (options.json)
        printJsonLines (jobs);
    else
        printTable (jobs, options, options.html && indexWritten);
    for (const auto& job : jobs)
        if (job.notice.isNotEmpty())
            std::cerr << "kiv_render: note: " << job.file.getFullPathName() << ": " << job.notice << "\n";
    return indexWritten ? exitStatus (jobs) : RenderOptions::exitError;
}
