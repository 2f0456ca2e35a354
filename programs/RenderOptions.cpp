/*
 * Turns the arguments of kiv_render into a filled RenderOptions, or into one message saying why
 * they cannot be used, and writes the text of --help. Both work from one table, where each row
 * holds an option's name, its help and a small function that checks the value and stores it. The
 * parser goes through the arguments once, left to right, and stops at the first problem. What
 * depends on several arguments together, such as the inputs or a target's effect on other
 * settings, is settled after that pass. On the way it also collects the options a batch hands to
 * each file's run.
 */
#include "RenderOptions.h"

#include "input/DemoSignal.h"
#include "measuring/ChannelLayout.h"
#include "plugin/PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
/** A whole decimal number, nothing else: "512" parses, "512x", "" and "5.5" do not. */
bool parseInteger (const juce::String& text, long long& value)
{
    // The empty text needs its own test, since containsOnly is true of it. Twelve digits at most
    // keep the value within a long long, so a longer number is refused here and cannot wrap round
    // into a range the caller accepts. A sign or a space is refused as well.
    if (text.isEmpty() || text.length() > 12 || ! text.containsOnly ("0123456789"))
        return false;
    value = text.getLargeIntValue();
    return true;
}

/** A finite decimal number such as "3.5" or "12". */
bool parseNumber (const juce::String& text, double& value)
{
    // With no point both searches give -1 and agree; "3.5" gives 1 twice. "1.2.3" gives 1 and 3
    // and is refused. As no sign or exponent is let through, a parsed number is never below zero,
    // and callers need to test only the bounds they add.
    if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.'))
        return false;
    value = text.getDoubleValue();
    // Digits alone can still spell a number too large for a double, and infinity must not pass for
    // a time or a rate. The value has been written by then, so callers use it only when the result
    // is true.
    return std::isfinite (value);
}

/** The same with an optional minus sign, such as "-60". */
bool parseSignedNumber (const juce::String& text, double& value)
{
    const bool negative = text.startsWithChar ('-');
    // Only one minus sign is taken off: "--5" leaves "-5", which parseNumber refuses, and "-"
    // alone leaves an empty text, refused too.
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
    // A copy, taken before the entry is removed, so that it outlives the removal. The sentence
    // reads properly only with two times or more.
    const auto last = times[times.size() - 1];
    times.remove (times.size() - 1);
    return times.joinIntoString (", ") + " and " + last;
}

// The parser does not use it, but two functions must agree on it: presetLines cuts this many
// characters off each line, and helpEntry puts the same width back as a margin.
constexpr int helpColumn = 18; // where an option's text starts in --help

/** The presets as --help lists them, two spaces in from the option's text. */
juce::String presetLines()
{
    juce::String lines;
    // The preset list comes already indented for the help, so its margin is cut off here;
    // otherwise helpEntry would indent these lines twice. Trimming the end first avoids an empty
    // line after the last preset.
    for (const auto& line : juce::StringArray::fromLines (DeliveryTarget::presetList().trimEnd()))
        lines << line.substring (helpColumn) << "\n";
    return lines;
}

/** Whether a batch passes an option on to each file's run: the batch itself sets the folder,
    the number of jobs and --json for its runs, and uses them. */
enum class PassedOn
{
    toEachRun,
    no,
};

/** One option: its name, the value it takes, whether a batch passes it on, what it does to the
    options and what --help says of it. The parser, the batch's runs and the help are all
    derived from the table below, so that an option cannot be parsed and left out of the help,
    or described and not passed on. */
struct Option
{
    // With its dashes, as typed. The whole argument is compared with it, so "--out=x" is not
    // recognised as --out and ends as an unknown option.
    const char* name;
    // Besides appearing in the help, this decides whether the parser takes the next argument as
    // the value, and whether a value is passed on with the name.
    const char* valueName; // "DIR"; nullptr for a switch
    PassedOn passedOn;
    // Applies the option; returns an empty string or why its value is wrong. It may rewrite
    // the value as a batch's runs should see it (a target file by its full path).
    juce::String (*apply) (RenderOptions& options, juce::String& value, const juce::File& cwd);
    // Written without the margin, which helpEntry adds to each line; two leading spaces, as the
    // examples have, are therefore kept as a further indent.
    juce::String help; // the lines beside and under the name, examples included
};

