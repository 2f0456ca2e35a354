/*
 * Turns a channel mask, a FLAC channel count, a layout's name or a user's list of channels into an
 * ordered list of positions, by looking things up in constant tables. Three tables build on each
 * other: masks point to layout names, names to comma-separated labels, and labels to the position
 * entries, which are copied into the layout. A label or name missing from the table below it
 * breaks the chain. FLAC counts go through the mask lookup, and the command-line order goes
 * through parse(). The lookups that can refuse input return no layout and put the reason in `why`,
 * which stays untouched on success.
 */
#include "ChannelLayout.h"

#include <ebur128.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{
using Position = ChannelLayout::Position;

// BS.2051's positions; the short names are those of the usual layouts' channels.
const std::vector<Position> allPositions {
    { "M+030", "L", 30, 0, false, EBUR128_Mp030 },
    { "M-030", "R", -30, 0, false, EBUR128_Mm030 },
    { "M+000", "C", 0, 0, false, EBUR128_Mp000 },
    { "LFE1", "LFE", 45, -30, true, EBUR128_UNUSED },
    { "LFE2", "LFE2", -45, -30, true, EBUR128_UNUSED },
    { "M+060", "Lw", 60, 0, false, EBUR128_Mp060 },
    { "M-060", "Rw", -60, 0, false, EBUR128_Mm060 },
    { "M+090", "Lss", 90, 0, false, EBUR128_Mp090 },
    { "M-090", "Rss", -90, 0, false, EBUR128_Mm090 },
    { "M+110", "Ls", 110, 0, false, EBUR128_Mp110 },
    { "M-110", "Rs", -110, 0, false, EBUR128_Mm110 },
    { "M+135", "Lrs", 135, 0, false, EBUR128_Mp135 },
    { "M-135", "Rrs", -135, 0, false, EBUR128_Mm135 },
    { "M+180", "Cs", 180, 0, false, EBUR128_Mp180 },
    { "U+000", "Tfc", 0, 30, false, EBUR128_Up000 },
    { "U+030", "Ltf30", 30, 30, false, EBUR128_Up030 },
    { "U-030", "Rtf30", -30, 30, false, EBUR128_Um030 },
    { "U+045", "Ltf", 45, 30, false, EBUR128_Up045 },
    { "U-045", "Rtf", -45, 30, false, EBUR128_Um045 },
    { "U+090", "Ltm", 90, 30, false, EBUR128_Up090 },
    { "U-090", "Rtm", -90, 30, false, EBUR128_Um090 },
    { "U+110", "Ltr110", 110, 30, false, EBUR128_Up110 },
    { "U-110", "Rtr110", -110, 30, false, EBUR128_Um110 },
    { "U+135", "Ltr", 135, 30, false, EBUR128_Up135 },
    { "U-135", "Rtr", -135, 30, false, EBUR128_Um135 },
    { "U+180", "Trc", 180, 30, false, EBUR128_Up180 },
    { "T+000", "Tc", 0, 90, false, EBUR128_Tp000 },
    { "B+000", "Bfc", 0, -30, false, EBUR128_Bp000 },
    { "B+045", "Lbf", 45, -30, false, EBUR128_Bp045 },
    { "B-045", "Rbf", -45, -30, false, EBUR128_Bm045 },
};

// Labels must match exactly, while short names match in any case: "ltf" finds U+045, but "m+030"
// finds nothing. The pointer leads into the constant table, so it stays good while the program
// runs; null means unknown.
const Position* find (const juce::String& labelOrName)
{
    for (const auto& p : allPositions)
        if (labelOrName == p.label || labelOrName.equalsIgnoreCase (p.name))
            return &p;
    return nullptr;
}

// A row ties a layout's name to its channel order. Each label must also stand in allPositions,
// because positionsOf() looks it up without testing the result.
struct Named
{
    const char* name;
    const char* channels; // BS.2051's labels, in the layout's order
};

