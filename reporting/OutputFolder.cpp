#include "OutputFolder.h"

#include "DurableFile.h"
#include "PngEncoder.h"
#include "process/ErrnoText.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* framesFolder = "frames";

/** A folder opened for the *at() calls, closed with this. */
struct OpenFolder
{
    int descriptor = -1;
    ~OpenFolder()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }
};

// The files a run writes: an earlier run's are replaced together (a report left from another
// run would give that run's verdict).
const juce::StringArray earlierRunFiles { "editor.png", "editor-at-*s.png", "loudness.png", "readings.csv", "events.csv", "channels.csv", "report.html" };

/** The regular files directly inside the open folder whose names match one of the patterns.
    Links, folders and anything else under such a name are left alone. */
juce::String listMatching (int folder, const juce::String& folderPath, const juce::StringArray& patterns, juce::StringArray& regularFiles)
{
    // Listed first and removed afterwards: a listing that changes under it may skip names.
    juce::StringArray names;
    {
        const int listed = ::dup (folder);
        DIR* listing = listed < 0 ? nullptr : ::fdopendir (listed);
        if (listing == nullptr)
        {
            const auto reason = errnoText();
            if (listed >= 0)
                ::close (listed);
            return "cannot list " + folderPath + ": " + reason;
        }
        ::rewinddir (listing);
        while (const auto* entry = ::readdir (listing))
        {
            const auto name = juce::String::fromUTF8 (entry->d_name);
            for (const auto& pattern : patterns)
                if (name.matchesWildcard (pattern, false))
                {
                    names.add (name);
                    break;
                }
        }
        ::closedir (listing);
    }

    for (const auto& name : names)
    {
        struct stat status
        {
        };
        if (::fstatat (folder, name.toRawUTF8(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (status.st_mode))
            regularFiles.add (name);
    }
    return {};
}
} // namespace

OutputFolder::OutputFolder (juce::File f)
    : folder (std::move (f))
    , temporaryPrefix (".kiv-" + juce::String (static_cast<int> (::getpid())) + "-" + juce::String::toHexString (juce::Random().nextInt64()) + "-")
{
}

OutputFolder::~OutputFolder()
{
    if (committed)
        return;
    for (const auto& path : written)
        temporaryFileFor (path).deleteFile();
    // Only empty ones go: rmdir refuses a folder that holds anything.
    for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it)
        ::rmdir (it->getFullPathName().toRawUTF8());
}

