/*
 * Writes the rows of a day's tables as CSV and JSON, and reads the CSV back from a day's folder.
 * On the way out, numberCell and textCell shape each value; on the way in, TableReader finds the
 * files, splits their lines with splitLine and hands over cells by column name, which numberFrom,
 * timeFrom and periodFrom turn into values. Both directions have to agree on column order, quoting
 * and what an empty cell means, so a change to one side needs the same change to the other. Rows
 * that do not parse are left out, and reading goes on.
 */
#include "DayTables.h"

#include "FeedTime.h"

#include <cmath>
#include <cstdlib>
#include <map>

namespace daytables
{
// A value that is not finite, such as the -infinity of silence, becomes an empty cell. One that
// rounds to zero loses its sign: -0.001 at two places would print as "-0.00", holds only zeros and
// a point once the minus is gone, and is written "0.00".
juce::String numberCell (double value, int places)
{
    if (! std::isfinite (value))
        return {};
    const auto text = juce::String (value, places);
    return text.removeCharacters ("-").containsOnly ("0.") ? juce::String (0.0, places) : text;
}

juce::String gapLine (juce::int64 startMs, juce::int64 endMs, const juce::String& reason)
{
    juce::String line;
    // The length is in seconds to one place, so 1500 ms reads 1.5. Only the reason is free text
    // and needs textCell.
    line << feedtime::iso (startMs, true) << ',' << feedtime::iso (endMs, true) << ',' << numberCell (static_cast<double> (endMs - startMs) / 1000.0, 1) << ','
         << textCell (reason);
    return line;
}

namespace
{
    /** Whether a spreadsheet would take the text, after any quotes that begin it, for a formula:
        such a text gets one more quote, which the reader takes off again. */
    bool readsAsFormula (const juce::String& text)
    {
        // Leading quotes are skipped so that a text which already has one is marked too: "'=A1" is
        // written "''=A1", and taking one quote off gives back what was there. An empty text
        // yields a null character here and matches nothing.
        const auto first = text.trimCharactersAtStart ("'")[0];
        return first == '=' || first == '+' || first == '-' || first == '@';
    }
} // namespace

nlohmann::ordered_json jsonNumber (double value, int places)
{
    if (! std::isfinite (value))
        return nullptr;
    // Rounds the number itself, so that the JSON holds a number and not a string: -23.014 at two
    // places goes through -2301.4 and -2301 to -23.01.
    const auto scale = std::pow (10.0, places);
    return std::round (value * scale) / scale;
}

juce::String textCell (const juce::String& text)
{
    auto cellText = text;
    // The single quote goes on before the double quotes, as splitLine undoes them in the opposite
    // order: "=a,b" becomes "'=a,b" and is then wrapped because of its comma. Text such as "'tis"
    // starts no formula and is left as it is, here and in splitLine.
    if (readsAsFormula (cellText))
        cellText = "'" + cellText;
    if (cellText.containsAnyOf (",\"\r\n"))
        cellText = "\"" + cellText.replace ("\"", "\"\"") + "\"";
    return cellText;
}

// Walks the line once, with quoted saying whether a comma belongs to the text or ends a cell.
// Inside quotes a doubled quote stands for one, so the peek at the next character must come before
// the quote is taken as the closing one; at the end of the line that peek meets the terminator.
juce::StringArray splitLine (const juce::String& line)
{
    juce::StringArray cells;
    juce::String current;
    bool quoted = false;
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (quoted)
        {
            if (c != '"')
                current << juce::String::charToString (c);
            else if (*(p + 1) == '"')
            {
                current << '"';
                ++p;
            }
            else
                quoted = false;
        }
        else if (c == '"')
            quoted = true;
        else if (c == ',')
        {
            cells.add (current);
            current.clear();
        }
        else
            current << juce::String::charToString (c);
    }
    // The last cell has no comma after it. An empty line therefore gives one empty cell, not none.
    cells.add (current);
    // Takes off the one quote textCell added, and only where the rest reads as a formula. A number
    // cell such as "-23.00" starts with no quote and passes unchanged.
    for (auto& cell : cells)
        if (cell.startsWithChar ('\'') && readsAsFormula (cell))
            cell = cell.substring (1);
    return cells;
}