// The usual layouts in their usual order (a WAV's or SMPTE's); 5.1.4 and 7.1.4 as BS.2051's
// systems D and J place their upper layers, 22.2 as system H in SMPTE ST 2036-2's order.
const Named namedLayouts[] = {
    { "mono", "M+000" },
    { "stereo", "M+030,M-030" },
    { "3.0", "M+030,M-030,M+000" },
    { "4.0", "M+030,M-030,M+110,M-110" },
    { "5.0", "M+030,M-030,M+000,M+110,M-110" },
    { "5.1", "M+030,M-030,M+000,LFE1,M+110,M-110" },
    { "6.1", "M+030,M-030,M+000,LFE1,M+110,M-110,M+180" },
    { "7.1", "M+030,M-030,M+000,LFE1,M+135,M-135,M+090,M-090" },
    { "5.1.2", "M+030,M-030,M+000,LFE1,M+110,M-110,U+045,U-045" },
    { "5.1.4", "M+030,M-030,M+000,LFE1,M+110,M-110,U+030,U-030,U+110,U-110" },
    { "7.1.2", "M+030,M-030,M+000,LFE1,M+135,M-135,M+090,M-090,U+045,U-045" },
    { "7.1.4", "M+030,M-030,M+000,LFE1,M+135,M-135,M+090,M-090,U+045,U-045,U+135,U-135" },
    { "9.1.6", "M+030,M-030,M+000,LFE1,M+135,M-135,M+090,M-090,M+060,M-060,U+045,U-045,U+090,U-090,U+135,U-135" },
    { "22.2", "M+060,M-060,M+000,LFE1,M+135,M-135,M+030,M-030,M+180,LFE2,M+090,M-090,U+045,U-045,U+000,T+000,U+135,U-135,U+090,U-090,U+180,B+000,B+045,B-045" },
};

// WAVE_FORMAT_EXTENSIBLE's speaker bits.
enum : juce::uint32
{
    frontLeft = 0x1,
    frontRight = 0x2,
    frontCentre = 0x4,
    lowFrequency = 0x8,
    backLeft = 0x10,
    backRight = 0x20,
    backCentre = 0x100,
    sideLeft = 0x200,
    sideRight = 0x400,
    topFrontLeft = 0x1000,
    topFrontRight = 0x4000,
    topBackLeft = 0x8000,
    topBackRight = 0x20000,
};

/** A whole mask and the layout it is, its channels in the order of the mask's bits, lowest
    first: the named layout's order, unless given. */
struct MaskLayout
{
    juce::uint32 mask;
    const char* name;
    const char* channels = nullptr;
};

// surround51 is 0x1 | 0x2 | 0x4 | 0x8 = 0xF, so adding the back pair (0x30) gives 0x3F and adding
// the side pair (0x600) gives 0x60F.
constexpr juce::uint32 front = frontLeft | frontRight, surround51 = front | frontCentre | lowFrequency;
constexpr juce::uint32 sides = sideLeft | sideRight, backs = backLeft | backRight;
constexpr juce::uint32 topFront = topFrontLeft | topFrontRight, topBack = topBackLeft | topBackRight;
const MaskLayout maskLayouts[] = {
    { frontCentre, "mono" },
    { front, "stereo" },
    { front | frontCentre, "3.0" },
    { front | backs, "4.0" },
    { front | sides, "4.0" },
    { front | frontCentre | backs, "5.0" },
    { front | frontCentre | sides, "5.0" },
    // The back pair of 5.1 (0x3F) and its side pair (0x60F) are the same ±110° surrounds.
    { surround51 | backs, "5.1" },
    { surround51 | sides, "5.1" },
    { surround51 | backs | backCentre, "6.1" },
    { surround51 | backCentre | sides, "6.1", "M+030,M-030,M+000,LFE1,M+180,M+110,M-110" },
    // In 7.1 the back pair is the ±135° rears and the side pair the ±90° sides.
    { surround51 | backs | sides, "7.1" },
    { surround51 | sides | topFront, "5.1.2" },
    { surround51 | backs | topFront, "5.1.2" },
    { surround51 | sides | topFront | topBack, "5.1.4" },
    { surround51 | backs | topFront | topBack, "5.1.4" },
    { surround51 | backs | sides | topFront, "7.1.2" },
    { surround51 | backs | sides | topFront | topBack, "7.1.4" },
};

// Gives a mask row its channels when it has none of its own. Names are compared exactly, so a row
// of maskLayouts without its own channels must spell its name as namedLayouts does.
const char* orderOf (const char* layoutName)
{
    for (const auto& layout : namedLayouts)
        if (std::strcmp (layout.name, layoutName) == 0)
            return layout.channels;
    jassertfalse;
    return "";
}

// Takes only labels from the tables above, never a user's text: the lookup's result is
// dereferenced at once, so an unknown label would be a null dereference. User text goes through
// parse(), which tests each name.
std::vector<Position> positionsOf (const char* labels)
{
    std::vector<Position> list;
    for (const auto& label : juce::StringArray::fromTokens (labels, ",", ""))
        list.push_back (*find (label));
    return list;
}

/** An order as a message repeats it: a long one cut, so that a line stays a line. */
juce::String shown (const juce::String& order)
{
    // The limit includes the dots: an order of 100 characters keeps its first 77 and gains three,
    // 80 in all.
    constexpr int longest = 80;
    return order.length() > longest ? order.substring (0, longest - 3) + "..." : order;
}

