// The render host's command line: what it takes as inputs and what it refuses.

#include "programs/RenderOptions.h"

#include <gtest/gtest.h>

// Hands argument lists to RenderOptions::parse and checks what comes back, without starting the
// program. An empty return means the list was taken, and the parsed fields are compared only then;
// otherwise the whole message has to match. The first test looks at inputs and refusals, the
// second at the list of options forwarded to a batch's runs. Each row gets a fresh RenderOptions,
// so nothing carries over between rows.
TEST (RenderOptions, InputsAndTheirRefusals)
{
    const juce::File cwd ("/work/masters");
    struct Case
    {
        juce::StringArray args;
        const char* problem; // empty: parsed
        std::vector<const char*> inputs;
        bool standardInput;
    };
    // After -- a word is a name even if it looks like an option, but a lone - still means standard
    // input and adds no file. A value may start with one dash, as -60 does, but not with two.
    const Case cases[] = {
        { { "--", "-dash.mp3" }, "", { "/work/masters/-dash.mp3" }, false },
        { { "--no-csv", "--", "--json", "mix.wav" }, "", { "/work/masters/--json", "/work/masters/mix.wav" }, false },
        { { "--", "-" }, "", {}, true },
        { { "-dash.mp3" }, "unknown option -dash.mp3 (see --help; a file whose name starts with - goes after --, as in kiv_render -- -dash.mp3)", {}, false },
        { { "mix.wav", "--out", "--out", "reports" }, "--out needs a value, not the option --out (a name that starts with -- goes as ./--out)", {}, false },
        { { "mix.wav", "--at", "--json" }, "--at needs a value, not the option --json (a name that starts with -- goes as ./--json)", {}, false },
        { { "mix.wav", "--out", "./--out" }, "", { "/work/masters/mix.wav" }, false },
        { { "mix.wav", "--silence-threshold", "-60" }, "", { "/work/masters/mix.wav" }, false },
        { { "mix.wav", "--out", "" }, "--out takes a folder, not an empty name", {}, false },
        { { "mix.wav", "--out" }, "--out needs a value", {}, false },
    };
    for (const auto& c : cases)
    {
        RenderOptions options;
        const auto problem = options.parse (c.args, cwd);
        const auto line = c.args.joinIntoString (" ");
        EXPECT_EQ (problem, c.problem) << line;
        if (problem.isNotEmpty())
            continue;
        EXPECT_EQ (options.standardInput, c.standardInput) << line;
        // The loop below indexes options.inputs by the expected count, so a shorter list has to
        // stop the test here.
        ASSERT_EQ (options.inputs.size(), c.inputs.size()) << line;
        for (size_t i = 0; i < c.inputs.size(); ++i)
            EXPECT_EQ (options.inputs[i].getFullPathName(), c.inputs[i]) << line;
    }
}

TEST (RenderOptions, ABatchPassesOnWhatEachRunNeeds)
{
    // Each run of a batch gets every option that shapes its measurement or its files; the
    // folder, the number of jobs and --json are the batch's own. A target file goes by its full
    // path, so that a run in another folder reads the same one.
    const auto cwd = juce::File::createTempFile ("options");
    // createTempFile only picks an unused name, so the folder has to be made.
    ASSERT_TRUE (cwd.createDirectory());
    ASSERT_TRUE (cwd.getChildFile ("spec.json").replaceWithText (R"({"max_true_peak_dbtp": -1})"));
    struct Case
    {
        juce::StringArray args, forwarded;
    };
    // In the third row --no-csv stands twice: before -- it is an option and is forwarded, after it
    // it is an input name and is not.
    const Case cases[] = {
        { { "a.wav", "b.wav", "--out", "reports", "--jobs", "2", "--json", "--help" }, {} },
        { { "a.wav", "b.wav", "--block", "64", "--at", "3", "--frames", "10", "--dual-mono", "--silence-threshold", "-60", "--min-silence", "0.5" },
          { "--block", "64", "--at", "3", "--frames", "10", "--dual-mono", "--silence-threshold", "-60", "--min-silence", "0.5" } },
        { { "a.wav", "--no-picture", "--no-csv", "--no-plot", "--no-html", "--", "--no-csv" }, { "--no-picture", "--no-csv", "--no-plot", "--no-html" } },
        { { "a.wav", "--target", "ebu-r128" }, { "--target", "ebu-r128" } },
        { { "a.wav", "--target", "spec.json" }, { "--target", cwd.getChildFile ("spec.json").getFullPathName() } },
    };
    for (const auto& c : cases)
    {
        RenderOptions options;
        EXPECT_EQ (options.parse (c.args, cwd), "") << c.args.joinIntoString (" ");
        // Comparing the joined text makes the order count too.
        EXPECT_EQ (options.forwarded.joinIntoString (" "), c.forwarded.joinIntoString (" ")) << c.args.joinIntoString (" ");
    }
    cwd.deleteRecursively();
}
