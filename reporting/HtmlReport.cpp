/*
 * Builds three self-contained HTML pages as strings: the report of one measured file, the log of
 * one day of a feed, and the index that links many reports. Each page function opens a memory
 * stream, has head() write everything up to the opened body, appends its sections in reading
 * order, and closes the page with a footer. The section functions share nothing but the stream
 * they append to, so the order of the calls is the order on the page. Styles stand inline and
 * pictures are base64 data, because the page's content policy lets nothing else load. Names,
 * titles and reasons go through escape() on their way into the markup, while figureRow() does this
 * itself for the cells it is given.
 */
#include "HtmlReport.h"

#include "ReportFormatting.h"
#include "feeds/FeedTime.h"
#include "plugin/LoudnessMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
/** Which of the events (in time order) a page shows, at most `rows`: the first of each kind,
    as many of each as the others leave room for, in time order. */
std::vector<size_t> eventsToShow (const std::vector<RunRecord::Event>& events, size_t rows)
{
    // The kind's number is the index here, so every kind has to be below kindCount.
    std::array<size_t, ProgrammeEvent::kindCount> ofKind {};
    for (const auto& e : events)
        ++ofKind[static_cast<size_t> (e.kind)];
    // The largest number per kind that fits: kinds with fewer leave their room to the others.
    size_t perKind = 0;
    // Tries one more row per kind in each turn while the sum still fits. With 5000 events of one
    // kind, 3 of another and room for 1000 rows, it stops at 997: 997 + 3 fill the page, and 998 +
    // 3 would be one too many.
    for (bool all = false; ! all && perKind < rows;)
    {
        // The rows needed if each kind could show one more than now; a kind with fewer events adds
        // only those it has.
        size_t total = 0;
        for (const auto count : ofKind)
            total += std::min (count, perKind + 1);
        // Tested before perKind grows, so perKind stays at the last number that fitted. It stays 0
        // when there are more kinds present than rows.
        if (total > rows)
            break;
        ++perKind;
        // Once every event is counted, a larger share would change nothing, so the loop ends here
        // instead of climbing on to the number of rows.
        all = total == events.size();
    }
    // Holds positions in the list, not copies of the events. They are added in rising order, which
    // keeps the time order of the input.
    std::vector<size_t> picked;
    std::array<size_t, ProgrammeEvent::kindCount> taken {};
    // The count is compared as it was before this event, so exactly the first perKind events of a
    // kind pass; it goes on counting for those left out.
    for (size_t n = 0; n < events.size(); ++n)
        if (taken[static_cast<size_t> (events[n].kind)]++ < perKind)
            picked.push_back (n);
    return picked;
}
} // namespace

