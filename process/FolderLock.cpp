/*
 * Tries the lock once, without waiting: the constructor ends with either an open descriptor, which
 * is the lock itself, or a reason in failure.
 */
#include "FolderLock.h"

#include "ErrnoText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FolderLock::FolderLock (const juce::File& folder, const juce::String& fileName)
{
    const auto path = folder.getChildFile (fileName).getFullPathName();
    // No O_TRUNC here: a process about to be refused must still find the holder's id in the file.
    descriptor = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0)
    {
        failure = "cannot open " + path + ": " + errnoText();
        return;
    }
    if (::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
    {
        // Kept before pread, which may overwrite errno.
        const auto error = errno;
        char text[32] {};
        const auto n = ::pread (descriptor, text, sizeof (text) - 1, 0);
        const auto holder = juce::String (text, static_cast<size_t> (juce::jmax<ssize_t> (0, n))).trim();
        failure = error == EWOULDBLOCK ? "held by " + (holder.containsOnly ("0123456789") && holder.isNotEmpty() ? "process " + holder : juce::String ("another process"))
                                       : "cannot lock " + path + ": " + errnoText (error);
        ::close (descriptor);
        descriptor = -1;
        return;
    }
    // Emptied before the write: "87" and a newline over "1234" would leave a stray 4 on a second
    // line, and the next one refused would read no id.
    const auto pid = juce::String (static_cast<int> (::getpid())) + "\n";
    // The id only helps the message of one refused: the lock holds without it.
    const bool told = ::ftruncate (descriptor, 0) == 0 && ::pwrite (descriptor, pid.toRawUTF8(), pid.getNumBytesAsUTF8(), 0) > 0;
    juce::ignoreUnused (told);
}

FolderLock::~FolderLock()
{
    if (descriptor >= 0)
        ::close (descriptor);
}