juce::String hex (juce::uint32 mask)
{
    return "0x" + juce::String::toHexString (static_cast<juce::int64> (mask)).toUpperCase();
}
} // namespace

ChannelLayout::ChannelLayout (juce::String name, std::vector<Position> positionsInOrder)
    : layoutName (std::move (name))
    , channels (std::move (positionsInOrder))
{
}

// The elevation test leaves the upper layers at 1.0 even at the sides: M+090 weighs 1.41, U+090
// weighs 1.0. Both azimuth bounds count, so M+060 weighs 1.41 too, while M+135 weighs 1.0. The LFE
// test comes first, since an LFE's azimuth and elevation would otherwise give it 1.0.
double ChannelLayout::weightOf (const Position& position) noexcept
{
    if (position.lfe)
        return 0.0;
    const auto azimuth = std::abs (position.azimuth);
    return position.elevation < 30 && azimuth >= 60 && azimuth <= 120 ? 1.41 : 1.0;
}

const std::vector<ChannelLayout::Position>& ChannelLayout::positions()
{
    return allPositions;
}

int ChannelLayout::indexOf (const char* label) const noexcept
{
    // Compares the text, not the pointers, since callers pass their own literals. No position
    // occurs twice in a layout, so the first match is the only one.
    for (int ch = 0; ch < size(); ++ch)
        if (std::strcmp (channels[static_cast<size_t> (ch)].label, label) == 0)
            return ch;
    return -1;
}

std::array<int, 2> ChannelLayout::frontPair() const noexcept
{
    // The pair is looked up by position, not taken as the first two channels: in 22.2 those are
    // M+060 and M-060, and the front pair is at indexes 6 and 7.
    if (const auto left = indexOf ("M+030"), right = indexOf ("M-030"); left >= 0 && right >= 0)
        return { left, right };
    // A mono layout gives { 0, 0 }, its single channel on both sides, so both indexes stay within
    // the layout.
    return { 0, size() > 1 ? 1 : 0 };
}

std::optional<std::array<int, 2>> ChannelLayout::surroundPair() const noexcept
{
    // The order of the pairs is the order of preference, and both sides must be present. 7.1 has
    // no ±110° pair, so its ±90° sides at indexes 6 and 7 are chosen before the ±135° rears at 4
    // and 5.
    for (const auto& [left, right] : { std::pair { "M+110", "M-110" }, std::pair { "M+090", "M-090" }, std::pair { "M+135", "M-135" } })
        if (const auto l = indexOf (left), r = indexOf (right); l >= 0 && r >= 0)
            return std::array<int, 2> { l, r };
    return std::nullopt;
}

juce::String ChannelLayout::describeChannels() const
{
    juce::StringArray parts;
    for (const auto& p : channels)
        parts.add (juce::String (p.name) + " (" + p.label + ")");
    return parts.joinIntoString (", ");
}

std::optional<ChannelLayout> ChannelLayout::named (const juce::String& name)
{
    // The layout takes the table's spelling of the name, whatever case the caller used. Spaces are
    // not trimmed here; parse() does that first.
    for (const auto& layout : namedLayouts)
        if (name.equalsIgnoreCase (layout.name))
            return ChannelLayout (layout.name, positionsOf (layout.channels));
    return std::nullopt;
}

ChannelLayout ChannelLayout::monoOrStereo (int channelCount)
{
    // The caller must have checked the count, as ofWaveMask() does before it calls.
    jassert (channelCount == 1 || channelCount == 2);
    return *named (channelCount == 1 ? "mono" : "stereo");
}

std::optional<ChannelLayout> ChannelLayout::ofWaveMask (juce::uint32 mask, int channelCount, juce::String& why)
{
    const MaskLayout* known = nullptr;
    // The whole mask must be equal; a mask with one extra bit matches no row. The masks in the
    // table are all different, so going on after a match changes nothing.
    for (const auto& layout : maskLayouts)
        if (layout.mask == mask)
            known = &layout;
    // A row's own channels win over the named layout's order. Mask 0x70F needs this: back centre
    // (0x100) is a lower bit than the sides (0x200, 0x400), so Cs comes before Ls and Rs, while
    // the named 6.1 puts it last.
    auto order = known != nullptr ? positionsOf (known->channels != nullptr ? known->channels : orderOf (known->name)) : std::vector<Position>();
    // The mask's layout must have as many channels as the audio. On a mismatch `order` is kept,
    // because the message below reports its size: mask 0x3 on six channels is said to name 2
    // channels but have 6.
    if (known != nullptr && static_cast<int> (order.size()) == channelCount)
        return ChannelLayout (known->name, std::move (order));
    // Mono and stereo are measured as they always were, whatever mask a writer put on them.
    if (channelCount >= 1 && channelCount <= 2)
        return monoOrStereo (channelCount);
    if (mask == 0)
        why = "its " + juce::String (channelCount) + " channels come without a channel mask, so their order is unknown: give it with --channel-order (5.1, or L,R,C,LFE,Ls,Rs)";
    else if (known != nullptr)
        why = "its channel mask " + hex (mask) + " names " + juce::String (static_cast<int> (order.size())) + " channels, but it has " + juce::String (channelCount);
    else
        why = "its channel mask " + hex (mask) + " is not a layout this measures (mono to 7.1.4); give the order with --channel-order";
    return std::nullopt;
}

