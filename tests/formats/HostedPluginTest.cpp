#include "hosting/OfflineHost.h"

#include <gtest/gtest.h>

// The built bundles, loaded through the framework's own hosting classes as a DAW loads them.
// CTest runs this binary with HOME pointing at an empty folder, so that an installed copy in
// ~/.lv2 cannot stand in for the one just built.
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double seconds = 20.0;

OfflineHost::Loaded loadBuilt (const char* bundlePath)
{
    juce::String error;
    auto loaded = OfflineHost::load (juce::File (bundlePath), JucePlugin_LV2URI, rate, blockSize, error);
    EXPECT_NE (loaded.instance, nullptr) << error;
    return loaded;
}
} // namespace

TEST (HostedPluginVst3, IdentityLayoutsAndBitIdenticalAudio)
{
    auto loaded = loadBuilt (KIV_VST3_BUNDLE);
    auto& instance = loaded.instance;
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "KIV ZURUR");
    EXPECT_EQ (OfflineHost::ownParameterCount (*instance), 0);
    EXPECT_TRUE (OfflineHost::acceptsLayout (*instance, juce::AudioChannelSet::mono()));
    EXPECT_TRUE (OfflineHost::acceptsLayout (*instance, juce::AudioChannelSet::stereo()));
    EXPECT_FALSE (OfflineHost::acceptsLayout (*instance, juce::AudioChannelSet::createLCR()));

    for (const auto& set : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        const auto result = OfflineHost::renderPassThrough (*instance, set, rate, blockSize, seconds);
        EXPECT_EQ (result.samples, static_cast<long long> (seconds * rate)) << set.getDescription();
        EXPECT_EQ (result.differingSamples, 0) << set.getDescription();
    }
}

TEST (HostedPluginLv2, IdentityAndBitIdenticalAudio)
{
    auto loaded = loadBuilt (KIV_LV2_BUNDLE);
    auto& instance = loaded.instance;
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "KIV ZURUR");
    EXPECT_EQ (OfflineHost::ownParameterCount (*instance), 0);

    const auto result = OfflineHost::renderPassThrough (*instance, juce::AudioChannelSet::stereo(), rate, blockSize, seconds);
    EXPECT_EQ (result.samples, static_cast<long long> (seconds * rate));
    EXPECT_EQ (result.differingSamples, 0);
}
