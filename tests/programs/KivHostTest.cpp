// kiv_host's command line, run as a user runs it: its help, and the options it refuses.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

// Starts the built kiv_host once per case and per output stream, and checks the exit code together
// with where the message appears. Capturing one stream at a time is what lets the cases tell
// stdout from stderr, so a case costs two runs. Status 0 goes with the help and status 2 with a
// refusal, and the expected stream follows from that status. A refusal must also be a single line,
// which keeps it readable in a script's log.
TEST (KivHost, HelpAndWrongCommandLines)
{
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* output; // on stdout for the help, else on stderr
    };
    const Case cases[] = {
        { { "--help" }, 0, "usage: kiv_host <bundle.vst3 | bundle.lv2>" },
        { { "-h" }, 0, "usage: kiv_host <bundle.vst3 | bundle.lv2>" },
        { {}, 2, "kiv_host: no bundle given (see --help)" },
        { { "--colour" }, 2, "kiv_host: unknown option --colour (see --help)" },
        { { "bundle.vst3", "--colour", "red" }, 2, "kiv_host: unknown option --colour (see --help)" },
        { { "bundle.vst3", "--seconds" }, 2, "kiv_host: --seconds needs a value" },
        { { "bundle.vst3", "extra" }, 2, "kiv_host: unexpected argument extra (see --help)" },
        { { "--render-editor" }, 2, "kiv_host: --render-editor needs a file name" },
        { { "--find-editor", "shot.png", "--seconds", "2" }, 2, "kiv_host: unknown option --seconds (see --help)" },
        { { "--find-editor", "shot.png", "--scale" }, 2, "kiv_host: --scale needs a value" },
    };
    for (const auto& c : cases)
    {
        const auto line = c.args.joinIntoString (" ");
        juce::StringArray command { KIV_HOST_BINARY };
        command.addArray (c.args);

        // The help alone goes to stdout, for a pager; a refusal alone to stderr.
        for (const auto stream : { juce::ChildProcess::wantStdOut, juce::ChildProcess::wantStdErr })
        {
            juce::ChildProcess process;
            ASSERT_TRUE (process.start (command, stream)) << line;
            // Read to the end before waiting: a child that fills the pipe while nobody reads it
            // would block and not finish.
            const auto output = process.readAllProcessOutput();
            ASSERT_TRUE (process.waitForProcessToFinish (30000)) << line;
            EXPECT_EQ (static_cast<int> (process.getExitCode()), c.exitCode) << line;
            // Help read from stdout gives true == true and a refusal read from stderr gives false
            // == false, so both expect the text; the two crossed pairs expect it to be absent.
            const bool expected = (stream == juce::ChildProcess::wantStdOut) == (c.exitCode == 0);
            EXPECT_EQ (output.contains (c.output), expected) << line << "\n"
                                                             << output;
            if (c.exitCode != 0 && expected)
            {
                auto lines = juce::StringArray::fromLines (output.trim());
                lines.removeString (juce::SystemStats::getJUCEVersion()); // the banner a debug build prints
                EXPECT_EQ (lines.size(), 1) << "one line: " << output;
            }
        }
    }
}
