#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The framework's message manager must exist for processors, components and timers.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
