// The header checks that refuse a file cut short of what its header declares, on the bytes
// that libsndfile writes for each container and on those bytes edited as other writers leave
// them.

#include "input/ContainerCheck.h"
#include "tests/support/RenderFixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// In stereo 16-bit this makes 4000 bytes of audio, far more than the headers, so a file cut to
// half its size ends inside the audio and not inside a header.
constexpr int fixtureFrames = 1000;

/** A stereo 16-bit file of fixtureFrames frames as libsndfile writes it in the given format. */
Bytes writtenByLibrary (int format)
{
    renderfixtures::Scratch scratch;
    const auto file = scratch.folder.getChildFile ("fixture");
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format;
    SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    EXPECT_NE (out, nullptr) << sf_strerror (nullptr);
    // A failed open is reported above and gives an empty vector, which the tests must check before
    // they edit or index the bytes.
    if (out == nullptr)
        return {};
    std::vector<short> frames (2 * fixtureFrames);
    // The ramp reaches 32767 at i = 1057 and wraps in the cast after it: i = 1058 gives 32798,
    // stored as -32738.
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<short> (i * 31);
    sf_writef_short (out, frames.data(), fixtureFrames);
    // The library completes the sizes in the header when it closes the file, so the bytes are read
    // back only after this.
    sf_close (out);
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (data, data + block.getSize());
}

std::uint64_t declared (const Bytes& bytes) { return containercheck::declaredLength (bytes.data(), bytes.size()); }

bool cutAt (const Bytes& bytes, std::uint64_t fileSize)
{
    // The check sees at most the file's first bytes: fewer when the file is shorter.
    const auto seen = static_cast<size_t> (std::min<std::uint64_t> (fileSize, bytes.size()));
    return containercheck::isCut (bytes.data(), seen, fileSize);
}

/** Where the chunk id first appears past the container's own header. */
size_t chunkAt (const Bytes& bytes, const char* id)
{
    // Twelve bytes are the id, size and form type of RIFF, RF64 and AIFF. The index returned is
    // that of the chunk's id, so callers add 4 to reach a RIFF size, or 16 in a Wave64, whose ids
    // are 16-byte GUIDs beginning with the same four letters.
    for (size_t i = 12; i + 4 <= bytes.size(); ++i)
        if (std::memcmp (bytes.data() + i, id, 4) == 0)
            return i;
    // The 0 returned here is no chunk position: the failure is recorded, and the caller goes on
    // with an offset into the container's header.
    ADD_FAILURE() << "no " << id << " chunk";
    return 0;
}

// Overwrites size bytes in place, lowest byte of the value first unless bigEndian turns the order
// round. Writing 0x60F in 4 bytes gives 0F 06 00 00, or 00 00 06 0F big-endian. The bounds are not
// checked, so offset + size must lie within the bytes.
void put (Bytes& bytes, size_t offset, std::uint64_t value, int size, bool bigEndian = false)
{
    for (int i = 0; i < size; ++i)
        bytes[offset + static_cast<size_t> (bigEndian ? size - 1 - i : i)] = static_cast<std::uint8_t> (value >> (8 * i));
}

constexpr std::uint64_t allOnes32 = 0xffffffffu;
constexpr std::uint64_t allOnes64 = std::numeric_limits<std::uint64_t>::max();

// Where each container keeps its sizes, as libsndfile lays them out.
constexpr size_t riffSize = 4;
// An RF64 file has its 12-byte header, then the ds64 chunk's id and size (8 bytes), so the 64-bit
// container size begins at 20 and the 64-bit data size follows at 28.
constexpr size_t ds64RiffSize = 20, ds64DataSize = 28;
// The 16-byte GUID comes first in a Wave64, then its 64-bit size.
constexpr size_t wave64Size = 16;
} // namespace

