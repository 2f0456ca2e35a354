#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class ScopeProcessor;

/** The analyser's window. */
class ScopeEditor final : public juce::AudioProcessorEditor
{
public:
    explicit ScopeEditor (ScopeProcessor& processor);
    ~ScopeEditor() override;

    void paint (juce::Graphics& g) override;

private:
    ScopeProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeEditor)
};
