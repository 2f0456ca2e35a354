// The folder a run writes into: one run's files at a time, nothing of a failed run, and
// nothing written or deleted outside it.

#include "reporting/OutputFolder.h"
#include "reporting/PngEncoder.h"
#include "tests/support/RenderFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <sys/resource.h>
#include <thread>

namespace
{
using renderfixtures::runRenderer;
using renderfixtures::Scratch;

/** Every name under the folder, relative to it: links, folders and hidden files included. */
std::set<juce::String> contents (const juce::File& folder)
{
    std::set<juce::String> names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        names.insert (entry.getFile().getRelativePathFrom (folder));
    return names;
}

juce::Image picture (juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, 8, 8, false);
    image.clear (image.getBounds(), colour);
    return image;
}

juce::File writeAudioFile (const Scratch& scratch)
{
    juce::WavAudioFormat wav;
    return renderfixtures::writeAudio (scratch.folder.getChildFile ("mix.wav"), wav, 2, 48000.0, 48000, 16, renderfixtures::toneBetween (0.5f, 0.0, 1.0));
}
} // namespace

TEST (OutputFolder, ASubFolderMustBeARealFolderInside)
{
    Scratch scratch;
    const auto outside = scratch.folder.getChildFile ("outside");
    outside.createDirectory();
    outside.getChildFile ("frame-000001.png").replaceWithText ("someone else's");

    struct Case
    {
        const char* why;
        std::function<void (const juce::File& frames)> plant;
        const char* problem; // empty: accepted
    };
    const Case cases[] = {
        { "missing: made", [] (const juce::File&) {}, "" },
        { "a real folder", [] (const juce::File& f) { f.createDirectory(); }, "" },
        { "a link to a folder outside", [&] (const juce::File& f) { outside.createSymbolicLink (f, true); }, "is a symbolic link; kiv_render writes only into real folders inside" },
        { "a link to nowhere", [&] (const juce::File& f) { outside.getChildFile ("none").createSymbolicLink (f, true); }, "is a symbolic link" },
        { "a file", [] (const juce::File& f) { f.replaceWithText ("x"); }, "is a file, not a folder" },
    };
    for (const auto& c : cases)
    {
        const auto out = scratch.folder.getChildFile ("out");
        out.deleteRecursively (false);
        out.createDirectory();
        c.plant (out.getChildFile ("frames"));
        OutputFolder folder (out);
        const auto problem = folder.prepare ("frames");
        EXPECT_TRUE (juce::String (c.problem).isEmpty() ? problem.isEmpty() : problem.contains (c.problem)) << c.why << ": " << problem;
        if (problem.isEmpty())
        {
            EXPECT_TRUE (out.getChildFile ("frames").isDirectory() && ! out.getChildFile ("frames").isSymbolicLink()) << c.why;
        }
    }
    EXPECT_EQ (contents (outside), std::set<juce::String> { "frame-000001.png" });
    EXPECT_EQ (outside.getChildFile ("frame-000001.png").loadFileAsString(), "someone else's");
}

TEST (OutputFolder, ARunThatDoesNotCommitLeavesTheFolderAsItFoundIt)
{
    Scratch scratch;
    const auto earlier = scratch.folder.getChildFile ("earlier");
    earlier.getChildFile ("frames").createDirectory();
    earlier.getChildFile ("editor.png").replaceWithText ("earlier editor");
    earlier.getChildFile ("frames/frame-000000.png").replaceWithText ("earlier frame");
    const auto fresh = scratch.folder.getChildFile ("fresh/run"); // neither folder there yet

    for (const auto& out : { earlier, fresh })
    {
        const auto before = contents (out);
        {
            OutputFolder folder (out);
            ASSERT_EQ (folder.prepare(), juce::String());
            ASSERT_EQ (folder.prepare ("frames"), juce::String());
            EXPECT_EQ (folder.writePng ("editor.png", picture (juce::Colours::red)), juce::String());
            EXPECT_EQ (folder.writePng ("frames/frame-000000.png", picture (juce::Colours::red)), juce::String());
            EXPECT_EQ (folder.writeText ("readings.csv", "time_s\n"), juce::String());
            EXPECT_FALSE (folder.fileFor ("readings.csv").exists()) << "in place before the run has succeeded";
        }
        EXPECT_EQ (contents (out), before) << out.getFullPathName();
    }
    EXPECT_EQ (earlier.getChildFile ("editor.png").loadFileAsString(), "earlier editor");
    EXPECT_FALSE (scratch.folder.getChildFile ("fresh").exists()) << "the folders the run made";
}

