#include "AudioClockEditor.h"

#include "plugin/PluginEditor.h"
#include "ui/TimerTick.h"

#include <algorithm>

AudioClockEditor::AudioClockEditor (juce::AudioProcessor& p, std::vector<double> times)
    : processor (p)
    , editor (p.createEditorIfNeeded())
    , pictureTimes (std::move (times))
{
    jassert (editor != nullptr);
    jassert (std::is_sorted (pictureTimes.begin(), pictureTimes.end()));

    // No message loop runs here, so the widgets' own timers never call back: their ticks
    // come from this clock, at the intervals the widgets asked for.
    for (auto* child : editor->getChildren())
        if (auto* timer = dynamic_cast<juce::Timer*> (child); timer != nullptr && timer->getTimerInterval() > 0)
            tickers.push_back ({ child, timer, timer->getTimerInterval(), 1 });
    tickers.push_back ({ nullptr, nullptr, ScopeEditor::repaintMs, 1 });

    screen = juce::Image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    paint (editor->getLocalBounds());
}

AudioClockEditor::~AudioClockEditor()
{
    processor.editorBeingDeleted (editor.get());
}

double AudioClockEditor::nextTickTime() const noexcept
{
    double next = tickers.front().nextTime();
    for (const auto& ticker : tickers)
        next = std::min (next, ticker.nextTime());
    return next;
}

bool AudioClockEditor::fireNextTick()
{
    // The first ticker due wins; the editor is last in the list, so widgets due at the
    // same time go before it.
    auto due = tickers.begin();
    for (auto it = tickers.begin(); it != tickers.end(); ++it)
        if (it->nextTime() < due->nextTime())
            due = it;

    const double now = due->nextTime();
    ++due->nextIndex;
    const bool isEditor = due->timer == nullptr;
    // A widget's state shows only in pictures, and it forgets: each tick moves a meter a fifth
    // and the spectrum a third of the way to what the processor reads, so after 300 ticks
    // nothing is left of where it stood, to the last bit. A widget ticks only within that
    // much of a picture still to take (the spectrum's transforms were half of a run with a
    // picture at its end).
    constexpr double widgetSettleSeconds = 10.0;
    if (! isEditor && pictureDueBefore (now, now + widgetSettleSeconds))
        kiv::ui::tick (*due->timer);

    // Until this ticker fires again, what it paints now is what the screen shows there.
    if (pictureDueBefore (now, due->nextTime()))
        paint (isEditor ? editor->getLocalBounds() : due->component->getBounds());
    return isEditor;
}

bool AudioClockEditor::pictureDueBefore (double from, double until) const noexcept
{
    const auto next = std::lower_bound (pictureTimes.begin(), pictureTimes.end(), from);
    return next != pictureTimes.end() && *next < until;
}

void AudioClockEditor::paint (juce::Rectangle<int> area)
{
    // As a window repaints a region: the editor clipped to it, with the children over it.
    juce::Graphics g (screen);
    g.reduceClipRegion (area);
    editor->paintEntireComponent (g, true);
}
