#pragma once

#include "ChannelLayout.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

/** The stereo a surround programme becomes on a two-channel receiver: ITU-R BS.775's Lo/Ro
    downmix, Lo = L + 0.7071 C + 0.7071 Ls and Ro = R + 0.7071 C + 0.7071 Rs, the LFE left out.
    Broadcasters measure it beside the surround mix: a 5.1 that meets its target can miss it
    as stereo. BS.775 gives the downmix of its 3/0, 2/2 and 3/2 formats (3.0, 4.0, 5.0 and
    5.1 with its LFE); other layouts have none there, and none is made up for them. */
class StereoDownmix
{
public:
    static constexpr double centreGain = 0.7071;   // -3 dB, as BS.775's table gives it
    static constexpr double surroundGain = 0.7071; // -3 dB

    /** The downmix of a layout; none, with why, for a layout BS.775 gives none for. */
    static std::optional<StereoDownmix> of (const ChannelLayout& layout, juce::String& why);

    /** Lo and Ro of numSamples of the programme, into the first two channels of out. */
    void apply (const juce::AudioBuffer<float>& programme, juce::AudioBuffer<float>& out, int numSamples) const;

private:
    struct Gains
    {
        float toLeft = 0.0f, toRight = 0.0f;
    };
    explicit StereoDownmix (std::vector<Gains> gainsPerChannel);

    std::vector<Gains> gains; // per channel of the programme
};
