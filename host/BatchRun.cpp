#include "BatchRun.h"

#include "RenderReport.h"

#include <iostream>
#include <memory>
#include <thread>

namespace
{
struct Job
{
    juce::File file;
    juce::File folder;
    std::unique_ptr<juce::ChildProcess> process;
    juce::String json;  // the run's one line of JSON
    juce::var figures;  // the same, parsed
    juce::String error; // why it failed, when it did
};

/** What a finished run printed: its JSON line, or its last line as the reason it failed. */
void collect (Job& job)
{
    const auto output = job.process->readAllProcessOutput();
    job.process->waitForProcessToFinish (-1);
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("{"))
            job.json = line;
    job.figures = juce::JSON::parse (job.json);
    if (job.json.isEmpty())
        job.error = juce::StringArray::fromLines (output.trim()).strings.getLast().fromFirstOccurrenceOf ("kiv_render: ", false, false);
    job.process.reset();
}

juce::String tableRow (const Job& job)
{
    const auto name = job.file.getFileName().substring (0, 32).paddedRight (' ', 34);
    if (job.json.isEmpty())
        return name + "error: " + (job.error.isEmpty() ? juce::String ("the analysis stopped") : job.error);

    const auto& figures = job.figures;
    const auto& standard = figures["standard"];
    const auto level = [] (const juce::var& value, int width) {
        const double v = value;
        return (v <= renderreport::jsonSilenceLevel ? juce::String ("-inf") : juce::String (v, 1)).paddedLeft (' ', width);
    };
    auto row = name + level (standard["integrated_lufs"], 10) + level (standard["loudness_range_lu"], 7)
               + level (standard["true_peak_dbtp"], 10) + level (standard["max_momentary_lufs"], 9)
               + level (standard["max_short_term_lufs"], 9) + "  " + (static_cast<bool> (figures["bit_identical"]) ? "identical" : "CHANGED  ");
    if (figures.hasProperty ("target"))
        row << "  " << (static_cast<bool> (figures["target"]["passes"]) ? "pass" : "FAIL");
    return row;
}
} // namespace

juce::String BatchRun::collectFiles (const std::vector<juce::File>& inputs, juce::Array<juce::File>& files)
{
    for (const auto& input : inputs)
    {
        if (! input.isDirectory())
        {
            files.add (input); // a missing or unreadable one fails in its own row
            continue;
        }
        auto inFolder = input.findChildFiles (juce::File::findFiles, false);
        inFolder.removeIf ([] (const juce::File& f) { return f.isHidden() || f.getFileName().startsWithChar ('.'); });
        inFolder.sort();
        files.addArray (inFolder);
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
    if (const auto problem = collectFiles (options.inputs, files); problem.isNotEmpty())
    {
        std::cerr << "kiv_render: " << problem << "\n";
        return RenderOptions::exitError;
    }
    const auto names = folderNames (files);
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    std::vector<Job> jobs (static_cast<size_t> (files.size()));
    for (int i = 0; i < files.size(); ++i)
        jobs[static_cast<size_t> (i)].file = files[i], jobs[static_cast<size_t> (i)].folder = options.outputFolder.getChildFile (names[i]);

    // Start a run whenever fewer than options.jobs are under way; collect each as it ends.
    constexpr int pollMs = 5;
    size_t next = 0;
    int running = 0;
    while (next < jobs.size() || running > 0)
    {
        while (next < jobs.size() && running < options.jobs)
        {
            auto& job = jobs[next++];
            juce::StringArray command { self, job.file.getFullPathName(), "--out", job.folder.getFullPathName(), "--json" };
            command.addArray (options.forwarded);
            job.process = std::make_unique<juce::ChildProcess>();
            if (job.process->start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
                ++running;
            else
            {
                job.process.reset();
                job.error = "cannot start " + self;
            }
        }
        for (auto& job : jobs)
            if (job.process != nullptr && ! job.process->isRunning())
            {
                collect (job);
                --running;
            }
        std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));
    }

    bool anyError = false, anyMissed = false;
    if (! options.json)
        std::cout << juce::String ("file").paddedRight (' ', 34) << "  int LUFS  LRA LU  TP dBTP   max M   max S  pass-through"
                  << (options.target.has_value() ? "  target" : "") << "\n";
    // The outcome of each run is read from its figures rather than its exit status, which
    // the framework's child process can report as 0 once it has seen the process end.
    for (const auto& job : jobs)
    {
        anyError |= job.json.isEmpty() || ! static_cast<bool> (job.figures["bit_identical"]);
        anyMissed |= job.figures.hasProperty ("target") && ! static_cast<bool> (job.figures["target"]["passes"]);
        if (! options.json)
            std::cout << tableRow (job) << "\n";
        else if (job.json.isNotEmpty())
            std::cout << job.json << "\n";
        else
        {
            auto failure = juce::var (new juce::DynamicObject());
            failure.getDynamicObject()->setProperty ("file", job.file.getFullPathName());
            failure.getDynamicObject()->setProperty ("error", job.error);
            std::cout << juce::JSON::toString (failure, true) << "\n";
        }
    }
    if (! options.json)
        std::cout << "wrote:          one folder per file under " << options.outputFolder.getFullPathName() << "\n";
    return anyError ? RenderOptions::exitError : anyMissed ? RenderOptions::exitTargetMissed
                                                           : RenderOptions::exitPass;
}