TEST (OutputFolder, ACommittedRunReplacesTheEarlierPicturesAndNothingElse)
{
    Scratch scratch;
    const auto out = scratch.folder.getChildFile ("out");
    const auto outside = scratch.folder.getChildFile ("outside.png");
    outside.replaceWithText ("someone else's");
    out.getChildFile ("frames").createDirectory();
    for (const char* name : { "editor.png", "editor-at-2.50s.png", "editor-at-8.50s.png", "frames/frame-000000.png", "frames/frame-000001.png", "frames/frame-000002.png" })
        out.getChildFile (name).replaceWithText ("earlier run");
    out.getChildFile ("notes.txt").replaceWithText ("the engineer's");
    out.getChildFile ("editor-at-9.00s.png").createDirectory();                      // a folder, not ours
    outside.createSymbolicLink (out.getChildFile ("frames/frame-000009.png"), true); // a link, not ours
    outside.createSymbolicLink (out.getChildFile ("editor-at-1.00s.png"), true);     // replaced, not written through

    OutputFolder folder (out);
    ASSERT_EQ (folder.prepare ("frames"), juce::String());
    for (const char* name : { "editor-at-1.00s.png", "frames/frame-000000.png", "frames/frame-000001.png" })
        ASSERT_EQ (folder.writePng (name, picture (juce::Colours::green)), juce::String()) << name;
    ASSERT_EQ (folder.commit(), juce::String());

    const std::set<juce::String> expected { "editor-at-1.00s.png", "editor-at-9.00s.png", "frames", "frames/frame-000000.png", "frames/frame-000001.png", "frames/frame-000009.png", "notes.txt" };
    EXPECT_EQ (contents (out), expected);
    EXPECT_FALSE (out.getChildFile ("editor-at-1.00s.png").isSymbolicLink());
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (out.getChildFile ("frames/frame-000001.png")).isValid());
    EXPECT_TRUE (out.getChildFile ("frames/frame-000009.png").isSymbolicLink());
    EXPECT_EQ (outside.loadFileAsString(), "someone else's");
}

TEST (OutputFolder, ACommitThatFailsLeavesTheEarlierRunWhole)
{
    // The new run's last file cannot take its name (a folder with something in it holds it),
    // after its other files have replaced the earlier ones: the earlier run is put back whole.
    Scratch scratch;
    const auto out = scratch.folder.getChildFile ("out");
    out.getChildFile ("frames").createDirectory();
    for (const char* name : { "editor.png", "loudness.png", "readings.csv", "frames/frame-000000.png" })
        out.getChildFile (name).replaceWithText (juce::String ("earlier ") + name);
    out.getChildFile ("report.html").getChildFile ("kept.txt").create();
    const auto before = contents (out);

    {
        OutputFolder folder (out);
        ASSERT_EQ (folder.prepare ("frames"), juce::String());
        ASSERT_EQ (folder.writePng ("editor.png", picture (juce::Colours::green)), juce::String());
        ASSERT_EQ (folder.writePng ("frames/frame-000001.png", picture (juce::Colours::green)), juce::String());
        ASSERT_EQ (folder.writeText ("readings.csv", "new"), juce::String());
        ASSERT_EQ (folder.writeText ("report.html", "new"), juce::String());
        const auto problem = folder.commit();
        EXPECT_TRUE (problem.contains ("report.html") && problem.contains ("the earlier run's files are as they were")) << problem;
    }

    EXPECT_EQ (contents (out), before);
    for (const char* name : { "editor.png", "loudness.png", "readings.csv", "frames/frame-000000.png" })
        EXPECT_EQ (out.getChildFile (name).loadFileAsString(), juce::String ("earlier ") + name);
}

TEST (OutputFolder, AFailedWriteGivesTheSystemsReason)
{
    // A file size limit makes every write past it fail as a full disk does, with a reason.
    Scratch scratch;
    OutputFolder folder (scratch.folder.getChildFile ("out"));
    ASSERT_EQ (folder.prepare(), juce::String());
    rlimit before {};
    getrlimit (RLIMIT_FSIZE, &before);
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 1000;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
    const auto problem = folder.writeText ("readings.csv", juce::String::repeatedString ("0.000,-inf\n", 1000));
    setrlimit (RLIMIT_FSIZE, &before);
    std::signal (SIGXFSZ, previousHandler);
    EXPECT_EQ (problem, "cannot write " + scratch.folder.getChildFile ("out/readings.csv").getFullPathName() + ": " + juce::String (std::strerror (EFBIG)));
    EXPECT_EQ (contents (scratch.folder.getChildFile ("out")), std::set<juce::String>()) << "the part written is removed";
}

TEST (OutputFolder, AFolderThatTakesNoFilesSaysWhy)
{
    // Not even root may create a file in sysfs.
    OutputFolder folder (juce::File ("/sys"));
    const auto problem = folder.prepare();
    EXPECT_TRUE (problem.startsWith ("cannot write into /sys: ")) << problem;
    EXPECT_GT (problem.length(), juce::String ("cannot write into /sys: ").length()) << "the reason is missing";
}

