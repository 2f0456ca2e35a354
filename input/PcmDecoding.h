#pragma once

#include <cstddef>

/** Samples of a file's plain PCM or float data, as its bytes lie (interleaved, little-endian),
    turned into a float array per channel in one pass: the values the decoding library gives to
    the bit (an integer code scaled by 2^(bits - 1), exactly; a float as it is), without its
    interleaved copy between. */
namespace pcmdecoding
{
enum class Format
{
    int16,
    int24,
    int32,
    float32,
};

constexpr int bytesPerSample (Format format) noexcept
{
    return format == Format::int16 ? 2 : format == Format::int24 ? 3
                                                                 : 4;
}

/** The most channels toChannels turns (22.2's 24). */
constexpr int maxChannels = 24;

/** The vector kernels read up to this many bytes past the last frame: the raw buffer must
    hold them (their values do not matter). */
constexpr std::size_t readsPast = 32;

/** frames frames of channels channels (1 to maxChannels) from raw into out[0 .. channels). */
void toChannels (Format format, const unsigned char* raw, int channels, int frames, float* const* out) noexcept;
} // namespace pcmdecoding
