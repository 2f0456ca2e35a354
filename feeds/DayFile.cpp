#include "DayFile.h"

#include "process/ErrnoText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool writeAll (int descriptor, const char* data, size_t size, size_t& written)
{
    written = 0;
    while (written < size)
    {
        const auto n = ::write (descriptor, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<size_t> (n);
    }
    return true;
}
} // namespace

DayFile::DayFile (juce::File outputFolder, juce::String fileName, juce::String header)
    : folder (std::move (outputFolder))
    , name (std::move (fileName))
{
    setHeader (header);
}

void DayFile::setHeader (const juce::String& header)
{
    headerLine = header.isEmpty() ? std::string() : (header + "\n").toStdString();
}

DayFile::~DayFile()
{
    flush();
    close();
}

void DayFile::close()
{
    if (descriptor >= 0)
        ::close (descriptor);
    descriptor = -1;
    openDay = {};
}

void DayFile::reopen()
{
    close();
}

DayFile::Repaired DayFile::takeRepair()
{
    return std::exchange (repaired, {});
}

juce::String DayFile::open (const juce::String& day, const std::string& header)
{
    close();
    const auto dayFolder = folder.getChildFile (day);
    if (::mkdir (dayFolder.getFullPathName().toRawUTF8(), 0755) != 0 && errno != EEXIST)
        return "cannot create " + dayFolder.getFullPathName() + ": " + errnoText();
    const auto path = dayFolder.getChildFile (name).getFullPathName();
    // Never through a link someone planted: neither for the day's folder nor in it.
    const int folderFd = ::open (dayFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return "cannot open " + dayFolder.getFullPathName() + ": " + errnoText();
    int fd = ::openat (folderFd, name.toRawUTF8(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 && ! header.empty())
        fd = beginUnder (folderFd, fd, header);
    const auto openError = errno;
    ::close (folderFd);
    if (fd < 0)
        return "cannot open " + path + ": " + errnoText (openError);
    struct stat status
    {
    };
    if (::fstat (fd, &status) != 0 || ! S_ISREG (status.st_mode))
    {
        ::close (fd);
        return "cannot open " + path + ": not a regular file";
    }

    // A last line without its newline was torn by a crash: cut back to the last whole line.
    auto size = static_cast<juce::int64> (status.st_size);
    if (size > 0)
    {
        char last = '\n';
        if (::pread (fd, &last, 1, size - 1) != 1)
        {
            ::close (fd);
            return "cannot read " + path + ": " + errnoText();
        }
        if (last != '\n')
        {
            constexpr juce::int64 chunk = 4096;
            juce::int64 keep = 0;
            char buffer[chunk];
            for (auto end = size; end > 0 && keep == 0;)
            {
                const auto start = juce::jmax<juce::int64> (0, end - chunk);
                const auto n = ::pread (fd, buffer, static_cast<size_t> (end - start), start);
                if (n != end - start)
                {
                    ::close (fd);
                    return "cannot read " + path + ": " + errnoText();
                }
                for (auto i = n; i > 0; --i)
                    if (buffer[i - 1] == '\n')
                    {
                        keep = start + i;
                        break;
                    }
                end = start;
            }
            if (::ftruncate (fd, keep) != 0)
            {
                ::close (fd);
                return "cannot repair " + path + ": " + errnoText();
            }
            repaired = { day, size - keep };
            size = keep;
        }
    }
    descriptor = fd;
    openDay = day;
    openHeader = header;
    needsHeader = size == 0 && ! header.empty();
    return {};
}

int DayFile::beginUnder (int folderFd, int fd, const std::string& header)
{
    // A file that starts with another header is moved aside whole; a file that is empty, or
    // starts with this header, is the one to go on.
    // A header cut short by a crash is the start of this one: the repair below cuts it off.
    std::string first (header.size(), '\0');
    const auto n = ::pread (fd, first.data(), first.size(), 0);
    if (n >= 0 && header.compare (0, static_cast<size_t> (n), first, 0, static_cast<size_t> (n)) == 0)
        return fd;
    if (n < 0)
    {
        const auto error = errno;
        ::close (fd);
        errno = error;
        return -1;
    }
    ::close (fd);
    const auto stem = name.upToLastOccurrenceOf (".", false, false), extension = name.fromLastOccurrenceOf (".", true, false);
    for (int number = 1; number < 10000; ++number)
    {
        const auto aside = stem + "." + juce::String (number) + extension;
        struct stat existing
        {
        };
        if (::fstatat (folderFd, aside.toRawUTF8(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (::renameat (folderFd, name.toRawUTF8(), folderFd, aside.toRawUTF8()) != 0)
            return -1;
        return ::openat (folderFd, name.toRawUTF8(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    errno = EEXIST;
    return -1;
}

void DayFile::append (const juce::String& day, const juce::String& line)
{
    if (pending.empty() || pending.back().day != day || pending.back().header != headerLine)
        pending.push_back ({ day, {}, false, headerLine });
    auto& waiting = pending.back().lines;
    waiting += line.toStdString();
    waiting += '\n';
}

juce::String DayFile::flush()
{
    // A day whose file cannot be opened (a link planted for its folder) keeps its lines and
    // holds up no other day; a write the disk refuses stops this flush, as every day's would.
    juce::String problem;
    for (auto it = pending.begin(); it != pending.end();)
    {
        auto& waiting = *it;
        if (descriptor < 0 || openDay != waiting.day || openHeader != waiting.header)
            if (auto failed = open (waiting.day, waiting.header); failed.isNotEmpty())
            {
                if (problem.isEmpty())
                    problem = failed;
                ++it;
                continue;
            }
        if (needsHeader)
        {
            size_t written = 0;
            if (! writeAll (descriptor, openHeader.data(), openHeader.size(), written))
            {
                // Nothing of it stays: the next attempt starts the file again.
                const auto error = errno;
                [[maybe_unused]] const auto cut = ::ftruncate (descriptor, 0);
                return "cannot write " + pathOf (openDay) + ": " + errnoText (error);
            }
            needsHeader = false;
        }
        size_t written = 0;
        const bool whole = writeAll (descriptor, waiting.lines.data(), waiting.lines.size(), written);
        const auto error = errno;
        if (written > 0)
            waiting.startsWithRest = waiting.lines[written - 1] != '\n';
        // What was written leaves the queue; the rest of a line cut short is written next time,
        // so the file never ends torn while the logger runs.
        waiting.lines.erase (0, written);
        if (! whole)
            return "cannot write " + pathOf (openDay) + ": " + errnoText (error);
        it = pending.erase (it);
        if (::fdatasync (descriptor) != 0)
            return "cannot flush " + pathOf (openDay) + ": " + errnoText();
    }
    return problem;
}

juce::String DayFile::pathOf (const juce::String& day) const
{
    return folder.getChildFile (day).getChildFile (name).getFullPathName();
}
