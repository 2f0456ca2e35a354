#include "WavStream.h"

#include "process/ErrnoText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <poll.h>
#include <unistd.h>

namespace
{
constexpr size_t readSize = 64 * 1024;
constexpr int waitMs = 1000;
// A header larger than this before its audio is not one a streaming writer makes.
constexpr size_t maxHeaderBytes = 1024 * 1024;
constexpr juce::uint32 placeholder32 = 0xffffffffu;
constexpr juce::uint16 formatPcm = 1, formatFloat = 3, formatExtensible = 0xfffe;

// Wave64's chunk names: a 16-byte GUID each.
constexpr juce::uint8 w64Riff[16] = { 'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
constexpr juce::uint8 w64GuidTail[12] = { 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };

juce::uint16 le16 (const juce::uint8* p) { return static_cast<juce::uint16> (p[0] | (p[1] << 8)); }
juce::uint32 le32 (const juce::uint8* p) { return static_cast<juce::uint32> (p[0]) | (static_cast<juce::uint32> (p[1]) << 8) | (static_cast<juce::uint32> (p[2]) << 16) | (static_cast<juce::uint32> (p[3]) << 24); }
juce::uint64 le64 (const juce::uint8* p) { return static_cast<juce::uint64> (le32 (p)) | (static_cast<juce::uint64> (le32 (p + 4)) << 32); }

bool is (const juce::uint8* p, const char* id) { return std::memcmp (p, id, 4) == 0; }

bool isW64Guid (const juce::uint8* p, const char* id)
{
    return std::memcmp (p, id, 4) == 0 && std::memcmp (p + 4, w64GuidTail, sizeof (w64GuidTail)) == 0;
}
} // namespace

WavStream::WavStream (int fd)
    : descriptor (fd)
{
}

bool WavStream::fail (const juce::String& why)
{
    failure = why;
    return false;
}

WavStream::Header WavStream::invalid (const juce::String& why)
{
    failure = why;
    return Header::invalid;
}

void WavStream::consume (size_t count)
{
    consumed += count;
    // Keep the buffer small: move what is left to the front once most of it is taken.
    if (consumed > readSize && consumed * 2 > bytes.size())
    {
        bytes.erase (bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t> (consumed));
        consumed = 0;
    }
}

WavStream::Read WavStream::readMore()
{
    if (streamEnded)
        return Read::end;
    // A feed that stalls must not hold its reader up for ever: after a second without bytes
    // the caller gets its turn (to flush what it logged, to see a signal).
    pollfd ready { descriptor, POLLIN, 0 };
    const auto polled = ::poll (&ready, 1, waitMs);
    if (polled == 0 || (polled < 0 && errno == EINTR))
        return Read::none;
    const auto size = bytes.size();
    bytes.resize (size + readSize);
    const auto n = ::read (descriptor, bytes.data() + size, readSize);
    bytes.resize (size + static_cast<size_t> (juce::jmax<ssize_t> (0, n)));
    if (n > 0)
        return Read::some;
    if (n == 0)
    {
        streamEnded = true;
        return Read::end;
    }
    if (errno == EINTR)
        return Read::none;
    failure = "cannot read the stream: " + errnoText();
    return Read::error;
}

bool WavStream::drained() const
{
    if (available() >= static_cast<size_t> (juce::jmax (1, frameBytes)))
        return false;
    pollfd ready { descriptor, POLLIN, 0 };
    return ::poll (&ready, 1, 0) == 0;
}

bool WavStream::takeFormat (const juce::uint8* chunk, juce::uint64 size)
{
    if (size < 16)
        return fail ("its format chunk is " + juce::String (static_cast<juce::int64> (size)) + " bytes; a WAV's has at least 16");
    auto tag = le16 (chunk);
    juce::uint32 mask = 0;
    const auto channels = le16 (chunk + 2);
    const auto rate = le32 (chunk + 4);
    const auto blockAlign = le16 (chunk + 12);
    const auto bits = le16 (chunk + 14);
    if (tag == formatExtensible)
    {
        if (size < 40)
            return fail ("its extensible format chunk is cut short");
        tag = le16 (chunk + 24); // the sub-format's first two bytes name it
        mask = le32 (chunk + 20);
    }
    if (tag != formatPcm && tag != formatFloat)
        return fail ("its samples are of format " + juce::String (tag) + "; a stream this reads is PCM or floating point");
    const bool isFloat = tag == formatFloat;
    if ((isFloat && bits != 32 && bits != 64) || (! isFloat && (bits < 8 || bits > 32 || bits % 8 != 0)))
        return fail ("its samples are " + juce::String (bits) + "-bit " + (isFloat ? "floating point" : "PCM") + ", which this does not read");
    if (channels == 0)
        return fail ("its header gives no channels");
    if (blockAlign != channels * (bits / 8))
        return fail ("its header's frame size (" + juce::String (blockAlign) + " bytes) does not fit " + juce::String (channels) + " channels of " + juce::String (bits)
                     + " bits");
    if (rate == 0)
        return fail ("its header gives a sample rate of 0 Hz");
    current = { channels, static_cast<double> (rate), bits, isFloat, mask };
    frameBytes = blockAlign;
    return true;
}

WavStream::Header WavStream::parseRiff (bool rf64)
{
    // "RIFF" size "WAVE", then chunks; RF64 gives its sizes in a "ds64" chunk.
    juce::uint64 ds64Data = 0;
    bool haveFormat = false;
    for (size_t offset = 12;;)
    {
        if (offset > maxHeaderBytes)
            return invalid ("its header runs past " + juce::String (static_cast<int> (maxHeaderBytes)) + " bytes without audio");
        if (available() < offset + 8)
            return Header::needMore;
        const auto* id = at (offset);
        const auto size = static_cast<juce::uint64> (le32 (id + 4));
        if (is (id, "data"))
        {
            if (! haveFormat)
                return invalid ("its audio comes before its format");
            auto dataSize = rf64 && size == placeholder32 ? ds64Data : size;
            // A writer that cannot seek leaves a placeholder: the audio lasts until the stream ends.
            dataLeft = (dataSize == 0 || dataSize == placeholder32) ? -1 : static_cast<juce::int64> (dataSize);
            consume (offset + 8);
            return Header::complete;
        }
        if (size > maxHeaderBytes)
            return invalid ("its header has a chunk of " + juce::String (static_cast<juce::int64> (size)) + " bytes before any audio");
        const auto whole = offset + 8 + static_cast<size_t> (size + (size & 1));
        if (available() < whole)
            return Header::needMore;
        if (is (id, "fmt "))
        {
            if (! takeFormat (id + 8, size))
                return Header::invalid;
            haveFormat = true;
        }
        else if (is (id, "ds64") && size >= 16)
            ds64Data = le64 (id + 16);
        offset = whole;
    }
}

WavStream::Header WavStream::parseWave64()
{
    // The riff GUID, its size and the wave GUID, then chunks of a GUID, a size that counts the
    // chunk's own 24 bytes, and the contents, each on 8 bytes.
    bool haveFormat = false;
    for (size_t offset = 40;;)
    {
        if (offset > maxHeaderBytes)
            return invalid ("its header runs past " + juce::String (static_cast<int> (maxHeaderBytes)) + " bytes without audio");
        if (available() < offset + 24)
            return Header::needMore;
        const auto* id = at (offset);
        const auto size = le64 (id + 16);
        if (isW64Guid (id, "data"))
        {
            if (! haveFormat)
                return invalid ("its audio comes before its format");
            dataLeft = (size <= 24 || size == ~juce::uint64 { 0 }) ? -1 : static_cast<juce::int64> (size - 24);
            consume (offset + 24);
            return Header::complete;
        }
        if (size < 24 || size > maxHeaderBytes)
            return invalid ("its header has a chunk of " + juce::String (static_cast<juce::int64> (size)) + " bytes before any audio");
        const auto whole = offset + static_cast<size_t> ((size + 7) & ~juce::uint64 { 7 });
        if (available() < whole)
            return Header::needMore;
        if (isW64Guid (id, "fmt "))
        {
            if (! takeFormat (id + 24, size - 24))
                return Header::invalid;
            haveFormat = true;
        }
        offset = whole;
    }
}

WavStream::Header WavStream::parseHeader()
{
    if (available() < 40)
        return Header::needMore;
    const auto* start = at (0);
    if ((is (start, "RIFF") || is (start, "RF64")) && is (start + 8, "WAVE"))
        return parseRiff (is (start, "RF64"));
    if (std::memcmp (start, w64Riff, sizeof (w64Riff)) == 0 && isW64Guid (start + 24, "wave"))
        return parseWave64();
    return invalid ("it does not start as a WAV, RF64 or Wave64 stream");
}

namespace
{
/** Whether a new stream's header starts here, inside audio that lasts until the stream ends:
    "RIFF", its size, "WAVE" and a format chunk whose fields make sense; "RF64", its size,
    "WAVE" and its ds64 chunk; or Wave64's riff GUID. Audio that merely holds "RIFF" and "WAVE"
    twelve bytes apart is audio. `headerDecides` bytes decide it. */
constexpr size_t headerDecides = 36;
constexpr int wild = -1; // any byte, in the patterns a header starts with
bool isRestart (const juce::uint8* p, size_t n) noexcept
{
    if (n >= sizeof (w64Riff) && std::memcmp (p, w64Riff, sizeof (w64Riff)) == 0)
        return true;
    if (n < 16 || ! is (p + 8, "WAVE"))
        return false;
    if (is (p, "RF64"))
        return is (p + 12, "ds64");
    if (! is (p, "RIFF") || n < headerDecides || ! is (p + 12, "fmt "))
        return false;
    const auto size = le32 (p + 16), rate = le32 (p + 24);
    const auto tag = le16 (p + 20), channels = le16 (p + 22), blockAlign = le16 (p + 32), bits = le16 (p + 34);
    constexpr juce::uint16 pcm = 1, ieeeFloat = 3, extensible = 0xfffe;
    return size >= 16 && size <= 40 && (tag == pcm || tag == ieeeFloat || tag == extensible) && channels >= 1 && rate >= 1000 && rate <= 1'000'000
           && bits >= 8 && bits <= 64 && bits % 8 == 0 && blockAlign == channels * bits / 8;
}
} // namespace

size_t WavStream::nextHeaderWithin (size_t limit) const noexcept
{
    const auto* data = at (0);
    for (size_t i = 0; i + 12 <= limit; ++i)
        if ((data[i] == 'R' || data[i] == 'r') && isRestart (data + i, limit - i))
            return i;
    return limit;
}

size_t WavStream::headerStartAtEnd (size_t limit) const noexcept
{
    // The longest run of bytes at the end that a header could start with, not yet decided:
    // "RIFF", any four bytes, "WAVE", "fmt " and the format's fields; "RF64" up to its "ds64";
    // or Wave64's riff GUID.
    static const std::vector<int> riff = [] {
        std::vector<int> pattern { 'R', 'I', 'F', 'F', wild, wild, wild, wild, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' };
        pattern.resize (headerDecides, wild);
        return pattern;
    }();
    static const std::vector<int> rf64 { 'R', 'F', '6', '4', wild, wild, wild, wild, 'W', 'A', 'V', 'E', 'd', 's', '6', '4' };
    static const std::vector<int> wave64 (std::begin (w64Riff), std::end (w64Riff));
    const auto* data = at (0);
    for (auto length = juce::jmin<size_t> (limit, headerDecides - 1); length > 0; --length)
        for (const auto* pattern : { &riff, &rf64, &wave64 })
        {
            if (length >= pattern->size())
                continue;
            bool fits = true;
            for (size_t i = 0; i < length && fits; ++i)
                fits = (*pattern)[i] == wild || (*pattern)[i] == data[limit - length + i];
            if (fits)
                return length;
        }
    return 0;
}

WavStream::Event WavStream::next (juce::AudioBuffer<float>& buffer, int& frames)
{
    frames = 0;
    if (failure.isNotEmpty())
        return Event::failed;

    while (! inData)
    {
        if (seekingHeader)
        {
            // After a data chunk of a stated size: whatever chunks follow it, up to the next
            // stream's header or the end.
            const auto found = nextHeaderWithin (available());
            if (found < available())
            {
                consume (found);
                seekingHeader = false;
                continue;
            }
            const auto keep = juce::jmin<size_t> (available(), headerDecides - 1);
            consume (available() - keep);
            const auto read = readMore();
            if (read == Read::end)
                return Event::ended;
            if (read == Read::error)
                return Event::failed;
            if (read == Read::none)
                return Event::audio;
            continue;
        }
        const auto header = parseHeader();
        if (header == Header::complete)
        {
            inData = true;
            return Event::format;
        }
        if (header == Header::invalid)
            return Event::failed;
        // A stream that ends inside a header had no more audio.
        if (const auto read = readMore(); read == Read::end)
            return Event::ended;
        else if (read == Read::error)
            return Event::failed;
        else if (read == Read::none)
            return Event::audio;
    }

    // A data chunk of a stated size that has all come (a last frame it cut short is dropped):
    // what follows may be a new stream's header.
    if (dataLeft >= 0 && dataLeft < frameBytes)
    {
        const auto rest = juce::jmin (static_cast<size_t> (dataLeft), available());
        dropped += static_cast<juce::int64> (rest);
        consume (rest);
        dataLeft -= static_cast<juce::int64> (rest);
        if (dataLeft == 0)
        {
            inData = false;
            seekingHeader = true;
            return next (buffer, frames);
        }
    }

    if (available() < static_cast<size_t> (frameBytes) + headerDecides)
    {
        const auto read = readMore();
        if (read == Read::error)
            return Event::failed;
        if (read == Read::none)
            return Event::audio;
        if (read == Read::end && available() < static_cast<size_t> (frameBytes))
        {
            dropped += static_cast<juce::int64> (available());
            consume (available());
            return Event::ended;
        }
    }

    // Audio up to a new header, if one starts in what has come of audio that lasts until the
    // stream ends; bytes at the end that may be the start of one wait for more, unless the
    // stream has ended.
    auto usable = available();
    auto searchable = usable;
    bool headerFound = false;
    size_t headerAt = 0;
    if (dataLeft >= 0)
        searchable = usable = juce::jmin (usable, static_cast<size_t> (dataLeft));
    else
    {
        searchable = streamEnded ? usable : usable - headerStartAtEnd (usable);
        headerAt = nextHeaderWithin (usable);
        headerFound = headerAt < usable;
    }
    const auto limit = headerFound ? headerAt : searchable;
    const auto count = juce::jmin (limit / static_cast<size_t> (frameBytes), static_cast<size_t> (buffer.getNumSamples()));
    jassert (buffer.getNumChannels() >= current.channels);

    const auto bytesPerSample = current.bitsPerSample / 8;
    for (size_t i = 0; i < count; ++i)
    {
        const auto* frame = at (i * static_cast<size_t> (frameBytes));
        for (int ch = 0; ch < current.channels; ++ch)
        {
            const auto* s = frame + ch * bytesPerSample;
            float value = 0.0f;
            if (current.isFloat && bytesPerSample == 4)
            {
                const auto bits = le32 (s);
                std::memcpy (&value, &bits, sizeof (value));
            }
            else if (current.isFloat)
            {
                const auto bits = le64 (s);
                double wide = 0.0;
                std::memcpy (&wide, &bits, sizeof (wide));
                // Beyond a float's range is infinite (a damaged sample the meter counts), not
                // a conversion the language leaves undefined.
                constexpr auto infinity = std::numeric_limits<float>::infinity();
                value = std::abs (wide) > std::numeric_limits<float>::max() ? (wide > 0.0 ? infinity : -infinity) : static_cast<float> (wide);
            }
            else if (bytesPerSample == 1)
                value = static_cast<float> (static_cast<int> (s[0]) - 128) / 128.0f;
            else
            {
                // Sign-extended from the sample's top byte, scaled so that full scale is 1.
                juce::int32 word = 0;
                for (int b = 0; b < bytesPerSample; ++b)
                    word |= static_cast<juce::int32> (static_cast<juce::uint32> (s[b]) << (8 * (4 - bytesPerSample + b)));
                value = static_cast<float> (static_cast<double> (word) / 2147483648.0);
            }
            buffer.setSample (ch, static_cast<int> (i), value);
        }
    }
    frames = static_cast<int> (count);
    const auto taken = count * static_cast<size_t> (frameBytes);
    consume (taken);
    if (dataLeft >= 0)
        dataLeft -= static_cast<juce::int64> (taken);

    if (headerFound && count * static_cast<size_t> (frameBytes) + static_cast<size_t> (frameBytes) > headerAt)
    {
        // The frames before the new header are taken; what is left of a cut one is dropped.
        const auto rest = headerAt - taken;
        if (rest < static_cast<size_t> (frameBytes))
        {
            dropped += static_cast<juce::int64> (rest);
            consume (rest);
            inData = false;
        }
    }
    else if (streamEnded && available() < static_cast<size_t> (frameBytes) && frames == 0)
    {
        dropped += static_cast<juce::int64> (available());
        consume (available());
        return Event::ended;
    }
    return Event::audio;
}