juce::String OutputFolder::prepare (const juce::String& subFolder)
{
    jassert (subFolder.isEmpty() || (! subFolder.containsAnyOf ("/\\") && subFolder != "." && subFolder != ".."));
    const auto target = subFolder.isEmpty() ? folder : folder.getChildFile (subFolder);

    // A link would take the files, and the clean-up of earlier ones, out of the folder.
    struct stat status
    {
    };
    if (subFolder.isNotEmpty() && ::lstat (target.getFullPathName().toRawUTF8(), &status) == 0 && S_ISLNK (status.st_mode))
        return target.getFullPathName() + " is a symbolic link; kiv_render writes only into real folders inside " + folder.getFullPathName();
    if (target.exists() && ! target.isDirectory())
        return target.getFullPathName() + " is a file, not a folder";

    std::vector<juce::File> missing; // innermost first
    for (auto f = target; ! f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
        missing.push_back (f);
    // Made one level at a time. The runs of a batch start together and make the same parent:
    // one that another run made a moment ago is no failure, nor is it this run's to remove.
    constexpr mode_t folderMode = 0777; // as the umask allows
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        if (::mkdir (it->getFullPathName().toRawUTF8(), folderMode) == 0)
            createdFolders.push_back (*it);
        else if (const int error = errno; error != EEXIST || ! it->isDirectory())
            return "cannot create " + target.getFullPathName() + ": " + errnoText (error);
    }

    // Creating the folder can succeed on a read-only file system that already has it; only a
    // real file tells that writing works.
    const auto probe = target.getChildFile (temporaryPrefix + "write-check").getFullPathName();
    const int descriptor = ::open (probe.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
    {
        const auto reason = errnoText();
        return "cannot write into " + target.getFullPathName() + ": " + reason;
    }
    ::close (descriptor);
    ::unlink (probe.toRawUTF8());
    return {};
}

juce::File OutputFolder::temporaryFileFor (const juce::String& relativePath) const
{
    const auto target = fileFor (relativePath);
    return target.getSiblingFile (temporaryPrefix + target.getFileName());
}

juce::String OutputFolder::write (const juce::String& relativePath, const std::function<bool (juce::OutputStream&)>& writer)
{
    const auto target = fileFor (relativePath);
    const auto temporary = temporaryFileFor (relativePath);
    // Written again in the same run: replaced whole.
    const bool again = std::find (written.begin(), written.end(), relativePath) != written.end();
    if (again && ::unlink (temporary.getFullPathName().toRawUTF8()) != 0 && errno != ENOENT)
        return "cannot write " + target.getFullPathName() + ": " + errnoText();

    // Made in memory, then written with the system's own calls: a stream takes a short write
    // on a full disk for success and cannot say why a write failed.
    juce::MemoryOutputStream bytes;
    if (! writer (bytes))
        return "cannot write " + target.getFullPathName() + ": the picture could not be encoded";
    if (const auto problem = durablefile::writeNew (temporary, bytes.getData(), bytes.getDataSize(), target); problem.isNotEmpty())
        return problem;
    if (! again)
        written.push_back (relativePath);
    return {};
}

juce::String OutputFolder::writePng (const juce::String& relativePath, const juce::Image& image)
{
    const auto png = pngencoder::encode (image);
    return write (relativePath, [&] (juce::OutputStream& out) { return ! png.isEmpty() && out.write (png.getData(), png.getSize()); });
}

juce::String OutputFolder::writeText (const juce::String& relativePath, const juce::String& text)
{
    return write (relativePath, [&] (juce::OutputStream& out) { return out.writeText (text, false, false, nullptr); });
}

juce::String OutputFolder::writeBytes (const juce::String& relativePath, const juce::MemoryBlock& bytes)
{
    return write (relativePath, [&] (juce::OutputStream& out) { return out.write (bytes.getData(), bytes.getSize()); });
}

juce::String OutputFolder::commit()
{
    // The earlier run's files keep a second name until this run's are all in place, so that a
    // failure on the way can put every one of them back: the folder then holds the earlier set
    // or this one, whole, never a mixture or neither.
    std::vector<Replaced> earlier;
    if (const auto problem = keepEarlierRun (earlier); problem.isNotEmpty())
    {
        dropKept (earlier);
        return problem;
    }

    // rename() replaces whatever has the final name, a link too, without following it.
    for (size_t i = 0; i < written.size(); ++i)
    {
        const auto target = fileFor (written[i]);
        if (::rename (temporaryFileFor (written[i]).getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            const auto reason = errnoText();
            for (size_t moved = 0; moved < i; ++moved)
                fileFor (written[moved]).deleteFile();
            const auto restored = restore (earlier);
            return "cannot move the finished file to " + target.getFullPathName() + ": " + reason
                   + (restored ? "; the earlier run's files are as they were" : "; the earlier run's files could not all be put back");
        }
    }
    committed = true;

    // What the earlier run had and this one did not write goes now, then the second names.
    for (const auto& file : earlier)
        if (std::find (written.begin(), written.end(), file.relativePath) == written.end())
            fileFor (file.relativePath).deleteFile();
    dropKept (earlier);

    if (const auto problem = durablefile::syncFolder (folder); problem.isNotEmpty())
        return problem;
    if (fileFor (framesFolder).isDirectory())
        return durablefile::syncFolder (fileFor (framesFolder));
    return {};
}

juce::String OutputFolder::keepEarlierRun (std::vector<Replaced>& earlier) const
{
    OpenFolder top { ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (top.descriptor < 0)
    {
        const auto reason = errnoText();
        return "cannot open " + folder.getFullPathName() + ": " + reason;
    }
    juce::StringArray names;
    if (const auto problem = listMatching (top.descriptor, folder.getFullPathName(), earlierRunFiles, names); problem.isNotEmpty())
        return problem;
    for (const auto& name : names)
        earlier.push_back ({ name, {} });

    // Not followed when it is a link, nor looked into when it is no folder: not ours.
    OpenFolder frames { ::openat (top.descriptor, framesFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
    if (frames.descriptor >= 0)
    {
        names.clear();
        if (const auto problem = listMatching (frames.descriptor, fileFor (framesFolder).getFullPathName(), { "frame-*.png" }, names); problem.isNotEmpty())
            return problem;
        for (const auto& name : names)
            earlier.push_back ({ juce::String (framesFolder) + "/" + name, {} });
    }

    // A hard link: the file keeps its name (and its place in the folder) until this run's
    // file replaces it.
    for (auto& file : earlier)
    {
        const auto kept = temporaryFileFor ("old-" + file.relativePath.replaceCharacter ('/', '-'));
        const auto original = fileFor (file.relativePath);
        if (::link (original.getFullPathName().toRawUTF8(), kept.getFullPathName().toRawUTF8()) != 0)
        {
            const auto reason = errnoText();
            return "cannot keep the earlier " + original.getFullPathName() + " until this run's files are in place: " + reason;
        }
        file.kept = kept;
    }
    return {};
}

bool OutputFolder::restore (const std::vector<Replaced>& earlier) const
{
    bool all = true;
    for (const auto& file : earlier)
    {
        if (file.kept == juce::File())
            continue;
        if (::rename (file.kept.getFullPathName().toRawUTF8(), fileFor (file.relativePath).getFullPathName().toRawUTF8()) != 0)
            all = false;
        else // where the name still held the same file, rename() left both names: the second goes
            ::unlink (file.kept.getFullPathName().toRawUTF8());
    }
    return all;
}

void OutputFolder::dropKept (const std::vector<Replaced>& earlier)
{
    for (const auto& file : earlier)
        if (file.kept != juce::File())
            ::unlink (file.kept.getFullPathName().toRawUTF8());
}