TEST (ContainerCheck, EveryContainerDeclaresItsWholeLength)
{
    struct Kind
    {
        const char* name;
        int format;
    };
    const Kind kinds[] = {
        { "WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "big-endian WAV (RIFX)", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG },
        { "RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16 },
        { "W64", SF_FORMAT_W64 | SF_FORMAT_PCM_16 },
        { "AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
    };
    for (const auto& kind : kinds)
    {
        const auto bytes = writtenByLibrary (kind.format);
        ASSERT_FALSE (bytes.empty()) << kind.name;
        const auto size = static_cast<std::uint64_t> (bytes.size());
        // The lengths tried below lie on both sides of this one: equal or longer is whole, a
        // single byte less is already cut.
        EXPECT_EQ (declared (bytes), size) << kind.name;
        EXPECT_FALSE (cutAt (bytes, size)) << kind.name << ": whole";
        EXPECT_FALSE (cutAt (bytes, size + 100)) << kind.name << ": with bytes after its end";
        EXPECT_TRUE (cutAt (bytes, size - 1)) << kind.name << ": one byte short";
        EXPECT_TRUE (cutAt (bytes, size / 2)) << kind.name << ": half";
        EXPECT_TRUE (cutAt (bytes, 100)) << kind.name << ": its header alone";

        // A file cut inside its header declares no more than the whole header does.
        for (size_t seen = 0; seen < 200; ++seen)
            EXPECT_LE (containercheck::declaredLength (bytes.data(), seen), size) << kind.name << " in " << seen << " bytes";
    }
}

TEST (ContainerCheck, StreamedSizesAreReadToTheEndAndRealOnesChecked)
{
    const auto wav = writtenByLibrary (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto rf64 = writtenByLibrary (SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    const auto w64 = writtenByLibrary (SF_FORMAT_W64 | SF_FORMAT_PCM_16);
    const auto aiff = writtenByLibrary (SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    ASSERT_FALSE (wav.empty() || rf64.empty() || w64.empty() || aiff.empty());

    // Each case refers to one of the four fixtures above, which therefore have to outlive the
    // table. The edit is applied to a copy, so cases that share a fixture do not see each other's
    // changes.
    struct Case
    {
        const char* why;
        const Bytes& bytes;
        std::function<void (Bytes&)> edit;
        // True when at least one real size survives the edit and so betrays the cut; false when
        // only placeholders are left and the file has to be read to wherever it ends.
        bool cutInHalfIsRefused;
    };
    const Case cases[] = {
        { "WAV written to a pipe: all ones", wav, [] (Bytes& b) { put (b, riffSize, allOnes32, 4), put (b, chunkAt (b, "data") + 4, allOnes32, 4); }, false },
        { "WAV written to a pipe: zeros", wav, [] (Bytes& b) { put (b, riffSize, 0, 4), put (b, chunkAt (b, "data") + 4, 0, 4); }, false },
        { "WAV with a placeholder container but a real data size", wav, [] (Bytes& b) { put (b, riffSize, allOnes32, 4); }, true },
        { "WAV with an odd-sized chunk, padded, before its data", wav, [] (Bytes& b) {
             // The chunk has an id, a size of 5, five bytes and one pad byte, 14 in all. A walk
             // that stepped by 8 + 5 = 13 would land on the pad byte and miss every chunk after
             // it.
             const std::uint8_t junk[] = { 'J', 'U', 'N', 'K', 5, 0, 0, 0, 1, 2, 3, 4, 5, 0 };
             b.insert (b.begin() + 12, std::begin (junk), std::end (junk));
             put (b, riffSize, allOnes32, 4); // only the data chunk, found past the padding, shows the cut
         },
          true },
        { "RF64 streamed: ds64 sizes left at 0", rf64, [] (Bytes& b) { put (b, ds64RiffSize, 0, 8), put (b, ds64DataSize, 0, 8); }, false },
        { "RF64 streamed: ds64 sizes left at all ones", rf64, [] (Bytes& b) { put (b, ds64RiffSize, allOnes64, 8), put (b, ds64DataSize, allOnes64, 8); }, false },
        { "RF64 with its data size alone", rf64, [] (Bytes& b) { put (b, ds64RiffSize, 0, 8); }, true },
        { "RF64 with its container size alone", rf64, [] (Bytes& b) { put (b, ds64DataSize, 0, 8); }, true },
        { "BW64, laid out as RF64", rf64, [] (Bytes& b) { std::memcpy (b.data(), "BW64", 4); }, true },
        { "RF64 without its ds64 chunk's sizes", rf64, [] (Bytes& b) { std::memcpy (b.data() + 12, "JUNK", 4); }, false },
        { "W64 streamed: zeros", w64, [] (Bytes& b) { put (b, wave64Size, 0, 8), put (b, chunkAt (b, "data") + 16, 0, 8); }, false },
        { "W64 streamed: all ones", w64, [] (Bytes& b) { put (b, wave64Size, allOnes64, 8), put (b, chunkAt (b, "data") + 16, allOnes64, 8); }, false },
        { "W64 with its data size alone", w64, [] (Bytes& b) { put (b, wave64Size, 0, 8); }, true },
        { "AIFF with its sound data size alone", aiff, [] (Bytes& b) { put (b, riffSize, 0, 4, true); }, true },
    };
    for (const auto& c : cases)
    {
        auto bytes = c.bytes;
        c.edit (bytes);
        // Taken after the edit, because the inserted chunk makes that file 14 bytes longer than
        // its fixture.
        const auto size = static_cast<std::uint64_t> (bytes.size());
        EXPECT_FALSE (cutAt (bytes, size)) << c.why << ": whole";
        EXPECT_EQ (cutAt (bytes, size / 2), c.cutInHalfIsRefused) << c.why << ": half";
    }
}

TEST (ContainerCheck, OtherBytesDeclareNothingAndHugeSizesDoNotWrapRound)
{
    struct Other
    {
        const char* why;
        Bytes bytes;
    };
    const Other others[] = {
        { "nothing", {} },
        { "a RIFF id alone", { 'R', 'I', 'F', 'F' } },
        { "FLAC", { 'f', 'L', 'a', 'C', 0, 0, 0, 34, 0x10, 0, 0x10, 0 } },
        { "Ogg", { 'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0 } },
        { "text", { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n' } },
    };
    for (const auto& other : others)
        EXPECT_EQ (declared (other.bytes), 0u) << other.why;
    // A null pointer must be refused before any byte is read, whatever length comes with it.
    EXPECT_EQ (containercheck::declaredLength (nullptr, 100), 0u);

    // Sizes that overflow an offset must not come out small: such a file is cut however long.
    auto w64 = writtenByLibrary (SF_FORMAT_W64 | SF_FORMAT_PCM_16);
    ASSERT_FALSE (w64.empty());
    // With the container size at 0, the data chunk alone decides. Its size becomes 2^64 - 9, so
    // adding any offset above 8 passes 64 bits: from offset 40 a plain sum would come out as 31,
    // and the file would look whole.
    put (w64, wave64Size, 0, 8);
    put (w64, chunkAt (w64, "data") + 16, allOnes64 - 8, 8);
    auto rf64 = writtenByLibrary (SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    ASSERT_FALSE (rf64.empty());
    // Here the container size overflows instead: 2^64 - 5 plus the 8 bytes of id and size that it
    // does not count would wrap to 3. The data size stays real, so the larger claim has to win.
    put (rf64, ds64RiffSize, allOnes64 - 4, 8);
    for (const auto* bytes : { &w64, &rf64 })
    {
        // The length stops at the largest 64-bit value, which isCut then compares like any other:
        // a file of exactly that length is not shorter than declared.
        EXPECT_EQ (declared (*bytes), allOnes64);
        EXPECT_TRUE (cutAt (*bytes, bytes->size()));
        EXPECT_FALSE (cutAt (*bytes, allOnes64)) << "nothing is longer than the longest file";
    }
}

TEST (ContainerCheck, AWaveChannelMaskIsReadFromItsFormat)
{
    // libsndfile's WAVE_FORMAT_EXTENSIBLE stereo says front left and right; a plain WAV says no
    // order; the mask edited as a 5.1 writer leaves it is read as written; another container has
    // none to read.
    const auto mask = [] (const Bytes& bytes) { return containercheck::waveChannelMask (bytes.data(), bytes.size()); };
    auto extensible = writtenByLibrary (SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
    EXPECT_EQ (mask (extensible), std::optional<std::uint32_t> (0x3));
    // Zero and no value are different answers: 0 means a format was found that names no speakers,
    // nullopt that no format could be read.
    EXPECT_EQ (mask (writtenByLibrary (SF_FORMAT_WAV | SF_FORMAT_PCM_16)), std::optional<std::uint32_t> (0));
    // The chunk's id and size take 8 bytes. In its body the mask follows 16 bytes of basic format,
    // 2 of extension size and 2 of valid bits, hence 20. The value 0x60F sets bits 0 to 3, 9 and
    // 10: front left, front right, centre, LFE, side left and side right.
    put (extensible, chunkAt (extensible, "fmt ") + 8 + 20, 0x60F, 4);
    EXPECT_EQ (mask (extensible), std::optional<std::uint32_t> (0x60F));
    EXPECT_EQ (mask (writtenByLibrary (SF_FORMAT_AIFF | SF_FORMAT_PCM_16)), std::nullopt);
    EXPECT_TRUE (mask (writtenByLibrary (SF_FORMAT_W64 | SF_FORMAT_PCM_16)).has_value()) << "a Wave64's format is read too";
    // Ten bytes of the format's body are kept, so the mask at 20 is out of reach although the
    // chunk's own size still promises it.
    const Bytes cut (extensible.begin(), extensible.begin() + static_cast<std::ptrdiff_t> (chunkAt (extensible, "fmt ") + 8 + 10));
    EXPECT_EQ (mask (cut), std::nullopt) << "a format chunk cut before its mask";
}
