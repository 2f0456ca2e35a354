/*
 * Pins the editor from pure geometry up to a live window. The free functions that place the
 * panels, format a loudness and size the correlation fill are checked first as plain values.
 * Editors made by the processor must then show the same rectangles and matching colours, so moving
 * a panel means changing expected numbers in several tests. The last test runs the whole path: a
 * second thread feeds audio, the processor publishes its readings, and the widgets pick them up
 * while the message loop runs.
 */
#include "plugin/PluginEditor.h"
#include "harness/TestSignals.h"
#include "tests/support/TestImages.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (PluginEditorLayout, RectanglesAt760x470)
{
    const auto layout = scopeEditorLayout ({ 0, 0, 760, 470 });
    struct Case
    {
        juce::Rectangle<int> actual, expected;
        const char* what;
    };
    // The two lower panels and the gap between them span the spectrum's width: 323 + 10 + 313 =
    // 646. They end at 322 + 130 = 452, which leaves the same 18 pixels below as at the left.
    const Case cases[] = {
        { layout.meterL, { 679, 87, 25, 358 }, "meterL" },
        { layout.meterR, { 710, 87, 25, 358 }, "meterR" },
        { layout.spectrum, { 18, 80, 646, 230 }, "spectrum" },
        { layout.loudnessArea, { 18, 322, 323, 130 }, "loudnessArea" },
        { layout.correlationArea, { 351, 322, 313, 130 }, "correlationArea" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.what;

    // An inset of 10 leaves 303 pixels for two readouts. The odd pixel goes to the right one: 151
    // + 152.
    const auto readouts = loudnessPanelLayout (layout.loudnessArea);
    EXPECT_EQ (readouts.momentary, juce::Rectangle<int> (28, 332, 151, 110));
    EXPECT_EQ (readouts.shortTerm, juce::Rectangle<int> (179, 332, 152, 110));

    const auto panel = correlationPanelLayout (layout.correlationArea);
    EXPECT_EQ (panel.labelRow, juce::Rectangle<int> (363, 334, 289, 16));
    EXPECT_EQ (panel.bar, juce::Rectangle<float> (363.0f, 358.0f, 289.0f, 74.0f));
    EXPECT_EQ (panel.minusMark, juce::Rectangle<int> (363, 436, 30, 14));
    EXPECT_EQ (panel.plusMark, juce::Rectangle<int> (622, 436, 30, 14));

    // Two side margins of 18 already need 36 pixels, more than the 30 given, so the sizes would go
    // negative if nothing caught them.
    const auto tiny = scopeEditorLayout ({ 0, 0, 30, 30 });
    EXPECT_TRUE (tiny.spectrum.isEmpty() && tiny.loudnessArea.isEmpty() && tiny.correlationArea.isEmpty())
        << "a window smaller than the margins lays out empty panels";
    EXPECT_GE (correlationPanelLayout (tiny.correlationArea).bar.getHeight(), 0.0f);
}

TEST (PluginEditorReadouts, LoudnessText)
{
    struct Case
    {
        float lufs;
        const char* text;
    };
    // Readings of -99 and below show as -inf, which covers the -100 sentinel. -0.25 is exact in
    // binary and lies halfway between two texts; the row pins it to -0.2.
    const Case cases[] = {
        { -100.0f, "-inf" },
        { -99.0f, "-inf" },
        { -250.0f, "-inf" },
        { -98.9f, "-98.9" },
        { -23.0f, "-23.0" },
        { -0.25f, "-0.2" },
        { 0.0f, "0.0" },
        { 1.5f, "1.5" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (loudnessReadoutText (c.lufs), juce::String (c.text)) << c.lufs;
}

TEST (PluginEditorReadouts, CorrelationFill)
{
    const juce::Rectangle<float> bar (363.0f, 358.0f, 289.0f, 74.0f);
    struct Case
    {
        float correlation;
        juce::Rectangle<float> fill;
        const char* why;
    };
    // The centre is 363 + 289 / 2 = 507.5 and each half is 144.5 wide, so -0.5 starts at 507.5 -
    // 72.25 = 435.25. These are exact as floats, which is why plain equality works below.
    const Case cases[] = {
        { 1.0f, { 507.5f, 358.0f, 144.5f, 74.0f }, "+1 fills the right half" },
        { -1.0f, { 363.0f, 358.0f, 144.5f, 74.0f }, "-1 fills the left half" },
        { 0.0f, { 507.5f, 358.0f, 0.0f, 74.0f }, "0 has no width" },
        { 0.5f, { 507.5f, 358.0f, 72.25f, 74.0f }, "+0.5" },
        { -0.5f, { 435.25f, 358.0f, 72.25f, 74.0f }, "-0.5" },
        { 1.7f, { 507.5f, 358.0f, 144.5f, 74.0f }, "1.7 is shown as +1" },
        { -3.0f, { 363.0f, 358.0f, 144.5f, 74.0f }, "-3 is shown as -1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (correlationFill (bar, c.correlation), c.fill) << c.why;
}

TEST (PluginEditor, OpensAtFixedSizeWithChildrenInPlace)
{
    // Declared before the editor so that it is destroyed after it; the editor refers to its
    // processor until the end.
    ScopeProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto& scope = dynamic_cast<ScopeEditor&> (*editor);

    EXPECT_EQ (editor->getWidth(), 760);
    EXPECT_EQ (editor->getHeight(), 470);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_EQ (scope.getSpectrum().getBounds(), juce::Rectangle<int> (18, 80, 646, 230));
    EXPECT_EQ (scope.getMeter (0).getBounds(), juce::Rectangle<int> (679, 87, 25, 358));
    EXPECT_EQ (scope.getMeter (1).getBounds(), juce::Rectangle<int> (710, 87, 25, 358));
    // The spectrum and two meters are the children. The loudness and correlation panels are not
    // components of their own, so their pixels are checked by rendering the editor.
    EXPECT_EQ (editor->getNumChildComponents(), 3);
    EXPECT_TRUE (scope.getSpectrum().isVisible() && scope.getMeter (0).isVisible() && scope.getMeter (1).isVisible());
    EXPECT_TRUE (scope.getSpectrum().isTimerRunning());
    EXPECT_TRUE (scope.getMeter (1).isTimerRunning());
    EXPECT_NE (dynamic_cast<kiv::ui::KivLookAndFeel*> (&scope.getSpectrum().getLookAndFeel()), nullptr)
        << "the children inherit the editor's look-and-feel";
}

TEST (PluginEditor, PaintsPanelsAndCorrelation)
{
    const auto& theme = kiv::ui::mutableTheme();
    ScopeProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    struct Probe
    {
        int x, y;
        juce::Colour colour;
        const char* where;
    };
    struct Case
    {
        float correlation;
        std::vector<Probe> probes;
    };
    // The bar runs from 363 to 652 with its centre at 507.5, and y 395 is its middle row. At +0.5
    // the fill ends at 579.75, so 560 is inside it and 620 beyond.
    const Case cases[] = {
        { 0.0f, { { 5, 5, theme.background, "outside every panel" }, { 30, 445, theme.panel, "loudness panel" }, { 360, 330, theme.panel, "correlation panel" }, { 30, 300, theme.panel, "spectrum panel" }, { 450, 395, theme.track, "empty bar left of centre" }, { 560, 395, theme.track, "empty bar right of centre" }, { 507, 395, theme.textFaint, "the centre line" } } },
        { 0.5f, { { 560, 395, theme.secondary, "positive fill" }, { 450, 395, theme.track, "nothing left of centre" }, { 620, 395, theme.track, "beyond +0.5" } } },
        { -0.5f, { { 450, 395, theme.danger, "negative fill" }, { 560, 395, theme.track, "nothing right of centre" } } },
        { 1.7f, { { 645, 395, theme.secondary, "clamped to +1: fills to the right end" } } },
    };
    // One editor renders the cases in turn, so a fill left over from +0.5 would show at x 560 in
    // the -0.5 case.
    for (const auto& c : cases)
    {
        processor.correlation = c.correlation;
        const auto image = testimages::render (*editor);
        for (const auto& probe : c.probes)
            EXPECT_EQ (image.getPixelAt (probe.x, probe.y), probe.colour) << probe.where << " at correlation " << c.correlation;
    }
}

// The editor comes and goes while the audio thread keeps publishing: its timer stops first,
// each widget stops its own, and the look-and-feel is detached before it is destroyed. In a
// debug build the framework would report a dangling look-and-feel or a leaked component.
TEST (PluginEditor, ClosesAndReopensWhileAudioRuns)
{
    auto processor = testsignals::preparedProcessor (2);
    // Atomic because this thread writes it while the audio thread reads it. The thread holds
    // references to it and to the processor, so both must outlive the join.
    std::atomic<bool> running { true };
    std::thread audio ([&] {
        long long n = 0;
        while (running)
        {
            n = testsignals::feed (*processor, testsignals::sine (1000.0, 0.5f), 512, 512, n);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        } });

    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        auto& scope = dynamic_cast<ScopeEditor&> (*editor);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (400); // a dozen ticks of every timer
        // The tone peaks at 0.5, so a level above 0.8 shows that the meter does not report linear
        // amplitude. The checks do not return early, since leaving before the join would terminate
        // the program.
        EXPECT_GT (scope.getMeter (0).getLevel(), 0.8f) << "the meters follow the live peaks";
        EXPECT_GT (*std::max_element (scope.getSpectrum().getLevels().begin(), scope.getSpectrum().getLevels().end()), 0.5f)
            << "the spectrum follows the live ring";
        processor->editorBeingDeleted (editor.get());
        editor.reset();
        // Runs the loop once more with the editor gone and audio still arriving, so a callback
        // left behind would fire here, within the round that caused it.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    running = false;
    audio.join();
}
