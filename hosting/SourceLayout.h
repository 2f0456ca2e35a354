#pragma once

#include "input/SourceAudio.h"
#include "measuring/ChannelLayout.h"

#include <optional>

/** Where a source's channels play: as the user said (a layout's name or the channels' names,
    which override what the file says), else as the file says (a WAV's mask, FLAC's assignment),
    else mono or stereo for one or two channels. More channels in an order nothing says have
    none: they are never guessed. */
namespace sourcelayout
{
/** The layout, or none with a one-line reason why. channelOrder: empty, or as
    ChannelLayout::parse reads it. */
std::optional<ChannelLayout> of (const SourceAudio& source, const juce::String& channelOrder, juce::String& why);
} // namespace sourcelayout
