/*
 * Settles a source's channel layout from the first origin that applies, which decides alone: a
 * channel order or mask that yields no layout ends the search with none, and no later origin is
 * tried.
 */
#include "SourceLayout.h"

std::optional<ChannelLayout> sourcelayout::of (const SourceAudio& source, const juce::String& channelOrder, juce::String& why)
{
    const int count = source.getNumChannels();
    if (channelOrder.isNotEmpty())
        return ChannelLayout::given (channelOrder, count, why);
    const auto& order = source.getChannelOrder();
    switch (order.said)
    {
        case SourceAudio::ChannelOrder::Said::waveMask:
            return ChannelLayout::ofWaveMask (order.mask, count, why);
        case SourceAudio::ChannelOrder::Said::flacAssignment:
            return ChannelLayout::ofFlac (count, why);
        case SourceAudio::ChannelOrder::Said::nothing:
            break;
    }
    // Reached only when neither the user nor the file gave an order; 6 channels fall through to
    // the refusal below.
    if (count <= 2)
        return ChannelLayout::named (count == 1 ? "mono" : "stereo");
    why = "its " + juce::String (count) + " channels come in a kind of file whose channel order is not read (only a WAV's mask and FLAC's assignment are): give it with --channel-order (5.1, or L,R,C,LFE,Ls,Rs)";
    return std::nullopt;
}
