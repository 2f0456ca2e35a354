#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

/** The plug-in's real editor, with its timers driven by the audio clock instead of the
    message loop, so that the same input always gives the same pictures.

    The editor opens at audio time 0. Each child widget that runs a timer ticks at every
    multiple of its own interval, the editor repaints at every multiple of
    ScopeEditor::repaintMs; a tick at time t sees every audio block that ends at or before t.
    Ticks at the same time fire widgets first, in child order, then the editor's repaint.
    Widgets tick only within 10 s before a picture time: what they show forgets any earlier
    tick, and nothing shows them between pictures.

    The screen is what a window would show: a widget tick repaints the widget's bounds, an
    editor tick the whole editor. Painting costs far more than ticking, so the owner names the
    times at which it will look at the screen, and only the ticks that decide those pictures
    paint. */
class AudioClockEditor
{
public:
    /** Opens the processor's editor and paints it at time 0. pictureTimes: the audio times
        (seconds, ascending) at which the owner will read getScreen(). */
    AudioClockEditor (juce::AudioProcessor& processor, std::vector<double> pictureTimes);
    ~AudioClockEditor();

    /** Audio time of the next tick, seconds. */
    double nextTickTime() const noexcept;

    /** Fires the next tick. Returns true when it was the editor's repaint. */
    bool fireNextTick();

    /** The window as shown after the ticks fired so far. */
    const juce::Image& getScreen() const noexcept { return screen; }

private:
    struct Ticker
    {
        juce::Component* component; // nullptr for the editor's own repaint
        juce::Timer* timer;
        int intervalMs;
        juce::int64 nextIndex; // the next tick is at nextIndex * intervalMs
        double nextTime() const noexcept { return static_cast<double> (nextIndex * intervalMs) / 1000.0; }
    };

    bool pictureDueBefore (double from, double until) const noexcept;
    void paint (juce::Rectangle<int> area);

    juce::AudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::vector<Ticker> tickers; // the widgets in child order, then the editor
    std::vector<double> pictureTimes;
    juce::Image screen;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioClockEditor)
};