namespace
{
    constexpr int levelPlaces = 2;

    nlohmann::ordered_json jsonText (const juce::String& text)
    {
        return text.isEmpty() ? nlohmann::ordered_json (nullptr) : nlohmann::ordered_json (text.toStdString());
    }

    /** A cell as a number: NaN when empty, none when it is not one. */
    std::optional<double> numberFrom (const juce::String& cell)
    {
        if (cell.isEmpty())
            return none;
        const auto text = cell.toStdString();
        char* end = nullptr;
        const double value = std::strtod (text.c_str(), &end);
        // The whole cell has to be used up, so "12x" is refused, and so are "inf", "nan" and a
        // figure too large for a double, none of which numberCell writes.
        if (end != text.c_str() + text.size() || ! std::isfinite (value))
            return std::nullopt;
        return value;
    }

    /** A table of the folder read a line at a time, its cells found by the header's names, and
        the files of it moved aside under another header before it ("alarms.1.csv", ...), in
        the order they were. A name that starts with '?' may be missing (its cell then reads
        empty); the columns the matcher takes, if given, follow those named, in the header's order. */
    class TableReader
    {
    public:
        TableReader (const juce::File& file, const juce::StringArray& columnNames, std::function<bool (const juce::String&)> alsoColumns = nullptr)
            : names (columnNames)
            , matcher (std::move (alsoColumns))
        {
            const auto stem = file.getFileNameWithoutExtension(), extension = file.getFileExtension();
            // DayFile gives a file it moves aside the first free number, so counting up from 1
            // goes from the oldest to the newest, and the first number missing ends the search.
            // The file under its plain name is the latest and goes last.
            for (int number = 1;; ++number)
            {
                const auto aside = file.getSiblingFile (stem + "." + juce::String (number) + extension);
                if (! aside.existsAsFile())
                    break;
                files.push_back (aside);
            }
            files.push_back (file);
        }

        /** The next whole row's cells in the order the names were given; false at the end. */
        bool next (juce::StringArray& cells)
        {
            // Reads rows from the open file until it runs out, then opens the next. Before the
            // first call ok is false, so that call opens the first file, and a file that cannot be
            // used leaves ok false and is passed over in the same way.
            for (;;)
            {
                while (ok && ! in->isExhausted())
                {
                    const auto all = splitLine (in->readNextLine());
                    // A torn line, cut by a crash, has fewer cells than the header: skipped.
                    if (all.size() < headerSize)
                        continue;
                    cells.clearQuick();
                    // An index of -1 marks an optional column this file lacks; its empty cell
                    // keeps the later ones in their places.
                    for (const int index : columns)
                        cells.add (index >= 0 ? all[index] : juce::String());
                    return true;
                }
                if (! openNext())
                    return false;
            }
        }

    private:
        bool openNext()
        {
            ok = false;
            // The buffered stream refers to source, so it has to go first.
            in.reset();
            source.reset();
            // False means that no files are left. A file that will not open or lacks a required
            // column returns true with ok still false, so next() moves on instead of ending the
            // table early.
            if (nextFile >= files.size())
                return false;
            source = std::make_unique<juce::FileInputStream> (files[nextFile++]);
            if (! source->openedOk())
                return true; // none to read: on to the next
            in.emplace (*source, bufferBytes);
            const auto header = juce::StringArray::fromTokens (in->readNextLine(), ",", {});
            // Columns are looked up afresh for each file, since files moved aside can have other
            // columns or another order.
            columns.clear();
            for (auto name : names)
            {
                const bool optional = name.startsWithChar ('?');
                const int index = header.indexOf (optional ? name.substring (1) : name);
                if (index < 0 && ! optional)
                    return true; // not a table of ours
                columns.push_back (index);
            }
            // These come after the named columns, so callers find them from names.size() on; how
            // many there are depends on the file.
            if (matcher != nullptr)
                for (int index = 0; index < header.size(); ++index)
                    if (matcher (header[index]))
                        columns.push_back (index);
            headerSize = header.size();
            ok = true;
            return true;
        }

