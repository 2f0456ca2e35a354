#include "FeedTime.h"

#include <ctime>

namespace
{
constexpr juce::int64 msPerSecond = 1000;

juce::int64 floorDiv (juce::int64 a, juce::int64 b) noexcept
{
    return a >= 0 ? a / b : (a - b + 1) / b;
}

std::tm localOf (juce::int64 utcMs)
{
    const auto seconds = static_cast<std::time_t> (floorDiv (utcMs, msPerSecond));
    std::tm local {};
    localtime_r (&seconds, &local);
    return local;
}

juce::int64 msOf (std::time_t seconds) noexcept
{
    return static_cast<juce::int64> (seconds) * msPerSecond;
}

juce::String twoDigits (int value)
{
    return juce::String (value).paddedLeft ('0', 2);
}

// The local time as given, fields out of range normalised, read as the zone's.
std::optional<std::time_t> fromLocal (std::tm local)
{
    local.tm_isdst = -1;
    const auto seconds = std::mktime (&local);
    if (seconds == static_cast<std::time_t> (-1))
        return std::nullopt;
    return seconds;
}
} // namespace

namespace feedtime
{
juce::String iso (juce::int64 utcMs, bool withMilliseconds)
{
    const auto local = localOf (utcMs);
    juce::String text;
    text << juce::String (local.tm_year + 1900).paddedLeft ('0', 4) << '-' << twoDigits (local.tm_mon + 1) << '-' << twoDigits (local.tm_mday) << 'T'
         << twoDigits (local.tm_hour) << ':' << twoDigits (local.tm_min) << ':' << twoDigits (local.tm_sec);
    if (withMilliseconds)
        text << '.' << juce::String (utcMs - floorDiv (utcMs, msPerSecond) * msPerSecond).paddedLeft ('0', 3);
    const auto offsetMinutes = static_cast<int> (local.tm_gmtoff / 60);
    const auto magnitude = std::abs (offsetMinutes);
    text << (offsetMinutes < 0 ? '-' : '+') << twoDigits (magnitude / 60) << ':' << twoDigits (magnitude % 60);
    return text;
}

juce::String dayName (juce::int64 utcMs)
{
    return iso (utcMs).substring (0, 10);
}

std::optional<juce::int64> dayMoment (const juce::String& name)
{
    // Noon: every zone's clocks change at night, so noon exists once on every day.
    const auto noon = parseIso (name + "T12:00:00");
    return noon.has_value() && dayName (*noon) == name ? noon : std::nullopt;
}

juce::int64 dayStart (juce::int64 utcMs)
{
    auto local = localOf (utcMs);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // A zone whose clocks skip midnight starts the day at the first moment that exists.
    const auto start = fromLocal (local);
    return start.has_value() ? msOf (*start) : utcMs;
}

juce::int64 nextDayStart (juce::int64 utcMs)
{
    auto local = localOf (utcMs);
    local.tm_mday += 1;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    const auto start = fromLocal (local);
    return start.has_value() ? msOf (*start) : utcMs + 24 * 3600 * msPerSecond;
}

juce::int64 hourStart (juce::int64 utcMs)
{
    const auto local = localOf (utcMs);
    const auto intoSecond = utcMs - floorDiv (utcMs, msPerSecond) * msPerSecond;
    return utcMs - (static_cast<juce::int64> (local.tm_min) * 60 + local.tm_sec) * msPerSecond - intoSecond;
}

std::optional<juce::int64> parseIso (const juce::String& given)
{
    const auto text = given.trim();
    const auto digitsAt = [&] (int start, int count) -> std::optional<int> {
        if (start + count > text.length())
            return std::nullopt;
        int value = 0;
        for (int i = start; i < start + count; ++i)
        {
            if (! juce::CharacterFunctions::isDigit (text[i]))
                return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = digitsAt (0, 4), month = digitsAt (5, 2), day = digitsAt (8, 2), hour = digitsAt (11, 2), minute = digitsAt (14, 2), second = digitsAt (17, 2);
    if (! (year && month && day && hour && minute && second) || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') || text[13] != ':'
        || text[16] != ':')
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;

    int position = 19;
    juce::int64 milliseconds = 0;
    if (text[position] == '.' || text[position] == ',')
    {
        int digits = 0;
        juce::int64 scale = 100;
        for (++position; juce::CharacterFunctions::isDigit (text[position]); ++position, ++digits)
        {
            milliseconds += (text[position] - '0') * scale; // beyond milliseconds, cut off
            scale /= 10;
        }
        if (digits == 0)
            return std::nullopt;
    }

    std::tm fields {};
    fields.tm_year = *year - 1900;
    fields.tm_mon = *month - 1;
    fields.tm_mday = *day;
    fields.tm_hour = *hour;
    fields.tm_min = *minute;
    fields.tm_sec = *second;

    const auto rest = text.substring (position);
    if (rest.isEmpty())
    {
        // Local: the time must exist once; mktime would quietly move a skipped hour, and take
        // either meaning of a repeated one.
        std::optional<juce::int64> found;
        for (const int dst : { 0, 1 })
        {
            auto attempt = fields;
            attempt.tm_isdst = dst;
            const auto seconds = std::mktime (&attempt);
            if (seconds == static_cast<std::time_t> (-1))
                continue;
            const auto back = localOf (msOf (seconds));
            if (back.tm_year != fields.tm_year || back.tm_mon != fields.tm_mon || back.tm_mday != fields.tm_mday || back.tm_hour != fields.tm_hour
                || back.tm_min != fields.tm_min || back.tm_sec != fields.tm_sec)
                continue;
            if (found.has_value() && *found != msOf (seconds))
                return std::nullopt;
            found = msOf (seconds);
        }
        if (! found.has_value())
            return std::nullopt;
        return *found + milliseconds;
    }

    int offsetMinutes = 0;
    if (rest != "Z")
    {
        const auto sign = rest[0];
        const auto hours = digitsAt (position + 1, 2);
        const auto minutesAt = rest.length() == 6 && rest[3] == ':' ? 4 : 3;
        const auto minutes = digitsAt (position + minutesAt, 2);
        if ((sign != '+' && sign != '-') || ! hours || ! minutes || rest.length() != minutesAt + 2 || *hours > 23 || *minutes > 59)
            return std::nullopt;
        offsetMinutes = (sign == '-' ? -1 : 1) * (*hours * 60 + *minutes);
    }
    // The fields as UTC, then the offset taken away; the day must exist in its month.
    auto utcFields = fields;
    const auto seconds = timegm (&utcFields);
    if (utcFields.tm_mday != *day)
        return std::nullopt;
    return msOf (seconds) - offsetMinutes * 60 * msPerSecond + milliseconds;
}
} // namespace feedtime
