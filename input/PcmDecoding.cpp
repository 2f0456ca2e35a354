#include "PcmDecoding.h"

#include "process/CpuFeatures.h"

#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace
{
// The library scales a code by 2^(bits - 1) with a float multiplication: exact, as every code
// of 24 bits or fewer is a float, and a 32-bit code is first rounded to one as here.
constexpr float int16Scale = 0x1p-15f;
constexpr float int32Scale = 0x1p-31f; // a 24-bit code is read into a 32-bit one's top bytes

/** Frames turned at a time: interleaved floats on the stack, then spread to the channels, both
    while they are in the nearest cache. */
constexpr int tileFrames = 64;

inline std::int32_t int24At (const unsigned char* p) noexcept
{
    return static_cast<std::int32_t> (static_cast<std::uint32_t> (p[0]) << 8 | static_cast<std::uint32_t> (p[1]) << 16 | static_cast<std::uint32_t> (p[2]) << 24);
}

/** count little-endian integer codes scaled to floats. */
template <typename Code>
__attribute__ ((always_inline)) inline void scaledCodes (const unsigned char* raw, int count, float scale, float* out) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        Code code;
        std::memcpy (&code, raw + sizeof (Code) * static_cast<size_t> (i), sizeof (code));
        out[i] = static_cast<float> (code) * scale;
    }
}

/** count samples as interleaved floats, by the plain loops the compiler vectorises for the
    target it builds them for. */
__attribute__ ((always_inline)) inline void toFloats (pcmdecoding::Format format, const unsigned char* raw, int count, float* out) noexcept
{
    switch (format)
    {
        case pcmdecoding::Format::int16:
            scaledCodes<std::int16_t> (raw, count, int16Scale, out);
            break;
        case pcmdecoding::Format::int24:
            for (int i = 0; i < count; ++i)
                out[i] = static_cast<float> (int24At (raw + 3 * i)) * int32Scale;
            break;
        case pcmdecoding::Format::int32:
            scaledCodes<std::int32_t> (raw, count, int32Scale, out);
            break;
        case pcmdecoding::Format::float32:
            std::memcpy (out, raw, static_cast<size_t> (count) * sizeof (float));
            break;
    }
}

/** 24-bit codes eight at a time: each half of the register takes four codes (12 bytes) into
    the top three bytes of its four 32-bit lanes. */
__attribute__ ((target ("avx2"))) inline void int24ToFloatsAvx2 (const unsigned char* raw, int count, float* out) noexcept
{
    const auto spread = _mm256_setr_epi8 (-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const auto scale = _mm256_set1_ps (int32Scale);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const auto* p = raw + 3 * i;
        const auto bytes = _mm256_inserti128_si256 (_mm256_castsi128_si256 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (p))), _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p + 12)), 1);
        _mm256_storeu_ps (out + i, _mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_shuffle_epi8 (bytes, spread)), scale));
    }
    for (; i < count; ++i)
        out[i] = static_cast<float> (int24At (raw + 3 * i)) * int32Scale;
}

__attribute__ ((always_inline)) inline void spread (const float* interleaved, int channels, int frames, float* const* out, int at) noexcept
{
    if (channels == 2)
    {
        float* left = out[0] + at;
        float* right = out[1] + at;
        for (int i = 0; i < frames; ++i)
        {
            left[i] = interleaved[2 * i];
            right[i] = interleaved[2 * i + 1];
        }
        return;
    }
    for (int c = 0; c < channels; ++c)
    {
        float* channel = out[c] + at;
        for (int i = 0; i < frames; ++i)
            channel[i] = interleaved[i * channels + c];
    }
}

template <bool avx2>
__attribute__ ((always_inline)) inline void toChannelsIn (pcmdecoding::Format format, const unsigned char* raw, int channels, int frames, float* const* out) noexcept
{
    const auto frameBytes = static_cast<size_t> (channels * pcmdecoding::bytesPerSample (format));
    float tile[tileFrames * pcmdecoding::maxChannels];
    for (int at = 0; at < frames; at += tileFrames)
    {
        const auto n = frames - at < tileFrames ? frames - at : tileFrames;
        const auto* bytes = raw + static_cast<size_t> (at) * frameBytes;
        bool converted = false;
        if constexpr (avx2)
            if (format == pcmdecoding::Format::int24)
            {
                int24ToFloatsAvx2 (bytes, n * channels, tile);
                converted = true;
            }
        if (! converted)
            toFloats (format, bytes, n * channels, tile);
        spread (tile, channels, n, out, at);
    }
}

// Built for AVX2 and for any x86-64, chosen on the first call (hasAvx2).
__attribute__ ((target ("avx2"))) void toChannelsAvx2 (pcmdecoding::Format format, const unsigned char* raw, int channels, int frames, float* const* out) noexcept
{
    toChannelsIn<true> (format, raw, channels, frames, out);
}

void toChannelsAnyX64 (pcmdecoding::Format format, const unsigned char* raw, int channels, int frames, float* const* out) noexcept
{
    toChannelsIn<false> (format, raw, channels, frames, out);
}
} // namespace

void pcmdecoding::toChannels (Format format, const unsigned char* raw, int channels, int frames, float* const* out) noexcept
{
    // Its callers decode more channels another way (SourceAudio: by the library); the tile
    // would not hold them.
    if (channels < 1 || channels > maxChannels || frames <= 0)
        return;
    (hasAvx2() ? toChannelsAvx2 : toChannelsAnyX64) (format, raw, channels, frames, out);
}