        const juce::StringArray names;
        const std::function<bool (const juce::String&)> matcher;
        std::vector<juce::File> files;
        size_t nextFile = 0;
        std::unique_ptr<juce::FileInputStream> source;
        // A line is read a character at a time: from memory, not a system call each.
        static constexpr int bufferBytes = 1 << 16;
        std::optional<juce::BufferedInputStream> in; // once the file is open: it asks its length
        std::vector<int> columns;
        int headerSize = 0;
        bool ok = false;
    };

    std::optional<juce::int64> timeFrom (const juce::String& cell)
    {
        return feedtime::parseIso (cell);
    }

    /** A period's row from its cells in the header's order; none when one is not what it writes. */
    std::optional<PeriodRecord> periodFrom (const juce::StringArray& c)
    {
        if (c.size() < 16)
            return std::nullopt;
        const auto start = timeFrom (c[1]);
        // An empty end is a period with no end yet, held as -1; csvLine and jsonLine turn a
        // negative end back into an empty cell and null.
        const auto end = c[2].isEmpty() ? std::optional<juce::int64> (-1) : timeFrom (c[2]);
        std::optional<double> numbers[8];
        for (int n = 0; n < 8; ++n)
            numbers[n] = numberFrom (c[5 + n]);
        // Cells 5 to 11 may be empty, for a figure that was not finite, but the count in cell 12
        // may not. It must be digits alone, which also refuses "-1" and "2.0", though both parse
        // as numbers.
        if (! start.has_value() || ! end.has_value() || ! c[12].containsOnly ("0123456789") || c[12].isEmpty()
            || std::any_of (std::begin (numbers), std::end (numbers), [] (const auto& n) { return ! n.has_value(); }))
            return std::nullopt;
        PeriodRecord r;
        r.kind = c[0];
        r.startMs = *start;
        r.endMs = *end;
        r.title = c[3];
        r.status = c[4];
        r.measuredSeconds = *numbers[0];
        r.integratedLufs = *numbers[1];
        r.loudnessRangeLu = *numbers[2];
        r.maxMomentaryLufs = *numbers[3];
        r.maxShortTermLufs = *numbers[4];
        r.truePeakDbtp = *numbers[5];
        r.samplePeakDbfs = *numbers[6];
        // Read again as an integer, because a double cannot hold every count above 2^53.
        r.nonFiniteSamples = c[12].getLargeIntValue();
        r.target = c[13];
        r.verdict = c[14];
        r.decidedBy = c[15];
        return r;
    }
} // namespace

juce::String PeriodRecord::csvLine() const
{
    juce::String line;
    // The sixteen cells stand in the order periodFrom reads them by index, so the two change
    // together. Kind, status, verdict and decidedBy are written bare and must hold no comma or
    // quote; title and target go through textCell. Levels keep two places, so a record read back
    // is equal only to that precision.
    line << kind << ',' << feedtime::iso (startMs) << ',' << (endMs >= 0 ? feedtime::iso (endMs) : juce::String()) << ',' << textCell (title) << ',' << status
         << ',' << numberCell (measuredSeconds, 1) << ',' << numberCell (integratedLufs, levelPlaces) << ',' << numberCell (loudnessRangeLu, levelPlaces) << ','
         << numberCell (maxMomentaryLufs, levelPlaces) << ',' << numberCell (maxShortTermLufs, levelPlaces) << ',' << numberCell (truePeakDbtp, levelPlaces)
         << ',' << numberCell (samplePeakDbfs, levelPlaces) << ',' << nonFiniteSamples << ',' << textCell (target) << ',' << verdict << ',' << decidedBy;
    return line;
}

