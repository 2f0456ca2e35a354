#include "RenderOptions.h"

#include "input/DemoSignal.h"
#include "plugin/PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
/** A whole decimal number, nothing else: "512" parses, "512x", "" and "5.5" do not. */
bool parseInteger (const juce::String& text, long long& value)
{
    if (text.isEmpty() || text.length() > 12 || ! text.containsOnly ("0123456789"))
        return false;
    value = text.getLargeIntValue();
    return true;
}

/** A finite decimal number such as "3.5" or "12". */
bool parseNumber (const juce::String& text, double& value)
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.'))
        return false;
    value = text.getDoubleValue();
    return std::isfinite (value);
}

/** The same with an optional minus sign, such as "-60". */
bool parseSignedNumber (const juce::String& text, double& value)
{
    const bool negative = text.startsWithChar ('-');
    if (! parseNumber (negative ? text.substring (1) : text, value))
        return false;
    value = negative ? -value : value;
    return true;
}

/** "2.5, 4.5, 6.5 and 8.5": the demo's picture times as the help names them. */
juce::String demoPictureTimes()
{
    juce::StringArray times;
    for (const double t : demosignal::pictureTimes)
        times.add (juce::String (t));
    const auto last = times[times.size() - 1];
    times.remove (times.size() - 1);
    return times.joinIntoString (", ") + " and " + last;
}
} // namespace

