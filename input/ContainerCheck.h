#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

/** What a file's header promises about its length, read from its first bytes alone, so that
    a file cut short (a copy that stopped, a download that broke off) is refused instead of
    being measured as a shorter programme. The decoder reads such a file as far as it goes
    without complaint, and the figures of the part it read would be signed for the whole.

    Pure functions of the bytes: no file is opened, so that any bytes can be tried on them. */
namespace containercheck
{
/** How many of a file's first bytes the checks read: enough to reach the audio chunk past
    the metadata chunks that DAWs and converters write before it. */
constexpr std::size_t bytesRead = 64 * 1024;

/** The number of bytes the header declares the file to hold at least: the end of its
    container (RIFF, RIFX, RF64, BW64, Sony Wave64 or AIFF/AIFF-C FORM) or of its audio chunk
    ('data', 'SSND'), whichever lies further. RF64 and BW64 take their 64-bit sizes from the
    ds64 chunk where the 32-bit field holds all ones.

    Sizes that writers streaming to a pipe leave because they cannot go back, 0 and all ones,
    declare nothing: such a file is read to its real end. An audio chunk that lies beyond the
    bytes given is not looked for. Returns 0 when nothing is declared or the bytes are of
    another kind of file; a declaration too large for 64 bits is clamped to the largest value.

    start: the file's first bytes (up to bytesRead; all of them when the file is shorter). */
std::uint64_t declaredLength (const std::uint8_t* start, std::size_t size) noexcept;

/** True when a file of fileSize bytes starting with these bytes ends before its header
    says it does. */
bool isCut (const std::uint8_t* start, std::size_t size, std::uint64_t fileSize) noexcept;

/** Where the audio of a WAV begins when its data chunk's size is a placeholder (0 or all ones,
    as a writer to a pipe leaves it), so that it runs to the file's end however long; 0 for a
    file of another kind, or a WAV that states its size. A 32-bit size cannot state more than
    4 GiB, which a decoder would stop at. */
std::uint64_t streamedAudioOffset (const std::uint8_t* start, std::size_t size) noexcept;

/** The channel mask of a WAV (RIFF, RF64, BW64 or Wave64) whose format is WAVE_FORMAT_EXTENSIBLE: the
    positions its channels play at, in the order of the mask's bits; 0 for a plain format, which
    says no order; none for a file of another kind or a format chunk beyond the bytes given. */
std::optional<std::uint32_t> waveChannelMask (const std::uint8_t* start, std::size_t size) noexcept;
} // namespace containercheck
