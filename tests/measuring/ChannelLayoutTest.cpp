// Where each channel plays and what it weighs in the loudness: the rule of BS.1770 for every
// position, the same as the reference library's, and the layouts a WAV's mask, FLAC's
// assignment, a name or a user's list of channels give, refused where the order is unknown.

#include "measuring/ChannelLayout.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
/** The library's integrated loudness of a 1 kHz tone at -20 dBFS for 5 s in one channel that it
    takes for the position given. */
double libraryLoudnessAt (int libraryChannel)
{
    // ebur128_destroy takes the address of the pointer, so the deleter passes that of its own
    // parameter. One channel keeps the reading down to a single position's weight.
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (ebur128_init (1, 48000, EBUR128_MODE_I), [] (ebur128_state* s) { ebur128_destroy (&s); });
    // Set before any frame goes in: the library applies the channel's weight while it sums the
    // blocks, so a later change would not reach audio already added.
    ebur128_set_channel (state.get(), 0, libraryChannel);
    std::vector<float> tone (48000 * 5);
    for (size_t n = 0; n < tone.size(); ++n)
        tone[n] = static_cast<float> (0.1 * std::sin (2.0 * M_PI * 1000.0 * static_cast<double> (n) / 48000.0));
    // The count is in frames, which equals the samples only because there is one channel.
    ebur128_add_frames_float (state.get(), tone.data(), tone.size());
    double lufs = 0.0;
    ebur128_loudness_global (state.get(), &lufs);
    return lufs;
}
} // namespace

TEST (ChannelLayout, EveryPositionWeighsAsTheStandardSaysAndTheLibraryCounts)
{
    // M+030 weighs 1.0, so subtracting its reading cancels the tone's level and the frequency
    // weighting, leaving only the other position's weight in dB.
    const auto front = libraryLoudnessAt (EBUR128_Mp030);
    for (const auto& p : ChannelLayout::positions())
    {
        SCOPED_TRACE (p.label);
        const auto weight = ChannelLayout::weightOf (p);
        const auto azimuth = std::abs (p.azimuth);
        // The rule written out apart from weightOf, with both bounds inclusive and left and right
        // folded together: M-110 gives 110 and so 1.41, M+135 lies past 120 and gives 1.0.
        EXPECT_EQ (weight, p.lfe ? 0.0 : (p.elevation < 30 && azimuth >= 60 && azimuth <= 120 ? 1.41 : 1.0));
        const auto measured = libraryLoudnessAt (p.libraryChannel);
        // A weight of 0 has no finite logarithm, so an LFE can't go through the tolerance below.
        // For the others a weight of 1.41 must read 10 log10(1.41), about 1.49 dB, above the
        // front.
        if (p.lfe)
            EXPECT_TRUE (std::isinf (measured) && measured < 0.0) << measured << ": an LFE is left out of the loudness";
        else
            EXPECT_NEAR (measured - front, 10.0 * std::log10 (weight), 0.001);
    }
    // The weighted ones, by name: 5.1's surrounds, 7.1's sides (not its rears), 22.2's M±060 and
    // M±090; every height 1.0.
    const auto weights = [] (const char* layout) {
        std::vector<double> w;
        // The result is dereferenced as it is, so this helper takes only names that named() knows.
        const auto l = ChannelLayout::named (layout);
        for (int ch = 0; ch < l->size(); ++ch)
            w.push_back (ChannelLayout::weightOf ((*l)[ch]));
        return w;
    };
    EXPECT_EQ (weights ("5.1"), (std::vector<double> { 1, 1, 1, 0, 1.41, 1.41 }));
    // The rears come before the sides in this order, so the two 1.41 stand last, not at the fifth
    // and sixth places as in 5.1.
    EXPECT_EQ (weights ("7.1"), (std::vector<double> { 1, 1, 1, 0, 1, 1, 1.41, 1.41 }));
    EXPECT_EQ (weights ("7.1.4"), (std::vector<double> { 1, 1, 1, 0, 1, 1, 1.41, 1.41, 1, 1, 1, 1 }));
    const auto h = weights ("22.2");
    // Counted, not listed: this holds how many channels get each weight, not where they stand in
    // the 24.
    EXPECT_EQ (std::count (h.begin(), h.end(), 1.41), 4);
    EXPECT_EQ (std::count (h.begin(), h.end(), 0.0), 2);
}