juce::String RenderOptions::parse (const juce::StringArray& args, const juce::File& cwd)
{
    outputFolder = cwd.getChildFile ("out");

    const auto addInput = [&] (const juce::String& arg) {
        if (arg == "-")
            standardInput = true;
        else
            inputs.push_back (cwd.getChildFile (arg));
    };
    bool optionsEnded = false; // by "--": a file may then be named like an option
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (optionsEnded)
        {
            addInput (arg);
            continue;
        }
        const auto needsValue = [&] {
            return arg == "--out" || arg == "--block" || arg == "--at" || arg == "--frames" || arg == "--target" || arg == "--jobs"
                   || arg == "--silence-threshold" || arg == "--min-silence";
        };
        if (needsValue() && i + 1 >= args.size())
            return arg + " needs a value";
        // "--out --json" forgot the folder; a folder named like an option is ./--json.
        if (needsValue() && args[i + 1].startsWith ("--"))
            return arg + " needs a value, not the option " + args[i + 1] + " (a name that starts with -- goes as ./" + args[i + 1] + ")";

        // What a file of a batch runs with: every option but the inputs, the folder, the
        // number of jobs and --json, which the batch itself sets or uses.
        if (needsValue() && arg != "--out" && arg != "--jobs")
            forwarded.addArray ({ arg, args[i + 1] });
        else if (arg.startsWith ("--no-") || arg == "--dual-mono")
            forwarded.add (arg);

        if (arg == "--help" || arg == "-h")
            help = true;
        else if (arg == "--out")
        {
            // An empty name would be the working folder itself.
            if (args[++i].isEmpty())
                return "--out takes a folder, not an empty name";
            outputFolder = cwd.getChildFile (args[i]);
        }
        else if (arg == "--block")
        {
            long long value = 0;
            if (! parseInteger (args[++i], value) || value < 1 || value > maxBlockSize)
                return "--block takes a whole number of samples from 1 to " + juce::String (maxBlockSize) + ", not \"" + args[i] + "\"";
            blockSize = static_cast<int> (value);
        }
        else if (arg == "--at")
        {
            double value = 0.0;
            if (! parseNumber (args[++i], value))
                return "--at takes a time in seconds from 0, such as 3.5, not \"" + args[i] + "\"";
            pictureTimes.push_back (value);
        }
        else if (arg == "--frames")
        {
            double value = 0.0;
            if (! parseNumber (args[++i], value) || value <= 0.0 || value > maxFrameRate)
                return "--frames takes a frame rate above 0 and up to " + juce::String (maxFrameRate, 0) + " per second, not \"" + args[i] + "\"";
            frameRate = value;
        }
        else if (arg == "--target")
        {
            target = DeliveryTarget::parse (args[++i]);
            if (! target.has_value())
            {
                if (! args[i].endsWithIgnoreCase (".json"))
                    return "--target takes a preset (see --help), LUFS,TOLERANCE,DBTP such as -18,1,-1, or a target file ending in .json, not \"" + args[i] + "\"";
                // A file: by its full path, so that a batch's runs read the same one.
                const auto file = cwd.getChildFile (args[i]);
                juce::String problem;
                target = DeliveryTarget::load (file, problem);
                if (! target.has_value())
                    return "--target " + file.getFullPathName() + ": " + problem;
                forwarded.set (forwarded.size() - 1, file.getFullPathName());
            }
        }
        else if (arg == "--silence-threshold")
        {
            double value = 0.0;
            constexpr double quietest = -150.0; // below a 24-bit file's smallest step, -144 dBFS
            if (! parseSignedNumber (args[++i], value) || value < quietest || value > 0.0)
                return "--silence-threshold takes a level in dBFS from " + juce::String (quietest, 0) + " to 0, such as -60, not \"" + args[i] + "\"";
            eventLimits.silenceThresholdDbfs = value;
        }
        else if (arg == "--min-silence")
        {
            double value = 0.0;
            if (! parseNumber (args[++i], value) || value <= 0.0)
                return "--min-silence takes a length in seconds above 0, such as 0.5, not \"" + args[i] + "\"";
            eventLimits.minSilenceSeconds = value;
        }
        else if (arg == "--jobs")
        {
            long long value = 0;
            constexpr int maxJobs = 256;
            if (! parseInteger (args[++i], value) || value < 1 || value > maxJobs)
                return "--jobs takes a whole number from 1 to " + juce::String (maxJobs) + ", not \"" + args[i] + "\"";
            jobs = static_cast<int> (value);
        }
        else if (arg == "--json")
            json = true;
        else if (arg == "--no-picture")
            pictureAtEnd = false;
        else if (arg == "--no-csv")
            csv = false;
        else if (arg == "--no-plot")
            plot = false;
        else if (arg == "--no-html")
            html = false;
        else if (arg == "--dual-mono")
            dualMono = true;
        else if (arg == "--")
            optionsEnded = true;
        else if (arg.startsWith ("-") && arg != "-")
            return "unknown option " + arg + " (see --help; a file whose name starts with - goes after --, as in kiv_render -- " + arg + ")";
        else
            addInput (arg);
    }

    if (standardInput && ! inputs.empty())
        return "standard input is one input on its own, not one of several";
    if (inputs.size() == 1)
        input = inputs.front();
    if (jobs == 0)
        jobs = juce::SystemStats::getNumCpus();
    // A platform that plays mono on both speakers measures it so; --dual-mono asks for it
    // with any target.
    if (target.has_value())
    {
        dualMono = dualMono || target->dualMono;
        target->applyTo (eventLimits);
    }

    std::sort (pictureTimes.begin(), pictureTimes.end());
    pictureTimes.erase (std::unique (pictureTimes.begin(), pictureTimes.end()), pictureTimes.end());
    return {};
}

