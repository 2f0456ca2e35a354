#include "PluginEditor.h"

#include "PluginProcessor.h"

ScopeEditor::ScopeEditor (ScopeProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    setSize (760, 470);
}

ScopeEditor::~ScopeEditor() = default;

void ScopeEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0c0c0e));
}
