/*
 * Gets bytes onto the disk with POSIX calls and turns a failure into a sentence with the system's
 * reason; an empty string means success. replace() runs the other two in a fixed order: writeNew()
 * flushes a temporary file, the rename puts it in place, syncFolder() flushes the folder's entry.
 * Renaming before the flush could leave the target's name on unwritten data after a power cut.
 */
#include "DurableFile.h"

#include "process/ErrnoText.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace durablefile
{
juce::String writeNew (const juce::File& file, const void* data, size_t size, const juce::File& shownAs)
{
    const auto failed = [&] (int error) {
        ::unlink (file.getFullPathName().toRawUTF8());
        return "cannot write " + shownAs.getFullPathName() + ": " + errnoText (error);
    };
    constexpr mode_t fileMode = 0666; // as the umask allows, as any program's new file
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
    // Returns without failed(), whose unlink would delete a file of that name that this call did
    // not create.
    if (fd < 0)
        return "cannot write " + shownAs.getFullPathName() + ": " + errnoText();

    const auto* bytes = static_cast<const char*> (data);
    for (size_t done = 0; done < size;)
    {
        const auto wrote = ::write (fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
        {
            const int error = wrote < 0 ? errno : ENOSPC; // a write of nothing: the disk is full
            ::close (fd);
            return failed (error);
        }
        // A write may take only a part: after 4096 of 10000 bytes the next call starts at 4096
        // with 5904 left.
        done += static_cast<size_t> (wrote);
    }
    // A file system may report a failed write only when the data reaches the disk.
    if (::fsync (fd) != 0)
    {
        // Kept before close() and unlink(), either of which may overwrite errno.
        const int error = errno;
        ::close (fd);
        return failed (error);
    }
    if (::close (fd) != 0)
        return failed (errno);
    return {};
}

juce::String syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return "cannot open " + folder.getFullPathName() + " to flush it to the disk: " + errnoText();
    juce::String problem;
    if (::fsync (fd) != 0)
        problem = "cannot flush " + folder.getFullPathName() + " to the disk: " + errnoText();
    ::close (fd);
    return problem;
}

juce::String replace (const juce::File& target, const void* data, size_t size)
{
    // Beside the target, so that the rename stays within one file system; the process number and
    // random digits keep writers apart.
    const auto temporary = target.getSiblingFile (".kiv-" + juce::String (static_cast<int> (::getpid())) + "-" + juce::String::toHexString (juce::Random().nextInt64()) + "-" + target.getFileName());
    if (const auto problem = writeNew (temporary, data, size, target); problem.isNotEmpty())
        return problem;
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        const auto reason = errnoText();
        temporary.deleteFile();
        return "cannot write " + target.getFullPathName() + ": " + reason;
    }
    // The new content is already in place under the target's name when this fails.
    if (const auto problem = syncFolder (target.getParentDirectory()); problem.isNotEmpty())
        return "cannot write " + target.getFullPathName() + ": " + problem;
    return {};
}
} // namespace durablefile
