#include "OldDays.h"

#include "TenthJournal.h"
#include "process/ErrnoText.h"

#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Days since 1970 of a folder's name "YYYY-MM-DD", or -1 when the name is not a day. */
juce::int64 dayNumber (const juce::String& name)
{
    if (name.length() != 10 || name[4] != '-' || name[7] != '-' || ! name.removeCharacters ("-").containsOnly ("0123456789"))
        return -1;
    std::tm fields {};
    fields.tm_year = name.substring (0, 4).getIntValue() - 1900;
    fields.tm_mon = name.substring (5, 7).getIntValue() - 1;
    fields.tm_mday = name.substring (8, 10).getIntValue();
    fields.tm_hour = 12;
    auto normalised = fields;
    const auto seconds = timegm (&normalised);
    if (normalised.tm_mday != fields.tm_mday || normalised.tm_mon != fields.tm_mon)
        return -1;
    return static_cast<juce::int64> (seconds) / 86400;
}
} // namespace

const juce::StringArray& olddays::ownFiles()
{
    static const juce::StringArray names { "seconds.csv", "periods.csv", "periods.jsonl", "gaps.csv", "alarms.csv", tenthjournal::fileName, "report.html" };
    return names;
}

int olddays::removeRestartRecords (const juce::File& logFolder, const juce::String& today)
{
    constexpr juce::int64 keptDays = 2; // today and yesterday
    const auto todayNumber = dayNumber (today);
    const int root = ::open (logFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (todayNumber < 0 || root < 0)
        return root < 0 ? 0 : (::close (root), 0);
    int removed = 0;
    if (auto* listing = ::fdopendir (::dup (root)))
    {
        while (const auto* entry = ::readdir (listing))
        {
            const auto number = dayNumber (juce::String (entry->d_name));
            if (number < 0 || todayNumber - number < keptDays)
                continue;
            const int day = ::openat (root, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (day < 0)
                continue;
            struct stat status
            {
            };
            if (::fstatat (day, tenthjournal::fileName, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (status.st_mode) && ::unlinkat (day, tenthjournal::fileName, 0) == 0)
                ++removed;
            ::close (day);
        }
        ::closedir (listing);
    }
    ::close (root);
    return removed;
}

int olddays::remove (const juce::File& logFolder, const juce::String& today, int keepDays, juce::String& problem)
{
    const auto todayNumber = dayNumber (today);
    if (todayNumber < 0 || keepDays < 1)
        return 0;
    const int root = ::open (logFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return 0;
    int removed = 0;
    if (auto* listing = ::fdopendir (::dup (root)))
    {
        juce::StringArray old;
        while (const auto* entry = ::readdir (listing))
        {
            const juce::String name (entry->d_name);
            const auto number = dayNumber (name);
            if (number >= 0 && todayNumber - number >= keepDays)
                old.add (name);
        }
        ::closedir (listing);
        for (const auto& name : old)
        {
            // The day's folder itself, never through a link.
            const int day = ::openat (root, name.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (day < 0)
                continue;
            for (const auto& file : ownFiles())
            {
                struct stat status
                {
                };
                if (::fstatat (day, file.toRawUTF8(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (status.st_mode) && ::unlinkat (day, file.toRawUTF8(), 0) != 0
                    && problem.isEmpty())
                    problem = "cannot remove " + logFolder.getChildFile (name).getChildFile (file).getFullPathName() + ": " + errnoText();
            }
            ::close (day);
            ++removed;
            ::unlinkat (root, name.toRawUTF8(), AT_REMOVEDIR); // only when nothing else is left
        }
    }
    ::close (root);
    return removed;
}
