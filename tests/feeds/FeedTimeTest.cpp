// The log's clock: local days of 23, 24 and 25 hours, hours in zones with half-hour offsets,
// and the times --start reads, with the local times that do not exist or exist twice.

#include "feeds/FeedTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{
/** The zone the process reads its local time in, for one test; the earlier one after it. */
class ZoneForTest
{
public:
    explicit ZoneForTest (const char* zone)
    {
        if (const auto* old = std::getenv ("TZ"))
            earlier = old;
        setenv ("TZ", zone, 1);
        tzset();
    }
    ~ZoneForTest()
    {
        if (earlier.has_value())
            setenv ("TZ", earlier->c_str(), 1);
        else
            unsetenv ("TZ");
        tzset();
    }

private:
    std::optional<std::string> earlier;
};

constexpr juce::int64 hourMs = 3600 * 1000;

juce::int64 utc (const char* text)
{
    return feedtime::parseIso (text).value_or (-1);
}
} // namespace

TEST (FeedTime, LocalDaysAndHours)
{
    struct Case
    {
        const char* zone;
        const char* moment; // UTC
        const char* iso;
        const char* day;
        const char* dayStart; // UTC
        juce::int64 dayHours;
        const char* hourStart; // UTC
    };
    const Case cases[] = {
        { "Europe/Berlin", "2026-12-14T23:30:15.250Z", "2026-12-15T00:30:15+01:00", "2026-12-15", "2026-12-14T23:00:00Z", 24, "2026-12-14T23:00:00Z" },
        { "Europe/Berlin", "2026-03-29T12:00:00Z", "2026-03-29T14:00:00+02:00", "2026-03-29", "2026-03-28T23:00:00Z", 23, "2026-03-29T12:00:00Z" },
        { "Europe/Berlin", "2026-10-25T00:30:00Z", "2026-10-25T02:30:00+02:00", "2026-10-25", "2026-10-24T22:00:00Z", 25, "2026-10-25T00:00:00Z" },
        { "Europe/Berlin", "2026-10-25T01:30:00Z", "2026-10-25T02:30:00+01:00", "2026-10-25", "2026-10-24T22:00:00Z", 25, "2026-10-25T01:00:00Z" },
        { "Asia/Kolkata", "2026-06-01T10:10:00Z", "2026-06-01T15:40:00+05:30", "2026-06-01", "2026-05-31T18:30:00Z", 24, "2026-06-01T09:30:00Z" },
        { "America/New_York", "2026-11-01T05:59:59Z", "2026-11-01T01:59:59-04:00", "2026-11-01", "2026-11-01T04:00:00Z", 25, "2026-11-01T05:00:00Z" },
        { "UTC", "1969-12-31T23:59:59.900Z", "1969-12-31T23:59:59+00:00", "1969-12-31", "1969-12-31T00:00:00Z", 24, "1969-12-31T23:00:00Z" },
    };
    for (const auto& c : cases)
    {
        const ZoneForTest zone (c.zone);
        const auto moment = utc (c.moment);
        SCOPED_TRACE (juce::String (c.zone) + " " + c.moment);
        EXPECT_EQ (feedtime::iso (moment), c.iso);
        EXPECT_EQ (feedtime::dayName (moment), c.day);
        EXPECT_EQ (feedtime::dayStart (moment), utc (c.dayStart));
        EXPECT_EQ (feedtime::nextDayStart (moment) - feedtime::dayStart (moment), c.dayHours * hourMs);
        EXPECT_EQ (feedtime::hourStart (moment), utc (c.hourStart));
    }
}

TEST (FeedTime, ReadsIsoTimes)
{
    const ZoneForTest zone ("Europe/Berlin");
    constexpr juce::int64 refused = -1;
    struct Case
    {
        const char* text;
        juce::int64 utcMs; // refused: none
        const char* why;
    };
    const Case cases[] = {
        { "2026-12-14T06:00:00Z", 1797228000000, "UTC" },
        { "2026-12-14T06:00:00+01:00", 1797224400000, "an offset" },
        { "2026-12-14T06:00:00-0530", 1797247800000, "an offset without its colon" },
        { "2026-12-14T06:00:00", 1797224400000, "local, in winter" },
        { "2026-07-14 06:00:00", 1784001600000, "local, in summer, a space for the T" },
        { "2026-12-14T06:00:00.25Z", 1797228000250, "a fraction" },
        { "2026-03-29T02:30:00", refused, "a local time the spring night skips" },
        { "2026-10-25T02:30:00", refused, "a local time the autumn night has twice" },
        { "2026-10-25T02:30:00+01:00", 1792891800000, "the second of them, by its offset" },
        { "2026-02-30T06:00:00Z", refused, "a day the month does not have" },
        { "2026-02-30T06:00:00", refused, "the same, local" },
        { "2026-12-14T24:00:00Z", refused, "hour 24" },
        { "2026-12-14T06:00:00+1", refused, "a cut offset" },
        { "2026-12-14T06:00:00.Z", refused, "a point without digits" },
        { "2026-12-14", refused, "a date alone" },
        { "tomorrow", refused, "words" },
        { "", refused, "nothing" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (feedtime::parseIso (c.text).value_or (refused), c.utcMs) << c.why;
}
