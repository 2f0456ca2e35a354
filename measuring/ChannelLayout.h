#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

/** Where each channel of a programme plays, as ITU-R BS.2051 names the positions, and the
    weight ITU-R BS.1770 gives it when loudness sums the channels: 1.41 for a channel below 30°
    of elevation between 60° and 120° of azimuth either side, 1.0 for every other, none for a
    low-frequency effects channel (its true peak still counts).

    A layout is found from a WAV's WAVE_FORMAT_EXTENSIBLE mask as a whole (the same bit names
    different positions in different layouts: the back pair of 5.1 is the ±110° surrounds, of
    7.1 the ±135° rears), from FLAC's fixed assignment for its channel count, by a layout's
    name, or from a list of channel names given by the user. A file of more than two channels
    whose order nothing says has no layout: it is never guessed. */
class ChannelLayout
{
public:
    /** The most channels a layout has: 22.2's 24. */
    static constexpr int maxChannels = 24;

    /** A position of BS.2051: its label ("M+030", "U-135", "LFE1"), the short name users write
        ("L", "Ltr"), its azimuth (positive to the left) and elevation in degrees, and the
        reference library's channel for it (0 for an LFE, which loudness leaves out). */
    struct Position
    {
        const char* label;
        const char* name;
        int azimuth;
        int elevation;
        bool lfe;
        int libraryChannel;
    };

    /** BS.1770's weight of a position in the channels' sum: 1.41, 1.0, or 0 for an LFE. */
    static double weightOf (const Position& position) noexcept;

    /** Every position the model knows, in BS.2051's order. */
    static const std::vector<Position>& positions();

    /** The layout of a name: "mono", "stereo", "3.0", "4.0", "5.0", "5.1", "6.1", "7.1",
        "5.1.2", "5.1.4", "7.1.2", "7.1.4", "9.1.6", "22.2"; none for another. */
    static std::optional<ChannelLayout> named (const juce::String& name);

    /** Mono for one channel, stereo for two: the layouts that need no order said. */
    static ChannelLayout monoOrStereo (int channels);

    /** The layout a WAV's channel mask says for that many channels; none, with why, when the
        mask is 0 (no order said) for more than two channels, names a layout the model does not
        know, or does not have that many channels. Mono and stereo need no mask. */
    static std::optional<ChannelLayout> ofWaveMask (juce::uint32 mask, int channels, juce::String& why);

    /** FLAC's assignment of channels 1 to 8 (its format's fixed order); none above 8. */
    static std::optional<ChannelLayout> ofFlac (int channels, juce::String& why);

    /** A layout's name, or channel names in order, comma-separated ("L,R,C,LFE,Ls,Rs", or
        BS.2051's labels "M+030,M-030,..."); none, with why, for a name the model does not know
        or a position named twice. */
    static std::optional<ChannelLayout> parse (const juce::String& text, juce::String& why);

    /** The order a user gave (--channel-order) for audio of that many channels: parse()'s, or
        none with why, also when it names another number of channels. */
    static std::optional<ChannelLayout> given (const juce::String& order, int channels, juce::String& why);

    /** The name of the layout ("5.1"), or the channels' names joined when it has none. */
    const juce::String& name() const noexcept { return layoutName; }

    /** The channels a stereo view of the layout shows, left then right: its front pair
        (M+030, M-030) where it has one, else its first two channels. */
    std::array<int, 2> frontPair() const noexcept;

    /** The surround pair whose phase a logger watches beside the front pair's: the ±110°
        surrounds, else the ±90° sides, else the ±135° rears; none for a layout without one. */
    std::optional<std::array<int, 2>> surroundPair() const noexcept;

    /** "L (M+030)" for each channel, in order, comma-separated. */
    juce::String describeChannels() const;

    int size() const noexcept { return static_cast<int> (channels.size()); }
    const Position& operator[] (int channel) const { return channels[static_cast<size_t> (channel)]; }

private:
    ChannelLayout (juce::String name, std::vector<Position> positionsInOrder);
    int indexOf (const char* label) const noexcept; // the channel at that position, or -1

    juce::String layoutName;
    std::vector<Position> channels;
};