TEST (OutputFolder, TheRenderHostNeverWritesThroughALinkedFramesFolder)
{
    Scratch scratch;
    const auto mix = writeAudioFile (scratch);
    const auto out = scratch.folder.getChildFile ("out");
    const auto elsewhere = scratch.folder.getChildFile ("elsewhere");
    elsewhere.createDirectory();
    elsewhere.getChildFile ("frame-000000.png").replaceWithText ("someone else's");
    out.createDirectory();
    elsewhere.createSymbolicLink (out.getChildFile ("frames"), true);

    const auto result = runRenderer ({ mix.getFullPathName(), "--out", out.getFullPathName(), "--frames", "5" });
    EXPECT_EQ (result.exitCode, 1) << result.output;
    EXPECT_TRUE (result.output.contains ("frames is a symbolic link")) << result.output;
    EXPECT_EQ (contents (elsewhere), std::set<juce::String> { "frame-000000.png" });
    EXPECT_EQ (elsewhere.getChildFile ("frame-000000.png").loadFileAsString(), "someone else's");
}

TEST (OutputFolder, ARerunIntoTheSameFolderShowsOneRun)
{
    Scratch scratch;
    const auto mix = writeAudioFile (scratch);
    const auto out = scratch.folder.getChildFile ("out");
    const auto run = [&] (const juce::StringArray& options) {
        juce::StringArray args { mix.getFullPathName(), "--out", out.getFullPathName(), "--no-csv", "--no-plot" };
        args.addArray (options);
        const auto result = runRenderer (args);
        EXPECT_EQ (result.exitCode, 0) << result.output;
    };
    run ({ "--at", "0.5", "--frames", "10" });
    run ({ "--at", "0.25", "--frames", "2", "--no-picture" });
    const std::set<juce::String> second { "editor-at-0.25s.png", "frames", "frames/frame-000000.png", "frames/frame-000001.png", "frames/frame-000002.png", "report.html" };
    EXPECT_EQ (contents (out), second);
    // A report left from another run would give that run's verdict.
    run ({ "--no-picture", "--no-html" });
    EXPECT_EQ (contents (out), std::set<juce::String> { "frames" });
}

TEST (OutputFolder, RunsStartedTogetherMakeTheirCommonParentBetweenThem)
{
    // The runs of a batch start at once, each into its own folder under one that does not
    // exist yet: whichever makes it first, neither may fail because the other did.
    Scratch scratch;
    constexpr int rounds = 50;
    for (int round = 0; round < rounds; ++round)
    {
        const auto parent = scratch.folder.getChildFile ("reports-" + juce::String (round));
        std::atomic<int> ready { 0 };
        juce::String problems[2];
        const auto run = [&] (int which) {
            OutputFolder folder (parent.getChildFile (which == 0 ? "one" : "two"));
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            problems[which] = folder.prepare();
            if (problems[which].isEmpty())
                problems[which] = folder.writeText ("readings.csv", "time_s\n");
            if (problems[which].isEmpty())
                problems[which] = folder.commit();
        };
        std::thread first (run, 0), second (run, 1);
        first.join();
        second.join();
        EXPECT_TRUE (problems[0].isEmpty() && problems[1].isEmpty()) << "round " << round << ": " << problems[0] << " / " << problems[1];
    }
}

TEST (OutputFolder, PicturesKeepEveryPixelThroughTheirEncoding)
{
    // Pictures are encoded by our own settings of libpng: read back by the framework, every
    // pixel must be the one the framework's own writer keeps, translucent ones too (the
    // framework's pixels are premultiplied, PNG's are not).
    juce::Image image (juce::Image::ARGB, 61, 37, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0x40123456));
        g.setGradientFill (juce::ColourGradient (juce::Colours::red.withAlpha (0.2f), 0.0f, 0.0f, juce::Colours::cyan, 61.0f, 37.0f, false));
        g.fillEllipse (3.0f, 2.0f, 50.0f, 30.0f);
        g.setColour (juce::Colours::white);
        g.drawText ("kiv", image.getBounds(), juce::Justification::centred);
    }
    juce::MemoryOutputStream framework;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, framework));
    const auto ours = pngencoder::encode (image);
    ASSERT_FALSE (ours.isEmpty());
    const auto expected = juce::ImageFileFormat::loadFrom (framework.getData(), framework.getDataSize());
    const auto decoded = juce::ImageFileFormat::loadFrom (ours.getData(), ours.getSize());
    ASSERT_TRUE (decoded.isValid());
    ASSERT_EQ (decoded.getBounds(), expected.getBounds());
    int differing = 0;
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
            differing += decoded.getPixelAt (x, y) != expected.getPixelAt (x, y);
    EXPECT_EQ (differing, 0);
}