juce::String RenderOptions::helpText()
{
    return juce::String (R"(kiv_render: runs audio through the KIV ZURUR analyser offline, hosted as a DAW hosts it,
and writes what its window shows: pictures of the editor, a table of its readings and a plot.
It also measures the programme by ITU-R BS.1770-4 and EBU R128 and can check it for delivery.

usage: kiv_render [options] [audio-file...]

  audio-file      mono or stereo, at 8 kHz or more, recognised by its content: WAV (also
                  RF64, W64 and WAVs written to a pipe), AIFF, AIFF-C, FLAC, Ogg Vorbis, Opus
                  or MP3; - reads standard input. Without one, a built-in )"
                         + juce::String (juce::roundToInt (demosignal::lengthSeconds)) + R"( s demo runs and
                  pictures are also taken at )"
                         + demoPictureTimes() + R"( s. Several files, or a
                  folder (its files), run each into its own folder under --out, several at
                  once, with a table of all at the end; one that fails is reported in its row.
                    kiv_render mix.wav
                    ffmpeg -i master.mov -f wav - | kiv_render -
                    kiv_render masters/ --target ebu-r128 --out reports
  --jobs N        files analysed at once in a batch (default: one per core); one file is
                  measured on threads of its own unless N is 1
                    kiv_render masters/*.wav --jobs 2
  --out DIR       folder for everything written (default: out, made if missing)
                    kiv_render mix.wav --out reports/mix
  --block N       samples per processing block, 1 to 65536 (default )"
                         + juce::String (RenderSession::defaultBlockSize) + R"(; the last may be shorter)
                    kiv_render mix.wav --block 64
  --at SECONDS    also write the editor as shown at that audio time, as editor-at-<t>s.png;
                  give it again for more pictures
                    kiv_render mix.wav --at 30 --at 95.5
  --frames FPS    write the editor at FPS frames per second as frames/frame-000000.png and on,
                  for a video with the audio, in a pixel format players accept:
                    kiv_render mix.wav --frames 30
                    ffmpeg -framerate 30 -i out/frames/frame-%06d.png -i mix.wav \
                           -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest video.mp4
  --target WHAT   check the programme against delivery requirements: a preset, a target
                  file (JSON; its keys in docs/targets.md) or LUFS,TOLERANCE,DBTP; the summary
                  says pass or fail per criterion, which one decided, and the gain that would
                  meet the loudness; true-peak overs are found above its ceiling
)") + DeliveryTarget::presetList()
           + R"(                    kiv_render master.wav --target ebu-r128
                    kiv_render master.wav --target -18,1,-1
                    kiv_render master.wav --target our-spec.json
  --dual-mono     measure a mono file's standard figures as if it played on both channels,
                  3.01 LU above its one-channel figures (ITU-R BS.1770), as platforms that
                  play mono on both speakers measure it (apple-podcasts does so itself)
                    kiv_render voice.wav --dual-mono --target podcast
  --silence-threshold DBFS
                  every channel below this level is silence (default )"
           + juce::String (EventLimits::defaultSilenceThresholdDbfs, 0) + R"( dBFS)
                    kiv_render voice.wav --silence-threshold -60
  --min-silence SECONDS
                  a silence within the programme is an event from this length on (default
                  )"
           + juce::String (EventLimits::defaultMinSilenceSeconds, 0) + R"( s); leading and trailing silence are events from 10 ms, their lengths always given
                    kiv_render voice.wav --min-silence 0.5
  --json          print the figures as one line of JSON instead of the summary; docs/json.md
                  lists its keys
                    kiv_render master.wav --json --no-picture --no-plot >> figures.jsonl
  --no-picture    do not write editor.png, the editor at the end of the audio
  --no-csv        do not write readings.csv, the readings at every editor repaint (every )"
           + juce::String (ScopeEditor::repaintMs) + R"( ms)
                  and at the end: time, the highest sample L and R since the previous row in
                  dBFS, momentary and short-term LUFS, correlation (an empty cell: no level);
                  nor events.csv, the events: kind, start and end (seconds and h:mm:ss.mmm),
                  length, the extreme value and its unit, and its severity
  --no-plot       do not write loudness.png, loudness and correlation over the whole audio,
                  with pointers where the true peak and the loudest 400 ms and 3 s lie
  --no-html       do not write report.html, the report to look at and send: the verdict and
                  the criterion that decided it, the figures with their times, the events, the
                  plot, the editor at the loudest moment and the file's facts with its SHA-256,
                  in one file that needs nothing else and prints on A4 (a batch also writes
                  index.html, a row per file with a link to its report)
  --help          this text
  --              ends the options: what follows are files, even when named like one
                    kiv_render -- -take2.wav

The summary goes to stdout; a progress bar goes to stderr when it is a terminal. Every file is
written under a temporary name and renamed when complete. Exit status: 0 when the audio passed
through bit-identical and met the target if one was given, 3 when it missed the target, 1 when
the audio changed or something could not be read or written, 2 for a wrong command line.
)";
}
