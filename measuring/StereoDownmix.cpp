/*
 * Turns a layout into one pair of gains per channel, then mixes blocks to stereo by adding each
 * channel into the sides where its gain is not zero.
 */
#include "StereoDownmix.h"

#include <cstring>

StereoDownmix::StereoDownmix (std::vector<Gains> gainsPerChannel)
    : gains (std::move (gainsPerChannel))
{
}

std::optional<StereoDownmix> StereoDownmix::of (const ChannelLayout& layout, juce::String& why)
{
    const auto name = layout.name();
    if (name != "3.0" && name != "4.0" && name != "5.0" && name != "5.1")
    {
        why = "ITU-R BS.775 gives a stereo downmix of 3.0, 4.0, 5.0 and 5.1 only, not of " + name;
        return std::nullopt;
    }
    std::vector<Gains> gains;
    for (int ch = 0; ch < layout.size(); ++ch)
    {
        const auto* label = layout[ch].label;
        const auto is = [label] (const char* l) { return std::strcmp (label, l) == 0; };
        // Zero both ways unless a label matches, and pushed either way, so that an index in gains
        // stays the programme's channel index.
        Gains g;
        if (is ("M+030"))
            g.toLeft = 1.0f;
        else if (is ("M-030"))
            g.toRight = 1.0f;
        else if (is ("M+000"))
            g.toLeft = g.toRight = static_cast<float> (centreGain);
        else if (is ("M+110"))
            g.toLeft = static_cast<float> (surroundGain);
        else if (is ("M-110"))
            g.toRight = static_cast<float> (surroundGain);
        // the LFE: left out
        gains.push_back (g);
    }
    return StereoDownmix (std::move (gains));
}

void StereoDownmix::apply (const juce::AudioBuffer<float>& programme, juce::AudioBuffer<float>& out, int numSamples) const
{
    out.setSize (2, numSamples, false, false, true);
    // addFrom sums onto what is there, and setSize may leave old samples; programme must therefore
    // be another buffer than out.
    out.clear();
    // The sums are not scaled back: L, C and Ls all at 1.0 give Lo = 2.4142.
    for (size_t ch = 0; ch < gains.size(); ++ch)
    {
        const auto source = static_cast<int> (ch);
        if (gains[ch].toLeft != 0.0f)
            out.addFrom (0, 0, programme, source, 0, numSamples, gains[ch].toLeft);
        if (gains[ch].toRight != 0.0f)
            out.addFrom (1, 0, programme, source, 0, numSamples, gains[ch].toRight);
    }
}
