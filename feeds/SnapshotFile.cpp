#include "SnapshotFile.h"

#include "process/ErrnoText.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

juce::String snapshotfile::replace (const juce::File& file, const std::string& text)
{
    const auto target = file.getFullPathName();
    // One name, which the next replacement takes over from a run killed mid-write: a folder
    // has one writer (the logger's lock).
    const auto temporary = file.getSiblingFile ("." + file.getFileName() + ".tmp").getFullPathName();
    const auto failed = [&] (int error) {
        ::unlink (temporary.toRawUTF8());
        return "cannot write " + target + ": " + errnoText (error);
    };
    ::unlink (temporary.toRawUTF8()); // one a run left when it was killed mid-write
    const int fd = ::open (temporary.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot write " + target + ": " + errnoText();
    for (size_t written = 0; written < text.size();)
    {
        const auto n = ::write (fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            const auto error = n < 0 ? errno : ENOSPC;
            ::close (fd);
            return failed (error);
        }
        written += static_cast<size_t> (n);
    }
    if (::close (fd) != 0)
        return failed (errno);
    if (std::rename (temporary.toRawUTF8(), target.toRawUTF8()) != 0)
        return failed (errno);
    return {};
}
