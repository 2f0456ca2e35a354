#include "OutputFolder.h"

OutputFolder::OutputFolder (juce::File f)
    : folder (std::move (f))
{
}

juce::String OutputFolder::prepare (const juce::String& subFolder)
{
    const auto target = subFolder.isEmpty() ? folder : folder.getChildFile (subFolder);
    if (target.existsAsFile())
        return target.getFullPathName() + " is a file, not a folder";
    if (const auto created = target.createDirectory(); created.failed())
        return "cannot create " + target.getFullPathName() + ": " + created.getErrorMessage();

    // Creating the folder can succeed on a read-only file system that already has it; only a
    // real file tells that writing works.
    const juce::TemporaryFile probe (target.getChildFile (".kiv-write-check"));
    if (! probe.getFile().create().wasOk() || ! probe.getFile().existsAsFile())
        return "cannot write into " + target.getFullPathName();
    return {};
}

juce::String OutputFolder::write (const juce::String& relativePath, const std::function<bool (juce::OutputStream&)>& writer) const
{
    const auto target = fileFor (relativePath);
    juce::TemporaryFile temporary (target);
    juce::int64 bytes = 0;
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk())
            return "cannot write " + target.getFullPathName() + ": " + out.getStatus().getErrorMessage();
        if (! writer (out))
            return "cannot write " + target.getFullPathName();
        out.flush();
        if (out.getStatus().failed())
            return "cannot write " + target.getFullPathName() + ": " + out.getStatus().getErrorMessage();
        bytes = out.getPosition();
    }
    // The stream takes a short write on a full disk for success; only the file's size shows it.
    if (temporary.getFile().getSize() != bytes)
        return "cannot write " + target.getFullPathName() + ": the disk is full";
    if (! temporary.overwriteTargetFileWithTemporary())
        return "cannot move the finished file to " + target.getFullPathName();
    return {};
}

juce::String OutputFolder::writePng (const juce::String& relativePath, const juce::Image& image) const
{
    return write (relativePath, [&] (juce::OutputStream& out) { return juce::PNGImageFormat().writeImageToStream (image, out); });
}

juce::String OutputFolder::writeText (const juce::String& relativePath, const juce::String& text) const
{
    return write (relativePath, [&] (juce::OutputStream& out) { return out.writeText (text, false, false, nullptr); });
}
