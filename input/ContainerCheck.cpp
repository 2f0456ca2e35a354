#include "ContainerCheck.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

/** a + b, held at the largest value instead of wrapping round to a small one. */
std::uint64_t plus (std::uint64_t a, std::uint64_t b) noexcept
{
    return a > largest - b ? largest : a + b;
}

/** The bytes given, read at any offset: nothing lies past their end. */
struct Bytes
{
    const std::uint8_t* data;
    std::size_t size;

    bool has (std::uint64_t offset, std::uint64_t length) const noexcept { return offset <= size && length <= size - offset; }

    bool matches (std::uint64_t offset, const void* id, std::size_t length) const noexcept
    {
        return has (offset, length) && std::memcmp (data + offset, id, length) == 0;
    }

    /** A little- or big-endian unsigned number of `bytes` bytes (up to 8) that has() holds. */
    std::uint64_t number (std::uint64_t offset, std::size_t bytes, bool bigEndian) const noexcept
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i)
        {
            const std::uint64_t byte = data[offset + (bigEndian ? i : bytes - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    }
};

/** Streaming writers cannot go back to fill in a size: they leave 0 or all ones. */
bool isPlaceholder (std::uint64_t size, std::size_t bytes) noexcept
{
    const auto allOnes = bytes >= 8 ? largest : (std::uint64_t { 1 } << (8 * bytes)) - 1;
    return size == 0 || size == allOnes;
}

/** How the chunks of one kind of container are laid out. */
struct ChunkLayout
{
    std::size_t idBytes;   // 4, or 16 for Wave64's GUIDs
    std::size_t sizeBytes; // 4, or 8 for Wave64
    bool bigEndian;
    std::uint64_t alignment; // chunks start at even offsets, Wave64's at multiples of 8
    bool sizeCountsHeader;   // Wave64 counts the id and the size field in the size
    const void* audioId;
};

struct Chunk
{
    std::uint64_t offset = 0; // of its id
    std::uint64_t size = 0;   // as its size field says
    bool found = false;
};

/** Walks the chunks from `first` to the audio chunk. Stops without it at a chunk whose
    header lies beyond the bytes given or whose size cannot be followed. */
Chunk findAudioChunk (const Bytes& bytes, std::uint64_t first, const ChunkLayout& layout) noexcept
{
    const std::uint64_t headerBytes = layout.idBytes + layout.sizeBytes;
    for (std::uint64_t offset = first; bytes.has (offset, headerBytes);)
    {
        const auto size = bytes.number (offset + layout.idBytes, layout.sizeBytes, layout.bigEndian);
        if (bytes.matches (offset, layout.audioId, layout.idBytes))
            return { offset, size, true };
        if (isPlaceholder (size, layout.sizeBytes) && size != 0)
            break; // runs to the end of the file: nothing follows it that could be found
        if (layout.sizeCountsHeader && size < headerBytes)
            break; // a size that would not move past its own header
        const auto body = layout.sizeCountsHeader ? size : plus (size, headerBytes);
        const auto padding = (layout.alignment - body % layout.alignment) % layout.alignment;
        offset = plus (plus (offset, body), padding);
    }
    return {};
}

/** The end of a chunk that counts only its body in its size. */
std::uint64_t endAfterHeader (const Chunk& chunk, std::uint64_t headerBytes) noexcept
{
    return plus (plus (chunk.offset, headerBytes), chunk.size);
}

constexpr std::size_t idBytes = 4;
constexpr std::size_t size32Bytes = 4;
constexpr std::uint64_t riffHeaderBytes = idBytes + size32Bytes; // the id and the size precede the counted bytes
constexpr std::uint64_t firstRiffChunk = riffHeaderBytes + 4;    // after the form type, "WAVE" or "AIFF"

/** WAV (RIFF, or big-endian RIFX) and AIFF (FORM): a 32-bit container size, chunks of 32-bit sizes. */
std::uint64_t riffLength (const Bytes& bytes, bool bigEndian, const char* audioId, bool hasAudioChunks) noexcept
{
    std::uint64_t end = 0;
    if (const auto size = bytes.number (idBytes, size32Bytes, bigEndian); ! isPlaceholder (size, size32Bytes))
        end = riffHeaderBytes + size;
    if (! hasAudioChunks)
        return end;

    const ChunkLayout layout { idBytes, size32Bytes, bigEndian, 2, false, audioId };
    if (const auto audio = findAudioChunk (bytes, firstRiffChunk, layout); audio.found && ! isPlaceholder (audio.size, size32Bytes))
        end = std::max (end, endAfterHeader (audio, riffHeaderBytes));
    return end;
}

/** RF64 and BW64: a RIFF whose 32-bit sizes may hold all ones, the real ones then given by
    the ds64 chunk that must come first: 64-bit sizes of the container and of the data. */
std::uint64_t rf64Length (const Bytes& bytes) noexcept
{
    constexpr std::uint64_t ds64Container = firstRiffChunk + riffHeaderBytes; // its 64-bit RIFF size
    constexpr std::uint64_t ds64Data = ds64Container + 8;                     // its 64-bit data size
    constexpr std::size_t size64Bytes = 8;
    const bool hasDs64 = bytes.matches (firstRiffChunk, "ds64", idBytes) && bytes.has (ds64Data, size64Bytes);

    // A 32-bit size of all ones refers to the ds64 chunk; any other is the size itself.
    const auto sizeOf = [&] (std::uint64_t size32, std::uint64_t ds64Offset) -> std::uint64_t {
        if (size32 != 0xffffffffu)
            return size32;
        return hasDs64 ? bytes.number (ds64Offset, size64Bytes, false) : 0;
    };
    const auto declaresNothing = [] (std::uint64_t size) { return isPlaceholder (size, size64Bytes) || isPlaceholder (size, size32Bytes); };

    std::uint64_t end = 0;
    if (const auto size = sizeOf (bytes.number (idBytes, size32Bytes, false), ds64Container); ! declaresNothing (size))
        end = plus (riffHeaderBytes, size);
    if (! bytes.matches (riffHeaderBytes, "WAVE", idBytes))
        return end;

    const ChunkLayout layout { idBytes, size32Bytes, false, 2, false, "data" };
    if (const auto audio = findAudioChunk (bytes, firstRiffChunk, layout); audio.found)
        if (const auto size = sizeOf (audio.size, ds64Data); ! declaresNothing (size))
            end = std::max (end, plus (plus (audio.offset, riffHeaderBytes), size));
    return end;
}

// Wave64 names its container and chunks by GUIDs, the first four bytes of each a name.
constexpr std::uint8_t wave64Riff[16] = { 'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
constexpr std::uint8_t wave64Wave[16] = { 'w', 'a', 'v', 'e', 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
constexpr std::uint8_t wave64Data[16] = { 'd', 'a', 't', 'a', 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
constexpr std::uint8_t wave64Format[16] = { 'f', 'm', 't', ' ', 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
constexpr std::size_t wave64GuidBytes = 16, wave64SizeBytes = 8;
constexpr std::uint64_t wave64FirstChunk = wave64GuidBytes + wave64SizeBytes + wave64GuidBytes;

/** Sony Wave64: 64-bit sizes that count the 24-byte GUID and size before them. */
std::uint64_t wave64Length (const Bytes& bytes) noexcept
{
    constexpr auto guidBytes = wave64GuidBytes;
    constexpr auto size64Bytes = wave64SizeBytes;
    constexpr auto firstChunk = wave64FirstChunk;
    if (! bytes.has (guidBytes, size64Bytes))
        return 0;

    std::uint64_t end = 0;
    if (const auto size = bytes.number (guidBytes, size64Bytes, false); ! isPlaceholder (size, size64Bytes))
        end = size;
    if (! bytes.matches (guidBytes + size64Bytes, wave64Wave, guidBytes))
        return end;

    const ChunkLayout layout { guidBytes, size64Bytes, false, 8, true, wave64Data };
    if (const auto audio = findAudioChunk (bytes, firstChunk, layout); audio.found && ! isPlaceholder (audio.size, size64Bytes))
        end = std::max (end, plus (audio.offset, audio.size));
    return end;
}
} // namespace

std::uint64_t containercheck::declaredLength (const std::uint8_t* start, std::size_t size) noexcept
{
    const Bytes bytes { start, start == nullptr ? 0 : size };
    if (! bytes.has (0, riffHeaderBytes))
        return 0;

    // Compared as bytes: other formats start with bytes that are no text at all.
    const auto formIs = [&] (const char* type) { return bytes.matches (riffHeaderBytes, type, idBytes); };
    if (bytes.matches (0, "RIFF", idBytes))
        return riffLength (bytes, false, "data", formIs ("WAVE"));
    if (bytes.matches (0, "RIFX", idBytes))
        return riffLength (bytes, true, "data", formIs ("WAVE"));
    if (bytes.matches (0, "RF64", idBytes) || bytes.matches (0, "BW64", idBytes))
        return rf64Length (bytes);
    if (bytes.matches (0, "FORM", idBytes))
        return riffLength (bytes, true, "SSND", formIs ("AIFF") || formIs ("AIFC"));
    if (bytes.matches (0, wave64Riff, sizeof (wave64Riff)))
        return wave64Length (bytes);
    return 0;
}

bool containercheck::isCut (const std::uint8_t* start, std::size_t size, std::uint64_t fileSize) noexcept
{
    return declaredLength (start, size) > fileSize;
}

std::uint64_t containercheck::streamedAudioOffset (const std::uint8_t* start, std::size_t size) noexcept
{
    const Bytes bytes { start, start == nullptr ? 0 : size };
    if (! bytes.has (0, firstRiffChunk) || ! bytes.matches (0, "RIFF", idBytes) || ! bytes.matches (riffHeaderBytes, "WAVE", idBytes))
        return 0;
    const ChunkLayout layout { idBytes, size32Bytes, false, 2, false, "data" };
    const auto audio = findAudioChunk (bytes, firstRiffChunk, layout);
    if (! audio.found || ! isPlaceholder (audio.size, size32Bytes))
        return 0;
    return plus (audio.offset, riffHeaderBytes);
}

std::optional<std::uint32_t> containercheck::waveChannelMask (const std::uint8_t* start, std::size_t size) noexcept
{
    const Bytes bytes { start, start == nullptr ? 0 : size };
    // The format chunk's body, and the size of it: RIFF's counts the body, Wave64's its header too.
    std::uint64_t body = 0, bodySize = 0;
    if (bytes.has (0, wave64FirstChunk) && bytes.matches (0, wave64Riff, sizeof (wave64Riff)))
    {
        if (! bytes.matches (wave64GuidBytes + wave64SizeBytes, wave64Wave, wave64GuidBytes))
            return std::nullopt;
        const ChunkLayout layout { wave64GuidBytes, wave64SizeBytes, false, 8, true, wave64Format };
        const auto format = findAudioChunk (bytes, wave64FirstChunk, layout);
        constexpr auto headerBytes = wave64GuidBytes + wave64SizeBytes;
        if (! format.found || format.size < headerBytes)
            return std::nullopt;
        body = format.offset + headerBytes;
        bodySize = format.size - headerBytes;
    }
    else
    {
        const bool riff = bytes.matches (0, "RIFF", idBytes) || bytes.matches (0, "RF64", idBytes) || bytes.matches (0, "BW64", idBytes);
        if (! bytes.has (0, firstRiffChunk) || ! riff || ! bytes.matches (riffHeaderBytes, "WAVE", idBytes))
            return std::nullopt;
        const ChunkLayout layout { idBytes, size32Bytes, false, 2, false, "fmt " };
        const auto format = findAudioChunk (bytes, firstRiffChunk, layout);
        if (! format.found)
            return std::nullopt;
        body = format.offset + riffHeaderBytes;
        bodySize = format.size;
    }
    constexpr std::uint64_t extensibleBytes = 40, tagAt = 0, maskAt = 20;
    constexpr std::uint64_t extensibleTag = 0xfffe;
    if (! bytes.has (body + tagAt, 2))
        return std::nullopt;
    if (bytes.number (body + tagAt, 2, false) != extensibleTag)
        return std::uint32_t { 0 }; // a plain format: no order said
    if (bodySize < extensibleBytes || ! bytes.has (body + maskAt, 4))
        return std::nullopt;
    return static_cast<std::uint32_t> (bytes.number (body + maskAt, 4, false));
}