TEST (ChannelLayout, AWaveMaskIsReadWhole)
{
    struct Case
    {
        juce::uint32 mask;
        int channels;
        const char* layout;  // nullptr: refused
        const char* labels;  // in order, or the reason's words
        const char* why;
    };
    // Above two channels, the mask must have as many bits set as the file has channels. 0x63F has
    // eight and fits 8; 0xFF also has eight, so it is refused for its positions and not its count,
    // while 0x3F has six and fails on 5.
    const Case cases[] = {
        { 0x3F, 6, "5.1", "M+030,M-030,M+000,LFE1,M+110,M-110", "5.1 with its back pair" },
        { 0x60F, 6, "5.1", "M+030,M-030,M+000,LFE1,M+110,M-110", "5.1 with its side pair: the same surrounds" },
        { 0x63F, 8, "7.1", "M+030,M-030,M+000,LFE1,M+135,M-135,M+090,M-090", "7.1: the back pair the rears, the side pair the sides" },
        { 0x2D63F, 12, "7.1.4", "M+030,M-030,M+000,LFE1,M+135,M-135,M+090,M-090,U+045,U-045,U+135,U-135", "7.1.4" },
        { 0x70F, 7, "6.1", "M+030,M-030,M+000,LFE1,M+180,M+110,M-110", "6.1 in its bits' order" },
        { 0, 2, "stereo", "M+030,M-030", "no mask on two channels" },
        { 0x600, 2, "stereo", "M+030,M-030", "stereo measured as it always was, whatever its mask" },
        { 0x3F, 2, "stereo", "M+030,M-030", "a 5.1 mask on a stereo file" },
        { 0, 6, nullptr, "order is unknown", "six channels without a mask: never guessed" },
        { 0xFF, 8, nullptr, "not a layout this measures", "front centre pairs the model does not know" },
        { 0x3F, 5, nullptr, "names 6 channels, but it has 5", "a mask that is not the file's" },
    };
    for (const auto& c : cases)
    {
        juce::String why;
        const auto layout = ChannelLayout::ofWaveMask (c.mask, c.channels, why);
        // An assertion that ends the test, since the lines after it dereference the layout or
        // expect a reason according to this answer.
        ASSERT_EQ (layout.has_value(), c.layout != nullptr) << c.why << ": " << why;
        if (! layout.has_value())
        {
            EXPECT_TRUE (why.contains (c.labels)) << c.why << ": " << why;
            continue;
        }
        EXPECT_EQ (layout->name(), c.layout) << c.why;
        juce::StringArray labels;
        for (int ch = 0; ch < layout->size(); ++ch)
            labels.add ((*layout)[ch].label);
        // Compares the order as well as the set: swapped surrounds would keep the layout's name
        // but fail here.
        EXPECT_EQ (labels.joinIntoString (","), c.labels) << c.why;
    }
    juce::String why;
    // FLAC carries no mask here: the channel count alone picks the layout, and 9 is more than the
    // format can hold.
    EXPECT_EQ (ChannelLayout::ofFlac (6, why)->name(), "5.1");
    EXPECT_EQ (ChannelLayout::ofFlac (8, why)->name(), "7.1");
    EXPECT_FALSE (ChannelLayout::ofFlac (9, why).has_value());
}

TEST (ChannelLayout, AnOrderGivenByName)
{
    struct Case
    {
        const char* text;
        int channels; // 0: refused
        const char* words;
    };
    // Spaces and case are ignored, and position labels come back as short names, so "M+030, M-030,
    // M+000" is named "L,R,C". A layout's own name is kept, while its channels listed one by one
    // stay a list. The last case repeats six names four times and adds one, 25 in all: it must be
    // refused for the count, although L already recurs at the seventh place.
    const Case cases[] = {
        { "5.1", 6, "5.1" },
        { "L,R,C,LFE,Ls,Rs", 6, "L,R,C,LFE,Ls,Rs" },
        { "M+030, M-030, M+000", 3, "L,R,C" },
        { "l,r", 2, "L,R" },
        { "L,R,L", 0, "named twice" },
        { "L,R,Xyz", 0, "\"Xyz\" is not a channel" },
        { "", 0, "no channels" },
        { "L,R,C,LFE,Ls,Rs,L,R,C,LFE,Ls,Rs,L,R,C,LFE,Ls,Rs,L,R,C,LFE,Ls,Rs,L", 0, "25 channels named; at most 24" },
    };
    for (const auto& c : cases)
    {
        juce::String why;
        const auto layout = ChannelLayout::parse (c.text, why);
        ASSERT_EQ (layout.has_value(), c.channels > 0) << c.text << ": " << why;
        if (layout.has_value())
        {
            EXPECT_EQ (layout->size(), c.channels) << c.text;
            EXPECT_EQ (layout->name(), c.words) << c.text;
        }
        else
            EXPECT_TRUE (why.contains (c.words)) << c.text << ": " << why;
    }
}