std::string PeriodRecord::jsonLine() const
{
    nlohmann::ordered_json row;
    row["period"] = kind.toStdString();
    row["start"] = feedtime::iso (startMs).toStdString();
    row["end"] = endMs >= 0 ? nlohmann::ordered_json (feedtime::iso (endMs).toStdString()) : nlohmann::ordered_json (nullptr);
    // Only a programme has a title, and an empty one stays an empty string; for other kinds it is
    // null. Target, verdict and decidedBy are null when empty.
    row["title"] = kind == "programme" ? nlohmann::ordered_json (title.toStdString()) : nlohmann::ordered_json (nullptr);
    row["status"] = status.toStdString();
    row["measured_s"] = jsonNumber (measuredSeconds, 1);
    row["integrated_lufs"] = jsonNumber (integratedLufs, levelPlaces);
    row["loudness_range_lu"] = jsonNumber (loudnessRangeLu, levelPlaces);
    row["max_momentary_lufs"] = jsonNumber (maxMomentaryLufs, levelPlaces);
    row["max_short_term_lufs"] = jsonNumber (maxShortTermLufs, levelPlaces);
    row["true_peak_dbtp"] = jsonNumber (truePeakDbtp, levelPlaces);
    row["sample_peak_dbfs"] = jsonNumber (samplePeakDbfs, levelPlaces);
    row["non_finite_samples"] = nonFiniteSamples;
    row["target"] = jsonText (target);
    row["verdict"] = jsonText (verdict);
    row["decided_by"] = jsonText (decidedBy);
    // An indent of -1 keeps the object on one line. With the replace handler, a title with broken
    // UTF-8 gets replacement characters where dump would otherwise throw.
    return row.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<PeriodRecord> PeriodRecord::fromCsvLine (const juce::String& line)
{
    const auto cells = splitLine (line);
    // The count must match the header exactly, while TableReader also takes rows with more cells
    // than its header.
    return cells.size() == juce::StringArray::fromTokens (periodsHeader, ",", {}).size() ? periodFrom (cells) : std::nullopt;
}

DayRows readDay (const juce::File& dayFolder, size_t limit)
{
    DayRows day;
    juce::StringArray c;

    {
        TableReader periods (dayFolder.getChildFile (periodsFile), juce::StringArray::fromTokens (periodsHeader, ",", {}));
        std::map<std::pair<juce::String, juce::int64>, size_t> rowOf; // a period's row, by kind and start
        while (periods.next (c))
        {
            const auto record = periodFrom (c);
            if (! record.has_value())
                continue;
            const auto& r = *record;
            const auto key = std::make_pair (r.kind, r.startMs);
            // A later row for the same kind and start replaces the earlier one in its place. Rows
            // for hour 10:00, hour 11:00 and hour 10:00 again give two periods, the first with the
            // third row's figures. This goes before the limit check, so a full list still takes
            // updates to the periods it holds.
            if (const auto found = rowOf.find (key); found != rowOf.end())
                day.periods[found->second] = r;
            else if (day.periods.size() < limit)
            {
                rowOf[key] = day.periods.size();
                day.periods.push_back (r);
            }
            else
                ++day.omittedPeriods;
        }
    }

    TableReader gaps (dayFolder.getChildFile (gapsFile), { "start", "end", "reason" });
    while (gaps.next (c))
    {
        const auto start = timeFrom (c[0]), end = timeFrom (c[1]);
        if (! start.has_value() || ! end.has_value())
            continue;
        // Past the limit, rows are counted and not kept, so memory stays bounded and the caller
        // still learns how many were left out. Rows that did not parse are not counted.
        if (day.gaps.size() < limit)
            day.gaps.push_back ({ *start, *end, c[2] });
        else
            ++day.omittedGaps;
    }

    // Before the channel's column, alarms.csv had none.
    TableReader alarms (dayFolder.getChildFile (alarmsFile), { "time", "alarm", "state", "since", "value", "unit", "?channel" });
    while (alarms.next (c))
    {
        const auto at = timeFrom (c[0]), since = timeFrom (c[3]);
        const auto value = numberFrom (c[4]);
        // A state other than these two words drops the row; otherwise anything but "raised" would
        // be stored as cleared.
        if (! at.has_value() || ! since.has_value() || ! value.has_value() || (c[2] != "raised" && c[2] != "cleared"))
            continue;
        if (day.alarms.size() < limit)
            day.alarms.push_back ({ *at, *since, c[1], c[2] == "raised", *value, c[5], c[6] });
        else
            ++day.omittedAlarms;
    }
    return day;
}

void readSeconds (const juce::File& dayFolder, const std::function<void (const SecondReading&)>& take)
{
    // Every channel's true peak, whatever the layout names them: left and right, or L, R, C...
    const auto isTruePeak = [] (const juce::String& name) { return name.startsWith ("true_peak_") && name.endsWith ("_dbtp"); };
    // Rows are handed to the callback one by one and not gathered. The four named columns are
    // cells 0 to 3 and the true peaks follow: cells 4 and 5 under the left and right header, 4 to
    // 9 for six channels.
    TableReader seconds (dayFolder.getChildFile (secondsFile), { "time", "momentary_max_lufs", "short_term_lufs", "correlation_min" }, isTruePeak);
    juce::StringArray c;
    while (seconds.next (c))
    {
        const auto start = timeFrom (c[0]);
        const auto momentary = numberFrom (c[1]), shortTerm = numberFrom (c[2]), correlation = numberFrom (c[3]);
        if (! start.has_value() || ! momentary || ! shortTerm || ! correlation)
            continue;
        SecondReading s;
        s.startMs = *start;
        s.momentaryMaxLufs = *momentary;
        s.shortTermLufs = *shortTerm;
        s.correlationMin = *correlation;
        // fmax: an empty cell (a mono feed's right, a silent channel) gives way to the others.
        bool whole = true;
        for (int k = 4; k < c.size(); ++k)
        {
            const auto peak = numberFrom (c[k]);
            whole = whole && peak.has_value();
            s.truePeakDbtp = peak.has_value() ? std::fmax (s.truePeakDbtp, *peak) : s.truePeakDbtp;
        }
        // A peak cell that is not a number drops the whole second, since the highest of the others
        // could understate it.
        if (whole)
            take (s);
    }
}

juce::String secondsHeaderFor (const ChannelLayout& layout)
{
    // One channel gets the same two-sided header as two, so a mono feed has right-hand columns as
    // well.
    if (layout.size() <= 2)
        return "time,tenths,momentary_max_lufs,short_term_lufs,true_peak_left_dbtp,true_peak_right_dbtp,sample_peak_left_dbfs,"
               "sample_peak_right_dbfs,correlation_min,non_finite_samples";
    // For L, R and C this gives true_peak_L_dbtp, true_peak_R_dbtp and true_peak_C_dbtp, then the
    // three sample peaks, so a row lists all true peaks before the first sample peak. The
    // "true_peak_" and "_dbtp" around each name are what readSeconds matches on.
    juce::String header ("time,tenths,momentary_max_lufs,short_term_lufs");
    for (int ch = 0; ch < layout.size(); ++ch)
        header << ",true_peak_" << layout[ch].name << "_dbtp";
    for (int ch = 0; ch < layout.size(); ++ch)
        header << ",sample_peak_" << layout[ch].name << "_dbfs";
    // The surround column is there only when the layout has such a pair, so rows under this header
    // need the same condition or the last cells shift.
    header << ",correlation_min" << (layout.surroundPair().has_value() ? ",correlation_surround_min" : "") << ",non_finite_samples";
    return header;
}
} // namespace daytables