std::optional<ChannelLayout> ChannelLayout::ofFlac (int channelCount, juce::String& why)
{
    // FLAC's fixed assignment of 1 to 8 channels, as the masks of the same layouts.
    constexpr juce::uint32 flacMasks[] = { frontCentre, front, front | frontCentre, front | backLeft | backRight, front | frontCentre | backLeft | backRight, surround51 | backLeft | backRight, surround51 | backCentre | sideLeft | sideRight, surround51 | backLeft | backRight | sideLeft | sideRight };
    // Checked before the table is indexed with channelCount - 1, which must lie between 0 and 7.
    if (channelCount < 1 || channelCount > 8)
    {
        why = "FLAC assigns no positions to " + juce::String (channelCount) + " channels: give the order with --channel-order";
        return std::nullopt;
    }
    // Seven channels take entry 6, mask 0x70F, and so get 6.1 with the back centre fifth. Each
    // mask here has as many bits as its channel count and a row in maskLayouts, so the lookup
    // succeeds.
    return ofWaveMask (flacMasks[channelCount - 1], channelCount, why);
}

std::optional<ChannelLayout> ChannelLayout::given (const juce::String& order, int channelCount, juce::String& why)
{
    auto layout = parse (order, why);
    if (! layout.has_value())
    {
        // parse() has already filled `why`; the option and the order as typed are put in front of
        // its reason.
        why = "--channel-order " + shown (order) + ": " + why;
        return std::nullopt;
    }
    if (layout->size() != channelCount)
    {
        why = "--channel-order " + shown (order) + " names " + juce::String (layout->size()) + " channels, but the audio has " + juce::String (channelCount);
        return std::nullopt;
    }
    return layout;
}

std::optional<ChannelLayout> ChannelLayout::parse (const juce::String& text, juce::String& why)
{
    // Layout names are tried first, since "5.1" read as a channel list would be one unknown
    // channel.
    if (auto layout = named (text.trim()))
        return layout;
    // More names than any layout has channels is no order.
    if (const auto names = juce::StringArray::fromTokens (text, ",", "").size(); names > maxChannels)
    {
        why = juce::String (names) + " channels named; at most " + juce::String (maxChannels) + " are measured";
        return std::nullopt;
    }
    std::vector<Position> order;
    for (const auto& token : juce::StringArray::fromTokens (text, ",", ""))
    {
        // Spaces around a name are allowed. An empty token, as between the commas of "L,,R",
        // matches no position and is refused.
        const auto* position = find (token.trim());
        if (position == nullptr)
        {
            why = "\"" + token.trim() + "\" is not a channel this knows (L, R, C, LFE, Ls, Rs, Lss, Rss, Lrs, Rrs, Ltf, Rtf, Ltr, Rtr, ..., or BS.2051's M+030 and the like)";
            return std::nullopt;
        }
        // Comparing label pointers is enough, because both come from the same entry of
        // allPositions. It also catches one position written two ways, as in "L,M+030".
        if (std::any_of (order.begin(), order.end(), [&] (const Position& p) { return p.label == position->label; }))
        {
            why = juce::String (position->name) + " (" + position->label + ") is named twice";
            return std::nullopt;
        }
        order.push_back (*position);
    }
    // An empty text splits into no tokens, so the loop above never runs and this test is what
    // keeps a layout from having no channels.
    if (order.empty())
    {
        why = "no channels named";
        return std::nullopt;
    }
    // The name is built from the short names, so "M+030,M-030" becomes "L,R". A list is not
    // matched back to a named layout: it is not called "stereo".
    juce::StringArray names;
    for (const auto& p : order)
        names.add (p.name);
    return ChannelLayout (names.joinIntoString (","), std::move (order));
}