namespace htmlreport
{
namespace
{
    // Screen: the plug-in's dark palette; print: black on white, A4, nothing cut in two.
    constexpr const char* styles = R"(
:root { --bg: #0c0c0e; --panel: #141417; --track: #26262b; --text: #eceae6; --faint: #8a7d70;
        --accent: #e8b24c; --teal: #37b9a8; --pass: #2e9e5b; --fail: #d2453a; --warn: #d89a2b; }
* { box-sizing: border-box; }
body { margin: 0; padding: 24px 32px; background: var(--bg); color: var(--text);
       font: 14px/1.45 "DejaVu Sans", "Helvetica Neue", Arial, sans-serif; }
header .brand { color: var(--accent); font: bold 13px "DejaVu Sans Mono", monospace; letter-spacing: .12em; }
h1 { margin: 2px 0 0; font-size: 22px; }
h2 { margin: 28px 0 8px; font-size: 16px; color: var(--accent); }
.file { margin: 4px 0 16px; color: var(--faint); word-break: break-all; font-family: "DejaVu Sans Mono", monospace; }
.verdict { display: flex; gap: 20px; align-items: center; padding: 14px 18px; border-radius: 8px; background: var(--panel); border-left: 10px solid var(--faint); }
.verdict.pass { border-left-color: var(--pass); } .verdict.fail { border-left-color: var(--fail); }
.verdict .word { font: bold 30px "DejaVu Sans Mono", monospace; min-width: 7ch; }
.verdict.pass .word { color: var(--pass); } .verdict.fail .word { color: var(--fail); }
.verdict .why { font-size: 15px; } .verdict .target { color: var(--faint); margin-top: 2px; }
table { border-collapse: collapse; width: 100%; background: var(--panel); border-radius: 6px; overflow: hidden; }
th, td { text-align: left; padding: 5px 10px; border-bottom: 1px solid var(--track); vertical-align: top; }
th { color: var(--faint); font-weight: normal; }
td.num, td.value, td.at { font-family: "DejaVu Sans Mono", monospace; white-space: nowrap; }
tr.fail td.result, tr.fail td.severity { color: var(--fail); font-weight: bold; }
tr.pass td.result { color: var(--pass); } tr.warning td.severity { color: var(--warn); }
tr.info td.severity { color: var(--faint); }
img { display: block; max-width: 100%; height: auto; border-radius: 6px; }
.note { color: var(--faint); margin: 6px 0; }
.columns { display: flex; gap: 20px; flex-wrap: wrap; align-items: flex-start; } .columns > * { flex: 1 1 360px; }
a { color: var(--teal); }
footer { margin-top: 28px; color: var(--faint); font-size: 12px; }
@media print {
  @page { size: A4; margin: 14mm; }
  :root { --bg: #fff; --panel: #fff; --track: #bbb; --text: #000; --faint: #444; --accent: #000; }
  body { padding: 0; font-size: 10pt; }
  .verdict { border: 1px solid #000; border-left-width: 10px; }
  section, tr, img { break-inside: avoid; }
  h2 { break-after: avoid; }
  #plot, #editor { break-before: page; }
  a { color: #000; text-decoration: none; }
}
)";

    /** Everything the page may load: its own styles and the pictures inside it, nothing else. */
    constexpr const char* contentPolicy = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";

    using renderreport::levelText;

    /** A time in the programme as h:mm:ss.mmm; nothing where there is none (-1). */
    juce::String timeAt (double seconds) { return seconds < 0.0 ? juce::String() : renderreport::clockTime (seconds); }

    // The picture travels inside the page as a data URI, the one image source the content policy
    // allows. Base64 takes four characters for three bytes, so the page grows by about a third
    // more than the picture's size.
    juce::String pngSource (const juce::MemoryBlock& png) { return "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getSize()); }

    // Writes the page up to the opened body and leaves body and html open: the caller has to close
    // both after its footer. The title is escaped here, so callers pass it as plain text.
    void head (juce::MemoryOutputStream& out, const juce::String& title, bool reloads = false)
    {
        // A page of a day under way reloads itself to show what has been logged since.
        constexpr int reloadSeconds = 60;
        // The order matters: the character set comes before any text that needs it, and the
        // content policy before the styles, since a policy in a meta element does not govern what
        // stands ahead of it.
        out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            << (reloads ? "<meta http-equiv=\"refresh\" content=\"" + juce::String (reloadSeconds) + "\">\n" : juce::String())
            << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << contentPolicy << "\">\n"
            << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            << "<title>" << escape (title) << "</title>\n<style>" << styles << "</style>\n</head>\n<body>\n";
    }

    /** A row of a two-column table of figures, found by its key. */
    void figureRow (juce::MemoryOutputStream& out, const char* key, const juce::String& name, const juce::String& value, const juce::String& where = {})
    {
        // Name, value and place are escaped here, so callers hand over plain text; text escaped
        // beforehand would show its entities to the reader. The key goes in as it stands, since
        // the callers give fixed words. An empty place still gets its cell, which keeps the three
        // columns aligned.
        out << "<tr data-key=\"" << key << "\"><th>" << escape (name) << "</th><td class=\"value\">" << escape (value) << "</td><td class=\"at\">" << escape (where)
            << "</td></tr>\n";
    }

    // Writes the banner with the verdict and its reason, then the table of criteria. The banner
    // must make sense alone, as it is the first thing on the page.
    void verdictSection (juce::MemoryOutputStream& out, const Report& r)
    {
        const auto& run = r.record;
        // Without a target there are no criteria either, so the banner is closed here and the
        // second section is never begun.
        if (! run.target.has_value())
        {
            out << "<section id=\"verdict\" class=\"verdict none\"><div class=\"word\">NO TARGET</div><div><div class=\"why\">"
                << "Measured without a delivery target (--target): no verdict.</div></div></section>\n";
            return;
        }
        const auto& target = run.target->target;
        const auto& verdict = run.target->verdict;
        // Null when no check decides against the file; the reason below is then that every
        // criterion was met.
        const auto* deciding = verdict.decidingCheck();
        // The colour and the word come from passes(), the reason from the tests that follow. A
        // change to what counts as passing has to be made in both, or the banner could contradict
        // itself.
        out << "<section id=\"verdict\" class=\"verdict " << (run.passes() ? "pass" : "fail") << "\"><div class=\"word\">" << (run.passes() ? "PASS" : "FAIL")
            << "</div><div><div class=\"why\">";
        // Altered audio is named ahead of any criterion: if the samples changed and a limit was
        // missed too, only the change is given as the reason. The table below still shows the
        // missed limit.
        if (! run.bitIdentical)
            out << "The audio changed on its way through the plug-in (" << run.differingSamples << " samples).";
        else if (deciding != nullptr)
            out << "Decided by the " << escape (deciding->what) << ": " << escape (deciding->measured) << ", needs " << escape (deciding->limit) << ".";
        else
            out << "Every criterion met.";
        out << "</div><div class=\"target\">" << escape (target.describe()) << "</div></div></section>\n";

        out << "<section id=\"checks\"><h2>Criteria</h2>\n<table>\n<thead><tr><th>criterion</th><th>limit</th><th>measured</th><th>result</th></tr></thead>\n<tbody>\n";
        // The row's class gives the result its colour, and data-key lets a program find the
        // criterion without reading its displayed name.
        for (const auto& check : verdict.checks)
            out << "<tr data-key=\"" << DeliveryTarget::criterionKey (check.criterion) << "\" class=\"" << (check.met ? "pass" : "fail") << "\"><td>" << escape (check.what)
                << "</td><td class=\"num\">" << escape (check.limit) << "</td><td class=\"num\">" << escape (check.measured) << "</td><td class=\"result\">"
                << (check.met ? "pass" : "FAIL") << "</td></tr>\n";
        out << "</tbody></table>\n";
        // The gain has a meaning only if the target sets a loudness and the programme has a finite
        // one; a silent programme, for example, has no level from which to reckon a gain.
        if (target.integratedLufs.has_value() && std::isfinite (run.standard.integratedLufs))
            out << "<p class=\"note\">Gain to the target's loudness: " << juce::String (verdict.gainDb, 2) << " dB; the true peak would then be "
                << levelText (verdict.truePeakAfterGainDbtp, "dBTP") << ".</p>\n";
        out << "</section>\n";
    }

    // Lists the standard's figures for the whole programme, one figureRow() each. The keys carry
    // the unit, as in integrated_lufs, so that the figures can be looked up apart from their
    // wording.
    void figuresSection (juce::MemoryOutputStream& out, const Report& r)
    {
        const auto& run = r.record;
        const auto& p = run.standard;
        out << "<section id=\"figures\"><h2>The programme by ITU-R BS.1770-4 and EBU R128</h2>\n<table>\n<tbody>\n";
        // Mono is described by how it was measured: counted as both channels, it has twice the
        // power, and 10 log10 (2) makes that 3.01 LU more than as one channel. More than two
        // channels have no single weight to state, so the text points to the next section.
        figureRow (out, "weighting", "channel weighting", run.channels == 1 ? (p.dualMono ? "mono as both channels (3.01 LU above one)" : "mono as one channel (1.0)") : run.channels == 2 ? "each channel 1.0"
                                                                                                                                                                                           : "by where each channel plays (ITU-R BS.1770): see the channels");
        figureRow (out, "integrated_lufs", "integrated loudness", levelText (p.integratedLufs, "LUFS"));
        figureRow (out, "loudness_range_lu", "loudness range", juce::String (p.loudnessRangeLu, 1) + " LU");
        // From here to the sample peak the third cell tells where the maximum lies; timeAt()
        // leaves it blank when the time is negative, meaning there was no such moment.
        figureRow (out, "max_momentary_lufs", "maximum momentary (400 ms)", levelText (p.maxMomentaryLufs, "LUFS"), timeAt (p.maxMomentaryStart));
        figureRow (out, "max_short_term_lufs", "maximum short-term (3 s)", levelText (p.maxShortTermLufs, "LUFS"), timeAt (p.maxShortTermStart));
        figureRow (out, "true_peak_dbtp", "true peak", levelText (p.truePeakDbtp, "dBTP"), timeAt (p.truePeakTime));
        figureRow (out, "sample_peak_dbfs", "sample peak", levelText (p.samplePeakDbfs, "dBFS"), timeAt (p.samplePeakTime));
        figureRow (out, "plr_db", "peak to loudness (PLR)", renderreport::decimals (p.plrDb, 1) + " dB");
        figureRow (out, "rms_db", "RMS, no weighting", levelText (p.rmsDb, "dB"));
        figureRow (out, "noise_floor_db", "noise floor (quietest 500 ms)", levelText (p.noiseFloorDb, "dB"));
        figureRow (out, "clipped_samples", "samples at or over full scale", juce::String (p.clippedSamples));
        figureRow (out, "non_finite_samples", "samples NaN or infinite", juce::String (p.nonFiniteSamples));
        figureRow (out, "leading_silence_s", "leading silence", juce::String (p.leadingSilence, 3) + " s");
        figureRow (out, "trailing_silence_s", "trailing silence", juce::String (p.trailingSilence, 3) + " s");
        out << "</tbody></table>\n<p class=\"note\">Times are where each maximum lies (h:mm:ss.mmm): the start of the loudest window, the 10 ms that holds the true peak.</p></section>\n";
    }

    /** Each channel where it plays, its weight and its own levels; the downmix when measured. */
    void channelsSection (juce::MemoryOutputStream& out, const Report& r)
    {
        const auto& run = r.record;
        // The layout is put in brackets only when it has a name. It is escaped at this point
        // because the heading is written straight to the stream, not through figureRow().
        out << "<section id=\"channels\"><h2>The channels" << (run.layout.isNotEmpty() ? " (" + escape (run.layout) + ")" : juce::String()) << "</h2>\n<table>\n"
            << "<thead><tr><th>channel</th><th>position</th><th>weight</th><th>true peak</th><th>sample peak</th><th>RMS</th><th>clipped</th></tr></thead>\n<tbody>\n";
        for (size_t ch = 0; ch < run.channelFigures.size(); ++ch)
        {
            const auto& c = run.channelFigures[ch];
            // Channels are numbered from 1 for the reader while the index starts at 0. The weight
            // is compared with exactly zero, which stands for a channel left out of the loudness;
            // other weights show two decimals. A silent channel is marked both by class and in
            // words, so the mark survives a black and white print.
            out << "<tr data-channel=\"" << escape (c.name) << "\"" << (c.silent ? " class=\"warning\"" : "") << "><td>" << static_cast<int> (ch + 1) << " " << escape (c.name)
                << (c.silent ? " (silent)" : "") << "</td><td>" << escape (c.label) << "</td><td class=\"num\">" << (c.weight == 0.0 ? juce::String ("none (LFE)") : juce::String (c.weight, 2))
                << "</td><td class=\"num\">" << levelText (c.truePeakDbtp, "dBTP") << "</td><td class=\"num\">" << levelText (c.samplePeakDbfs, "dBFS")
                << "</td><td class=\"num\">" << levelText (c.rmsDb, "dB") << "</td><td class=\"num\">" << c.clippedSamples << "</td></tr>\n";
        }
        out << "</tbody></table>\n";
        // The rule of the weights is explained only where it can matter: with one or two channels
        // the figures section has already stated the weighting.
        if (run.channels > 2)
            out << "<p class=\"note\">The loudness sums every channel's K-weighted power times its weight: 1.41 for a channel below 30&deg; of elevation "
                << "between 60&deg; and 120&deg; of azimuth, 1.0 for the others; an LFE is left out of the loudness, its peaks counted.</p>\n";
        // The downmix is optional, and its table stands inside the channels' section, which is
        // closed only after it.
        if (run.downmix.has_value())
        {
            const auto& d = *run.downmix;
            out << "<h2>The stereo downmix (ITU-R BS.775 Lo/Ro)</h2>\n<table id=\"downmix\">\n<tbody>\n";
            figureRow (out, "downmix_integrated_lufs", "integrated loudness", levelText (d.integratedLufs, "LUFS"));
            figureRow (out, "downmix_loudness_range_lu", "loudness range", juce::String (d.loudnessRangeLu, 1) + " LU");
            figureRow (out, "downmix_max_short_term_lufs", "maximum short-term (3 s)", levelText (d.maxShortTermLufs, "LUFS"));
            figureRow (out, "downmix_true_peak_dbtp", "true peak", levelText (d.truePeakDbtp, "dBTP"));
            // There are two questions here: whether the downmix was judged at all, and, through
            // the star, how it came out. An unjudged downmix gets no row, and a missed one does
            // not touch the verdict at the top of the page.
            if (d.meetsTarget.has_value())
                figureRow (out, "downmix_meets_target", "as stereo, the target's loudness and true peak", *d.meetsTarget ? "met" : "MISSED");
            out << "</tbody></table>\n<p class=\"note\">Lo = L + 0.7071 C + 0.7071 Ls, Ro = R + 0.7071 C + 0.7071 Rs, the LFE left out. "
                << "The verdict above is the surround programme's.</p>\n";
        }
        out << "</section>\n";
    }

    /** "L and R", the channels the plug-in was given, for a layout of more than two. */
    juce::String pluginChannelsText (const RunRecord& run)
    {
        // Falls back to the channel's number, counted from 1, where no figures were kept for it:
        // channels 0 and 1 read "1 and 2" without names. An index must not be negative, as only
        // the upper end is tested.
        const auto nameOf = [&] (int ch) { return ch < static_cast<int> (run.channelFigures.size()) ? run.channelFigures[static_cast<size_t> (ch)].name : juce::String (ch + 1); };
        // The names are returned unescaped, because one caller passes them to figureRow(), which
        // escapes, and the other calls escape() itself.
        return nameOf (run.pluginChannels[0]) + " and " + nameOf (run.pluginChannels[1]);
    }

    // Writes the limits the events were found by, then a table of at most rowsShown events, and a
    // note when that is not all of them.
    void eventsSection (juce::MemoryOutputStream& out, const Report& r)
    {
        const auto& run = r.record;
        // The total adds up the counts per kind instead of taking the length of the list, since
        // the list may hold fewer events than were counted. The note under the table is decided by
        // this same sum.
        juce::int64 total = 0;
        for (const auto count : run.eventCounts)
            total += count;
        out << "<section id=\"events\"><h2>Events (" << total << ")</h2>\n";
        out << "<p class=\"note\">True-peak overs above " << juce::String (run.eventLimits.truePeakCeilingDbtp, 1) << " dBTP; silence: every channel below "
            << juce::String (run.eventLimits.silenceThresholdDbfs, 1) << " dBFS, within the programme for " << juce::String (run.eventLimits.minSilenceSeconds, 1)
            << " s or more.</p>\n";
        // The limits above are printed even when nothing was found, so that "None" can be read
        // against them.
        if (run.events.empty())
        {
            out << "<p>None.</p></section>\n";
            return;
        }
        // A page that opens and prints: the events.csv and the JSON list more. Every kind found
        // shows its first rows, however many events of another kind come before them.
        constexpr size_t rowsShown = 1000;
        const auto picked = eventsToShow (run.events, rowsShown);
        out << "<table>\n<thead><tr><th>event</th><th>start</th><th>end</th><th>length</th><th>extreme</th><th>severity</th></tr></thead>\n<tbody>\n";
        for (const auto n : picked)
        {
            const auto& e = run.events[n];
            const auto* severity = ProgrammeEvent::severityName (e.severity);
            // The start is written twice: in seconds with six decimals for programs, and as a
            // clock time for the reader. A channel is named only if its index is within the known
            // channels; a negative one means the event belongs to none in particular.
            out << "<tr class=\"" << severity << "\" data-kind=\"" << ProgrammeEvent::kindName (e.kind) << "\" data-start=\"" << juce::String (e.start, 6) << "\"><td>"
                << ProgrammeEvent::kindName (e.kind)
                << (e.channel >= 0 && e.channel < static_cast<int> (run.channelFigures.size()) ? " on " + escape (run.channelFigures[static_cast<size_t> (e.channel)].name) : juce::String())
                << "</td><td class=\"num\">" << timeAt (e.start) << "</td><td class=\"num\">" << timeAt (e.end)
                << "</td><td class=\"num\">" << juce::String (e.end - e.start, 3) << " s</td><td class=\"num\">" << renderreport::extremeText (e.kind, e.extreme, e.clippedSamples)
                << "</td><td class=\"severity\">" << severity << "</td></tr>\n";
        }
        out << "</tbody></table>\n";
        // Holds both when the rows ran out and when the list itself was shorter than the counts.
        // The size is cast to the signed type of the total, so the comparison does not mix signs.
        if (static_cast<juce::int64> (picked.size()) < total)
        {
            // Gives the full count of each kind that occurred. With 5000 of one kind and 3 of
            // another on a full page, the note reads 1000 shown of 5003, followed by both counts.
            juce::StringArray kinds;
            for (size_t kind = 0; kind < ProgrammeEvent::kindCount; ++kind)
                if (run.eventCounts[kind] > 0)
                    kinds.add (juce::String (run.eventCounts[kind]) + " " + ProgrammeEvent::kindName (static_cast<ProgrammeEvent::Kind> (kind)));
            out << "<p class=\"note\" id=\"events-shown\">" << static_cast<int> (picked.size()) << " shown of " << total << " (" << kinds.joinIntoString (", ")
                << "): the first of each kind, in time order; events.csv and the JSON list up to " << EventList::maxListed << " of each kind.</p>\n";
        }
        out << "</section>\n";
    }

    // Writes the plot and the plug-in's window as two independent sections; an empty picture
    // leaves its section out, so no broken image appears.
    void picturesSection (juce::MemoryOutputStream& out, const Report& r)
    {
        if (r.plotPng.getSize() > 0)
            out << "<section id=\"plot\"><h2>Loudness over the programme</h2>\n<img alt=\"momentary and short-term loudness and correlation over the programme, "
                << "with the events marked\" src=\"" << pngSource (r.plotPng) << "\"></section>\n";
        // The meter's readings belong to the moment of the picture, so without the picture their
        // table is dropped as well.
        if (r.editorPng.getSize() == 0)
            return;
        const auto& m = r.meterThere;
        // For more than two channels a note says which pair the plug-in was given, since its
        // readings then cover only part of the programme. The values stand in their own table with
        // their own keys, so they cannot be mistaken for the standard's figures.
        out << "<section id=\"editor\"><h2>The plug-in at " << renderreport::clockTime (r.editorTime) << ", " << escape (r.editorMoment) << "</h2>\n"
            << (r.record.channels > 2 ? "<p class=\"note\">The plug-in takes mono or stereo: it was given " + escape (pluginChannelsText (r.record)) + ", which its window and readings show.</p>\n" : juce::String())
            << "<div class=\"columns\">\n"
            << "<img alt=\"the plug-in's window at " << renderreport::clockTime (r.editorTime) << "\" src=\"" << pngSource (r.editorPng) << "\">\n"
            << "<div><table id=\"meter\">\n<thead><tr><th colspan=\"2\">the meter's readings there, with the plug-in's own K-weighting as its window shows them</th></tr></thead>\n<tbody>\n"
            << "<tr data-key=\"momentary\"><th>momentary</th><td class=\"value\">" << renderreport::loudnessText (m.momentaryLufs) << " LUFS</td></tr>\n"
            << "<tr data-key=\"short_term\"><th>short-term</th><td class=\"value\">" << renderreport::loudnessText (m.shortTermLufs) << " LUFS</td></tr>\n"
            << "<tr data-key=\"peak_left\"><th>peak L, the last block</th><td class=\"value\">" << renderreport::peakText (m.peakLeft) << " dBFS</td></tr>\n"
            << "<tr data-key=\"peak_right\"><th>peak R, the last block</th><td class=\"value\">" << renderreport::peakText (m.peakRight) << " dBFS</td></tr>\n"
            << "<tr data-key=\"correlation\"><th>correlation</th><td class=\"value\">" << juce::String (m.correlation, 3) << "</td></tr>\n"
            << "</tbody></table>\n<p class=\"note\">These are the plug-in's live readings, apart from the standard's figures above.</p></div>\n</div></section>\n";
    }

    // Identifies what was measured and tells whether the audio came through the plug-in unchanged.
    void fileSection (juce::MemoryOutputStream& out, const Report& r)
    {
        const auto& run = r.record;
        out << "<section id=\"file\"><h2>The file</h2>\n<table>\n<tbody>\n";
        figureRow (out, "file", "file", run.file);
        figureRow (out, "format", "format", r.format);
        figureRow (out, "sample_rate", "sample rate", juce::String (run.sampleRate, 0) + " Hz");
        // A layout is named only beyond stereo; for one or two channels the number alone settles
        // the word.
        figureRow (out, "channels", "channels", juce::String (run.channels) + (run.channels == 1 ? " (mono)" : run.channels == 2 ? " (stereo)"
                                                                                                                                 : " (" + run.layout + ")"));
        figureRow (out, "duration", "duration", renderreport::clockTime (run.durationSeconds) + " (" + juce::String (run.samples) + " samples)");
        // There are three cases in order: the hash itself, the reason it could not be had, or that
        // there was no file to hash. A missing hash is thus always explained, never left as a
        // blank cell.
        figureRow (out, "sha256", "SHA-256", r.sha256.isNotEmpty() ? r.sha256 : r.sha256Problem.isNotEmpty() ? "none: " + r.sha256Problem
                                                                                                             : juce::String ("none (no file)"));
        // Repeats the test that heads the verdict, with the number of differing samples. For a
        // larger layout it names the pair it speaks of, as the other channels did not go through
        // the plug-in's stereo input.
        figureRow (out, "pass_through", "through the plug-in", (run.bitIdentical ? juce::String ("bit-identical") : "CHANGED: " + juce::String (run.differingSamples) + " samples differ") + (run.channels > 2 ? " (" + pluginChannelsText (run) + ", the plug-in's stereo input)" : juce::String()));
        out << "</tbody></table></section>\n";
    }

    /** A logged moment as the local clock read it, with the zone's offset: "06:30:00+01:00". */
    juce::String clockText (juce::int64 ms) { return ms < 0 ? juce::String() : feedtime::iso (ms).substring (11); }

    /** A table's level: two decimals and the unit; a dash where the cell was empty (silence, or
        no reading yet). */
    juce::String dayLevel (double value, const char* unit)
    {
        // Returns markup, not plain text: the dash is an entity, so the result is written to the
        // stream directly. Passing it through escape() or figureRow() would show the entity's
        // letters. NaN and both infinities give the dash.
        return std::isfinite (value) ? renderreport::decimals (value, 2) + " " + unit : juce::String ("&ndash;");
    }

    /** Closes a section's table, saying how many rows the table's file holds beyond it. */
    void tableEnd (juce::MemoryOutputStream& out, size_t omitted, const char* fileName)
    {
        // Closes the table body, the table and the section together, so a caller must not close
        // them again. The branches for empty tables return earlier and close their section on
        // their own.
        out << "</tbody></table>\n";
        if (omitted > 0)
            out << "<p class=\"note\">" << static_cast<int> (omitted) << " more rows are in " << fileName << ".</p>\n";
        out << "</section>\n";
    }

    // Finds the first row that sums up the whole day, or null when there is none yet. The pointer
    // leads into the page's own rows and is valid only as long as they are.
    const daytables::PeriodRecord* dayRow (const DayPage& d)
    {
        for (const auto& r : d.rows.periods)
            if (r.kind == "day")
                return &r;
        return nullptr;
    }

    // Writes the day's banner from its summary row, which may be missing early in the day; each
    // use of the row below has to allow for null.
    void dayVerdictSection (juce::MemoryOutputStream& out, const DayPage& d)
    {
        const auto* day = dayRow (d);
        // Compared with the exact status word in the row, so a change of that word would silently
        // turn the text from "So far" to "The day".
        const auto underWay = day != nullptr && day->status == "so far";
        // Empty for two reasons, no summary row or a row without a verdict; both take the neutral
        // colour.
        const auto verdict = day == nullptr || day->verdict.isEmpty() ? juce::String() : day->verdict;
        // The verdict doubles as the class name, and the styles colour only pass and fail in lower
        // case. With no verdict, the word depends on the target: none set gives NO TARGET,
        // otherwise the answer is still to come.
        out << "<section id=\"verdict\" class=\"verdict " << (verdict.isEmpty() ? "none" : verdict) << "\" data-status=\"" << (day != nullptr ? day->status : "none")
            << "\"><div class=\"word\">" << (verdict.isEmpty() ? juce::String (d.target.isEmpty() ? "NO TARGET" : "NOTHING YET") : verdict.toUpperCase()) << "</div><div>";
        if (day == nullptr)
            out << "<div class=\"why\">Nothing of this day has been measured yet.</div>";
        else
        {
            // One sentence is put together in pieces: the optional part about the deciding
            // criterion follows without a space of its own, and the full stop comes last, after
            // either ending.
            out << "<div class=\"why\">" << (underWay ? "So far: " : "The day: ") << "integrated " << dayLevel (day->integratedLufs, "LUFS") << ", loudness range "
                << dayLevel (day->loudnessRangeLu, "LU") << ", true peak " << dayLevel (day->truePeakDbtp, "dBTP") << " over " << renderreport::timeLabel (day->measuredSeconds, 86400.0)
                << " measured";
            if (day->decidedBy.isNotEmpty())
                out << "; decided by " << escape (day->decidedBy);
            out << ".</div>";
            if (d.target.isNotEmpty())
                out << "<div class=\"target\">Against " << escape (d.target) << "; each hour and programme is judged on its own below.</div>";
        }
        out << "</div></section>\n";
    }

    // Writes the periods of one kind as a section. The hours and the programmes share this code
    // and differ in the kind they select, the section's id, the heading and the title column.
    void periodTable (juce::MemoryOutputStream& out, const DayPage& d, const char* kind, const char* id, const char* heading)
    {
        // Pointers to the matching rows, gathered first because the heading gives their number
        // before the table starts. They stay valid because the page is not changed while it is
        // written.
        std::vector<const daytables::PeriodRecord*> rows;
        for (const auto& r : d.rows.periods)
            if (r.kind == kind)
                rows.push_back (&r);
        out << "<section id=\"" << id << "\"><h2>" << heading << " (" << static_cast<int> (rows.size()) << ")</h2>\n";
        if (rows.empty())
        {
            out << "<p>None.</p></section>\n";
            return;
        }
        // Made a String so that the text is compared; two plain character pointers would be
        // compared by address. The flag governs the title column in both the head and the rows,
        // which must change together or the cells shift under the wrong headings.
        const bool programmes = juce::String (kind) == "programme";
        out << "<table>\n<thead><tr><th>start</th><th>end</th>" << (programmes ? "<th>title</th>" : "")
            << "<th>measured</th><th>integrated</th><th>range</th><th>max momentary</th><th>max short-term</th><th>true peak</th><th>verdict</th><th>status</th></tr></thead>\n<tbody>\n";
        for (const auto* r : rows)
        {
            // A row without a verdict is classed as info, which leaves its result uncoloured. The
            // attribute keeps the full date and time, while the cells show only the time of day,
            // since the page covers a single day.
            out << "<tr class=\"" << (r->verdict.isEmpty() ? "info" : r->verdict) << "\" data-start=\"" << feedtime::iso (r->startMs) << "\"><td class=\"num\">"
                << clockText (r->startMs) << "</td><td class=\"num\">" << clockText (r->endMs) << "</td>";
            if (programmes)
                out << "<td class=\"title\">" << escape (r->title) << "</td>";
            out << "<td class=\"num\">" << renderreport::timeLabel (r->measuredSeconds, 86400.0) << "</td><td class=\"num\">" << dayLevel (r->integratedLufs, "LUFS")
                << "</td><td class=\"num\">" << dayLevel (r->loudnessRangeLu, "LU") << "</td><td class=\"num\">" << dayLevel (r->maxMomentaryLufs, "LUFS")
                << "</td><td class=\"num\">" << dayLevel (r->maxShortTermLufs, "LUFS") << "</td><td class=\"num\">" << dayLevel (r->truePeakDbtp, "dBTP")
                << "</td><td class=\"result\">" << (r->verdict.isEmpty() ? juce::String ("&ndash;") : r->verdict.toUpperCase() + (r->decidedBy.isNotEmpty() ? " (" + escape (r->decidedBy) + ")" : juce::String()))
                << "</td><td>" << escape (r->status) << "</td></tr>\n";
        }
        // Hours and programmes come from the same file, so when both tables have rows they carry
        // the same number of omitted ones.
        tableEnd (out, d.rows.omittedPeriods, "periods.csv");
    }

    // Lists the alarms' changes of state: one row tells that an alarm was raised, another that it
    // was cleared, each with the time the state began.
    void dayAlarmsSection (juce::MemoryOutputStream& out, const DayPage& d)
    {
        out << "<section id=\"alarms\"><h2>Alarms</h2>\n";
        if (d.rows.alarms.empty())
        {
            out << "<p>None.</p></section>\n";
            return;
        }
        out << "<table>\n<thead><tr><th>time</th><th>alarm</th><th>state</th><th>since</th><th>value</th></tr></thead>\n<tbody>\n";
        // Raised takes the red of a failure and cleared the green of a pass, both through the
        // result class. A value without a unit gets three decimals and one with a unit two; a
        // value that is not finite becomes a dash, written as an entity and therefore not escaped.
        for (const auto& a : d.rows.alarms)
            out << "<tr class=\"" << (a.raised ? "fail" : "pass") << "\" data-alarm=\"" << escape (a.alarm) << "\"><td class=\"num\">" << clockText (a.atMs) << "</td><td>"
                << escape (a.alarm) << "</td><td class=\"severity result\">" << (a.raised ? "raised" : "cleared") << "</td><td class=\"num\">" << clockText (a.sinceMs)
                << "</td><td class=\"num\">" << (std::isfinite (a.value) ? renderreport::decimals (a.value, a.unit == "" ? 3 : 2) + " " + escape (a.unit) : juce::String ("&ndash;"))
                << "</td></tr>\n";
        tableEnd (out, d.rows.omittedAlarms, "alarms.csv");
    }

    // Lists the stretches for which the feed gave nothing to measure, with the reason logged for
    // each.
    void dayGapsSection (juce::MemoryOutputStream& out, const DayPage& d)
    {
        out << "<section id=\"gaps\"><h2>Gaps in the feed</h2>\n";
        if (d.rows.gaps.empty())
        {
            out << "<p>None.</p></section>\n";
            return;
        }
        out << "<table>\n<thead><tr><th>start</th><th>end</th><th>length</th><th>reason</th></tr></thead>\n<tbody>\n";
        // The length is subtracted in whole milliseconds and only then turned into seconds, so
        // nothing is lost on large clock values: from 10000 to 12500 is 2500 ms, shown as 2.5 s.
        for (const auto& g : d.rows.gaps)
            out << "<tr data-reason=\"" << escape (g.reason) << "\"><td class=\"num\">" << clockText (g.startMs) << "</td><td class=\"num\">" << clockText (g.endMs)
                << "</td><td class=\"num\">" << juce::String (static_cast<double> (g.endMs - g.startMs) / 1000.0, 1) << " s</td><td>" << escape (g.reason) << "</td></tr>\n";
        tableEnd (out, d.rows.omittedGaps, "gaps.csv");
    }
} // namespace

// Makes plain text fit for both element content and attribute values. It must be applied exactly
// once: a second pass would turn the ampersands of the first into visible text.
juce::String escape (const juce::String& text)
{
    juce::String escaped;
    // Reserves the text's own size and a little more, so that names with few special characters
    // need no further allocation. It is no limit; the string grows if more is needed.
    escaped.preallocateBytes (text.getNumBytesAsUTF8() + 16);
    // Steps by whole characters, not bytes, so accented letters and other scripts pass through
    // intact. Going through the text once also means that the ampersand of a replacement is never
    // met and replaced again.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        switch (c)
        {
            case '&':
                escaped << "&amp;";
                break;
            case '<':
                escaped << "&lt;";
                break;
            case '>':
                escaped << "&gt;";
                break;
            // Both kinds of quote are replaced, so the result cannot end an attribute early
            // whichever quote encloses it.
            case '"':
                escaped << "&quot;";
                break;
            case '\'':
                escaped << "&#39;";
                break;
            default:
                escaped << juce::String::charToString (c);
        }
    }
    return escaped;
}

// Puts the report of one file together, the verdict first and the details after it. The record
// must be complete by now, as the sections only format what they find.
juce::String reportPage (const Report& r)
{
    juce::MemoryOutputStream out;
    // The file's name is passed on raw here, since head() escapes the title, but is escaped by
    // hand in the header that follows.
    head (out, "KIV ZURUR delivery report: " + r.record.file);
    out << "<header><div class=\"brand\">KIV ZURUR</div><h1>Delivery report</h1><p class=\"file\" id=\"name\">" << escape (r.record.file) << "</p></header>\n";
    verdictSection (out, r);
    figuresSection (out, r);
    channelsSection (out, r);
    eventsSection (out, r);
    picturesSection (out, r);
    fileSection (out, r);
    out << "<footer>Written by kiv_render. The standard's figures by libebur128; events, times and checks as its documentation describes them.</footer>\n</body>\n</html>\n";
    return out.toString();
}

// Puts the log of one day together; it works for a day without any data, when the sections say so
// in words and the plot is left out.
juce::String dayPage (const DayPage& d)
{
    const auto underWay = d.underWay;
    juce::MemoryOutputStream out;
    // The page's own flag decides on the reload, the header and the footer, while the banner goes
    // by the status in the day's row. Whoever fills in the page has to keep the two in step.
    head (out, "KIV ZURUR day log: " + d.feedName + ", " + d.dayName, underWay);
    // A negative time means that nothing has been logged, and is put into words instead of being
    // formatted as a date.
    out << "<header><div class=\"brand\">KIV ZURUR</div><h1>Day log " << escape (d.dayName) << "</h1><p class=\"file\" id=\"name\">" << escape (d.feedName)
        << "</p><p class=\"note\" id=\"until\">" << (underWay ? "Under way: logged until " : "Logged until ")
        << (d.loggedUntilMs >= 0 ? feedtime::iso (d.loggedUntilMs) : juce::String ("nothing yet")) << (d.timeZone.isNotEmpty() ? ", times in " + escape (d.timeZone) : juce::String())
        << "</p></header>\n";
    dayVerdictSection (out, d);
    if (d.plotPng.getSize() > 0)
        out << "<section id=\"plot\"><h2>Loudness over the day</h2>\n<img alt=\"the loudest momentary and short-term loudness and the lowest correlation of each 30 s "
            << "over the day, with the alarms and gaps marked\" src=\"" << pngSource (d.plotPng) << "\">\n<p class=\"note\">Each point is the loudest momentary and short-term "
            << "reading and the lowest correlation of 30 s; the lane at the foot marks the alarms (red: raised) and the gaps (grey).</p></section>\n";
    // Both tables filter the same list of periods, so one period appears in at most one of them,
    // and the row for the day in neither.
    periodTable (out, d, "hour", "hours", "Hours");
    periodTable (out, d, "programme", "programmes", "Programmes");
    dayAlarmsSection (out, d);
    dayGapsSection (out, d);
    // The footer promises a reload as often as the page is written, every minute; that wording has
    // to follow if the interval in head() is changed.
    out << "<footer>Written by kiv_log from the day's tables (seconds.csv, periods.csv, alarms.csv, gaps.csv beside this page)"
        << (underWay ? "; written again every minute while the day runs, and this page reloads itself as often" : "") << ".</footer>\n</body>\n</html>\n";
    return out.toString();
}

// Lists all files of a run with one row each, under a line of totals. It needs two passes over the
// rows, as the totals stand above the table.
juce::String indexPage (const std::vector<IndexRow>& rows, const juce::String& targetDescription)
{
    juce::MemoryOutputStream out;
    head (out, "KIV ZURUR delivery reports");
    int passed = 0, failed = 0, errors = 0;
    // A file without figures counts as an error, whatever the target. One measured without a
    // target adds to none of the three numbers, so their sum can be less than the number of files.
    for (const auto& row : rows)
    {
        if (! row.figures.has_value())
            ++errors;
        else if (row.figures->target.has_value())
            row.figures->passes() ? ++passed : ++failed;
    }
    out << "<header><div class=\"brand\">KIV ZURUR</div><h1>Delivery reports</h1><p class=\"file\">" << static_cast<int> (rows.size()) << " files"
        << (targetDescription.isNotEmpty() ? ", against " + escape (targetDescription) : juce::String (", without a target")) << ": <span id=\"passed\">" << passed
        << "</span> passed, <span id=\"failed\">" << failed << "</span> failed, <span id=\"errors\">" << errors << "</span> could not be measured</p></header>\n";
    out << "<section id=\"files\"><table>\n<thead><tr><th>verdict</th><th>file</th><th>decided by</th><th>integrated</th><th>true peak</th><th>events</th></tr></thead>\n<tbody>\n";
    for (const auto& row : rows)
    {
        // The folder name is the file's own: a path segment in the link, text in the page.
        // Where two files share a name, or a name starts with dots, the folder is not named after
        // the file: shown, as the terminal's table shows it.
        const auto ownFolder = row.folderName == juce::File (row.file).getFileNameWithoutExtension();
        // Already markup from here on: the name and folder are escaped, but the span around the
        // folder is not. It must be written as it is, without another escape.
        const auto shown = escape (row.file) + (ownFolder ? juce::String() : " <span class=\"folder\">(" + escape (row.folderName) + "/)</span>");
        // Encoded for two readers in turn: first percent signs for the address, so that "My Mix"
        // becomes "My%20Mix", then escape() for the attribute that holds it. The slash is added
        // after the first step, or it would not separate the folder from the page.
        const auto link = "<a href=\"" + escape (juce::URL::addEscapeChars (row.folderName, false) + "/report.html") + "\">" + shown + "</a>";
        // A file that could not be measured shows its name without a link. The reason takes the
        // place of the deciding criterion, and three empty cells fill the row up to six columns.
        if (! row.figures.has_value())
        {
            out << "<tr class=\"fail\" data-verdict=\"error\"><td class=\"result\">ERROR</td><td>" << shown << "</td><td>" << escape (row.error)
                << "</td><td></td><td></td><td></td></tr>\n";
            continue;
        }
        const auto& f = *row.figures;
        // Null either because there is no target or because no check decides against the file; the
        // choice below has to ask about the target before it reads null as a pass.
        const auto* deciding = f.target.has_value() ? f.target->verdict.decidingCheck() : nullptr;
        // Altered audio fails first, with or without a target. Only then does a missing target
        // give "none", and the check decides the rest.
        const auto verdict = ! f.bitIdentical ? juce::String ("FAIL") : ! f.target.has_value() ? juce::String ("none")
                                                                    : deciding == nullptr      ? juce::String ("PASS")
                                                                                               : juce::String ("FAIL");
        // Asks in the same order as the verdict, so the reason fits the word beside it. The text
        // stays plain here and is escaped when the row is written.
        const auto decidedBy = ! f.bitIdentical      ? juce::String ("the audio changed in the plug-in")
                               : deciding != nullptr ? deciding->what + ": " + deciding->measured + ", needs " + deciding->limit
                                                     : juce::String();
        juce::int64 events = 0;
        for (const auto count : f.eventCounts)
            events += count;
        // A file without a target gets the neutral class. The three words are compared as written
        // above, so a new verdict would fall into that class until it is given its own.
        const auto rowClass = verdict == "PASS" ? "pass" : verdict == "FAIL" ? "fail"
                                                                             : "info";
        out << "<tr class=\"" << rowClass << "\" data-verdict=\"" << verdict.toLowerCase() << "\"><td class=\"result\">" << verdict << "</td><td>" << link << "</td><td>"
            << escape (decidedBy) << "</td><td class=\"num\">" << levelText (f.standard.integratedLufs, "LUFS") << "</td><td class=\"num\">"
            << levelText (f.standard.truePeakDbtp, "dBTP") << "</td><td class=\"num\">" << events << "</td></tr>\n";
    }
    out << "</tbody></table></section>\n<footer>Written by kiv_render: each report is report.html in the file's own folder.</footer>\n</body>\n</html>\n";
    return out.toString();
}
} // namespace htmlreport