// Built at the first call and kept until the program ends, so pointers to its rows stay valid. The
// order of the rows is the order of the help.
const std::vector<Option>& optionTable()
{
    using O = RenderOptions;
    static const std::vector<Option> table {
        { "--jobs", "N", PassedOn::no, [] (O& o, juce::String& value, const juce::File&) -> juce::String {
             long long jobs = 0;
             constexpr int maxJobs = 256;
             // The range is checked on the long long, before the cast to int. Zero has to be
             // refused: a job count of 0 stands for "not given" at the end of parse, which then
             // puts in the number of cores.
             if (! parseInteger (value, jobs) || jobs < 1 || jobs > maxJobs)
                 return "--jobs takes a whole number from 1 to " + juce::String (maxJobs) + ", not \"" + value + "\"";
             o.jobs = static_cast<int> (jobs);
             return {};
         },
          R"(files analysed at once in a batch (default: one per core); one file is
measured on threads of its own unless N is 1
  kiv_render masters/*.wav --jobs 2)" },
        { "--out", "DIR", PassedOn::no, [] (O& o, juce::String& value, const juce::File& cwd) -> juce::String {
             // An empty name would be the working folder itself.
             if (value.isEmpty())
                 return "--out takes a folder, not an empty name";
             // Relative to the folder passed in, not to whatever the process's working folder is;
             // an absolute path is taken as it stands.
             o.outputFolder = cwd.getChildFile (value);
             return {};
         },
          R"(folder for everything written (default: out, made if missing)
  kiv_render mix.wav --out reports/mix)" },
        { "--block", "N", PassedOn::toEachRun, [] (O& o, juce::String& value, const juce::File&) -> juce::String {
             long long block = 0;
             if (! parseInteger (value, block) || block < 1 || block > RenderOptions::maxBlockSize)
                 return "--block takes a whole number of samples from 1 to " + juce::String (RenderOptions::maxBlockSize) + ", not \"" + value + "\"";
             o.blockSize = static_cast<int> (block);
             return {};
         },
          "samples per processing block, 1 to 65536 (default " + juce::String (RenderSession::defaultBlockSize) + R"(; the last may be shorter)
  kiv_render mix.wav --block 64)" },
        { "--at", "SECONDS", PassedOn::toEachRun, [] (O& o, juce::String& value, const juce::File&) -> juce::String {
             double time = 0.0;
             if (! parseNumber (value, time))
                 return "--at takes a time in seconds from 0, such as 3.5, not \"" + value + "\"";
             // Added to the times given before, unlike the options that replace their value. Order
             // and repeats do not matter here, as parse sorts the list and drops the duplicates at
             // its end.
             o.pictureTimes.push_back (time);
             return {};
         },
          R"(also write the editor as shown at that audio time, as editor-at-<t>s.png;
give it again for more pictures
  kiv_render mix.wav --at 30 --at 95.5)" },
        { "--frames", "FPS", PassedOn::toEachRun, [] (O& o, juce::String& value, const juce::File&) -> juce::String {
             double rate = 0.0;
             // Zero parses as a number, so it needs its own test; a fraction such as 12.5 is a
             // valid rate.
             if (! parseNumber (value, rate) || rate <= 0.0 || rate > RenderOptions::maxFrameRate)
                 return "--frames takes a frame rate above 0 and up to " + juce::String (RenderOptions::maxFrameRate, 0) + " per second, not \"" + value + "\"";
             o.frameRate = rate;
             return {};
         },
          R"(write the editor at FPS frames per second as frames/frame-000000.png and on,
for a video with the audio, in a pixel format players accept:
  kiv_render mix.wav --frames 30
  ffmpeg -framerate 30 -i out/frames/frame-%06d.png -i mix.wav \
         -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest video.mp4)" },
        { "--target", "WHAT", PassedOn::toEachRun, [] (O& o, juce::String& value, const juce::File& cwd) -> juce::String {
             // Presets and the three-number form are tried before any file, so a text that parses
             // as one of them is never looked up on disk. When the option is repeated, the last
             // target stands.
             o.target = DeliveryTarget::parse (value);
             if (o.target.has_value())
                 return {};
             // Asked before the disk is touched, so a misspelt preset is answered with the forms
             // allowed, not with a complaint about a missing file.
             if (! value.endsWithIgnoreCase (".json"))
                 return "--target takes a preset (see --help), LUFS,TOLERANCE,DBTP such as -18,1,-1, or a target file ending in .json, not \"" + value + "\"";
             // A file: by its full path, so that a batch's runs read the same one.
             const auto file = cwd.getChildFile (value);
             juce::String problem;
             o.target = DeliveryTarget::load (file, problem);
             if (! o.target.has_value())
                 return "--target " + file.getFullPathName() + ": " + problem;
             // The value is parse's own variable, which it adds to the forwarded arguments after
             // this function returns, so the full path written here is what the runs get. A preset
             // or three numbers returned earlier and go on as typed.
             value = file.getFullPathName();
             return {};
         },
          R"(check the programme against delivery requirements: a preset, a target
file (JSON; its keys in docs/targets.md) or LUFS,TOLERANCE,DBTP; the summary
says pass or fail per criterion, which one decided, and the gain that would
meet the loudness; true-peak overs are found above its ceiling
)" + presetLines()
              + R"(  kiv_render master.wav --target ebu-r128
  kiv_render master.wav --target -18,1,-1
  kiv_render master.wav --target our-spec.json)" },
        { "--dual-mono", nullptr, PassedOn::toEachRun, [] (O& o, juce::String&, const juce::File&) -> juce::String {
             o.dualMono = true;
             return {};
         },
          R"(measure a mono file's standard figures as if it played on both channels,
3.01 LU above its one-channel figures (ITU-R BS.1770), as platforms that
play mono on both speakers measure it (apple-podcasts does so itself)
  kiv_render voice.wav --dual-mono --target podcast)" },
        { "--reference-loudness", nullptr, PassedOn::toEachRun, [] (O& o, juce::String&, const juce::File&) -> juce::String {
             o.referenceLoudness = true;
             return {};
         },
          R"(measure the loudness by the reference library (libebur128) itself rather
than by our faster filter, which gives its figures: a check of them, the
same to 0.000001 LU, several times slower
  kiv_render master.wav --reference-loudness --json)" },
        { "--channel-order", "ORDER", PassedOn::toEachRun, [] (O& o, juce::String& value, const juce::File&) -> juce::String {
             // Parsed only to find mistakes while the command line is read: the layout is thrown
             // away and the text itself is stored.
             juce::String why;
             // A long value is cut so that the reason after it stays easy to find: one of 100
             // characters is shown as its first 77 and "...", 80 in all.
             if (! ChannelLayout::parse (value, why).has_value())
                 return "--channel-order " + (value.length() > 80 ? value.substring (0, 77) + "..." : value) + ": " + why;
             o.channelOrder = value;
             return {};
         },
          R"(where the channels play, in the file's order: a layout (mono, stereo, 3.0,
4.0, 5.0, 5.1, 6.1, 7.1, 5.1.2, 5.1.4, 7.1.2, 7.1.4, 9.1.6, 22.2) or the
channels' names (L, R, C, LFE, Ls, Rs, Lss, Rss, Lrs, Rrs, Ltf, Rtf, Ltr, Rtr
and the like, or BS.2051's labels M+030...); needed for more than two channels
where the file says no order (a WAV without a channel mask, AIFF, Ogg), and
overrides what a file says
  kiv_render master-51.wav --channel-order L,R,C,LFE,Ls,Rs)" },
        { "--downmix", nullptr, PassedOn::toEachRun, [] (O& o, juce::String&, const juce::File&) -> juce::String {
             o.downmix = true;
             return {};
         },
          R"(also measure the stereo a 3.0, 4.0, 5.0 or 5.1 becomes on a two-channel
receiver (ITU-R BS.775: Lo = L + 0.7071 C + 0.7071 Ls, Ro alike, no LFE):
its loudness, range and true peak beside the surround figures
  kiv_render master-51.wav --downmix --target ebu-r128)" },
        { "--silence-threshold", "DBFS", PassedOn::toEachRun, [] (O& o, juce::String& value, const juce::File&) -> juce::String {
             double level = 0.0;
             constexpr double quietest = -150.0; // below a 24-bit file's smallest step, -144 dBFS
             // Both ends are allowed, so -150 and 0 pass while -150.5 and 0.5 do not. "+0" fails
             // earlier, as only a minus sign is read.
             if (! parseSignedNumber (value, level) || level < quietest || level > 0.0)
                 return "--silence-threshold takes a level in dBFS from " + juce::String (quietest, 0) + " to 0, such as -60, not \"" + value + "\"";
             o.eventLimits.silenceThresholdDbfs = level;
             return {};
         },
          "every channel below this level is silence (default " + juce::String (EventLimits::defaultSilenceThresholdDbfs, 0) + R"( dBFS)
  kiv_render voice.wav --silence-threshold -60)" },
        { "--min-silence", "SECONDS", PassedOn::toEachRun, [] (O& o, juce::String& value, const juce::File&) -> juce::String {
             double length = 0.0;
             if (! parseNumber (value, length) || length <= 0.0)
                 return "--min-silence takes a length in seconds above 0, such as 0.5, not \"" + value + "\"";
             o.eventLimits.minSilenceSeconds = length;
             return {};
         },
          R"(a silence within the programme is an event from this length on (default
)" + juce::String (EventLimits::defaultMinSilenceSeconds, 0)
              + R"( s); leading and trailing silence are events from 10 ms, their lengths always given
  kiv_render voice.wav --min-silence 0.5)" },
        { "--json", nullptr, PassedOn::no, [] (O& o, juce::String&, const juce::File&) -> juce::String {
             o.json = true;
             return {};
         },
          R"(print the figures as one line of JSON instead of the summary; docs/json.md
lists its keys
  kiv_render master.wav --json --no-picture --no-plot >> figures.jsonl)" },
        { "--no-picture", nullptr, PassedOn::toEachRun, [] (O& o, juce::String&, const juce::File&) -> juce::String {
             o.pictureAtEnd = false;
             return {};
         },
          "do not write editor.png, the editor at the end of the audio" },
        { "--no-csv", nullptr, PassedOn::toEachRun, [] (O& o, juce::String&, const juce::File&) -> juce::String {
             o.csv = false;
             return {};
         },
          "do not write readings.csv, the readings at every editor repaint (every " + juce::String (ScopeEditor::repaintMs) + R"( ms)
and at the end: time, the highest sample L and R since the previous row in
dBFS, momentary and short-term LUFS, correlation (an empty cell: no level);
nor events.csv, the events: kind, start and end (seconds and h:mm:ss.mmm),
length, the extreme value and its unit, its severity and the channel it is on;
nor channels.csv, each channel's position, weight and levels)" },
        { "--no-plot", nullptr, PassedOn::toEachRun, [] (O& o, juce::String&, const juce::File&) -> juce::String {
             o.plot = false;
             return {};
         },
          R"(do not write loudness.png, loudness and correlation over the whole audio,
with pointers where the true peak and the loudest 400 ms and 3 s lie)" },
        { "--no-html", nullptr, PassedOn::toEachRun, [] (O& o, juce::String&, const juce::File&) -> juce::String {
             o.html = false;
             return {};
         },
          R"(do not write report.html, the report to look at and send: the verdict and
the criterion that decided it, the figures with their times, the events, the
plot, the editor at the loudest moment and the file's facts with its SHA-256,
in one file that needs nothing else and prints on A4 (a batch also writes
index.html, a row per file with a link to its report))" },
        { "--help", nullptr, PassedOn::no, [] (O& o, juce::String&, const juce::File&) -> juce::String {
             // Only a flag: parsing goes on, so a mistake in a later argument is still returned as
             // a problem although help was asked for.
             o.help = true;
             return {};
         },
          "this text" },
    };
    return table;
}

// The match is exact, capitals included. Null means only that no row has the name; the caller
// decides whether that makes it a file or a mistake.
const Option* findOption (const juce::String& name)
{
    for (const auto& option : optionTable())
        if (name == option.name)
            return &option;
    return nullptr;
}

/** An entry of the help: the name (and value) in a column of their own, the text beside it
    and under it; a name too long for the column stands on a line of its own. */
juce::String helpEntry (const juce::String& name, const juce::String& text)
{
    constexpr int indent = 2;
    const auto margin = juce::String::repeatedString (" ", helpColumn);
    juce::String entry = juce::String::repeatedString (" ", indent) + name;
    // Leaves at least two spaces between name and text. "--out DIR" with its indent is 11
    // characters and gets 7 spaces to reach column 18; "--reference-loudness" comes to 22, so its
    // text starts on the next line. The longest that still fits beside its text is 16.
    entry << (entry.length() < helpColumn - 1 ? juce::String::repeatedString (" ", helpColumn - entry.length()) : "\n" + margin);
    entry << juce::StringArray::fromLines (text).joinIntoString ("\n" + margin) << "\n";
    return entry;
}
} // namespace

// Returns an empty string on success, else the first problem found. Options read before the
// problem stay set and the final steps have not run, so the object is fit for use only after an
// empty result. It expects a fresh object, since inputs, times and forwarded arguments are added
// to what is there.
juce::String RenderOptions::parse (const juce::StringArray& args, const juce::File& cwd)
{
    // Set before the arguments are read, so that --out replaces it wherever it stands.
    outputFolder = cwd.getChildFile ("out");

    // Used before and after "--" alike, so a lone "-" means standard input in both places.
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
        // Tested before anything else, so that a second "--" is taken as a file name and not as
        // another end of the options.
        if (optionsEnded)
        {
            addInput (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        // "-h" is turned into the long name here because the table knows only that one.
        const auto* option = findOption (arg == "-h" ? juce::String ("--help") : arg);
        if (option == nullptr)
        {
            // A lone "-" is let through to become standard input. Anything else with a leading
            // dash is refused, so that a mistyped option is not taken for a missing file.
            if (arg.startsWith ("-") && arg != "-")
                return "unknown option " + arg + " (see --help; a file whose name starts with - goes after --, as in kiv_render -- " + arg + ")";
            addInput (arg);
            continue;
        }

        juce::String value;
        // Only a value with two leading dashes is refused below. One dash must pass, or
        // "--silence-threshold -60" and "--target -18,1,-1" could not be written.
        if (option->valueName != nullptr)
        {
            if (i + 1 >= args.size())
                return arg + " needs a value";
            // "--out --json" forgot the folder; a folder named like an option is ./--json.
            if (args[i + 1].startsWith ("--"))
                return arg + " needs a value, not the option " + args[i + 1] + " (a name that starts with -- goes as ./" + args[i + 1] + ")";
            // Moves the loop's index on as well, so that the value is not read again as an input
            // of its own.
            value = args[++i];
        }
        if (const auto problem = option->apply (*this, value, cwd); problem.isNotEmpty())
            return problem;
        if (option->passedOn == PassedOn::toEachRun)
        {
            // Done after the option was applied, so that a refused value never gets here and a
            // rewritten one goes on in its new form. Order and repeats are kept: "--at 30 --at
            // 95.5" adds four entries.
            forwarded.add (arg);
            if (option->valueName != nullptr)
                forwarded.add (value);
        }
    }

    // Can be judged only after the loop, since "-" may come before or after the files.
    if (standardInput && ! inputs.empty())
        return "standard input is one input on its own, not one of several";
    // Filled for exactly one file. With none or several it is left alone, and the list of inputs
    // or the standard input flag tells which case it is.
    if (inputs.size() == 1)
        input = inputs.front();
    if (jobs == 0)
        jobs = juce::SystemStats::getNumCpus();
    // A platform that plays mono on both speakers measures it so; --dual-mono asks for it
    // with any target.
    if (target.has_value())
    {
        // A target can switch this on but not off: --dual-mono holds even with a target that does
        // not ask for it.
        dualMono = dualMono || target->dualMono;
        // Applied after all options were read, so the result is the same whether --target stands
        // before or after --silence-threshold and --min-silence.
        target->applyTo (eventLimits);
    }

    // The sort is needed for the next step too, as std::unique removes only equal neighbours:
    // 95.5, 30, 30 becomes 30, 95.5. Times are compared as numbers, so "3.5" and "3.50" give one
    // picture.
    std::sort (pictureTimes.begin(), pictureTimes.end());
    pictureTimes.erase (std::unique (pictureTimes.begin(), pictureTimes.end()), pictureTimes.end());
    return {};
}

juce::String RenderOptions::helpText()
{
    juce::String text = R"(kiv_render: runs audio through the KIV ZURUR analyser offline, hosted as a DAW hosts it,
and writes what its window shows: pictures of the editor, a table of its readings and a plot.
It also measures the programme by ITU-R BS.1770-4 and EBU R128 and can check it for delivery.

usage: kiv_render [options] [audio-file...]

)";
    // Written by hand because an input has no row in the table. The demo's length and picture
    // times are taken from the demo itself, so the text follows when they change; the length is
    // rounded to whole seconds.
    text << helpEntry ("audio-file", R"(mono, stereo or up to 24 channels (5.1 to 22.2), at 8 kHz or more,
recognised by its content: WAV (also RF64, W64 and WAVs written to a pipe),
AIFF, AIFF-C, FLAC, Ogg Vorbis, Opus or MP3; - reads standard input. More
than two channels are placed by a WAV's channel mask or FLAC's order, else
by --channel-order; the plug-in is given their front pair. Without one, a built-in )"
                                         + juce::String (juce::roundToInt (demosignal::lengthSeconds)) + R"( s demo runs and
pictures are also taken at )" + demoPictureTimes()
                                         + R"( s. Several files, or a
folder (its files), run each into its own folder under --out, several at
once, with a table of all at the end; one that fails is reported in its row.
  kiv_render mix.wav
  ffmpeg -i master.mov -f wav - | kiv_render -
  kiv_render masters/ --target ebu-r128 --out reports)");
    // A new row in the table appears here without further work, as its name and value, "--out
    // DIR", or the name alone for a switch.
    for (const auto& option : optionTable())
        text << helpEntry (juce::String (option.name) + (option.valueName != nullptr ? " " + juce::String (option.valueName) : juce::String()), option.help);
    // Also by hand: the parser deals with "--" itself before it looks into the table.
    text << helpEntry ("--", R"(ends the options: what follows are files, even when named like one
  kiv_render -- -take2.wav)");
    text << R"(
The summary goes to stdout; a progress bar goes to stderr when it is a terminal. Every file is
written under a temporary name and renamed when complete. Exit status: 0 when the audio passed
through bit-identical and met the target if one was given, 3 when it missed the target, 1 when
the audio changed or something could not be read or written, 2 for a wrong command line.
)";
    return text;
}
