// libFuzzer target: any bytes as the start of a file of any size, through the render host's
// header checks (input/ContainerCheck). Besides running clean under ASan and UBSan, the answers
// must hang together: nothing is cut in a file of the largest size, a file of exactly the
// declared length is whole and one byte less is cut, a shorter file is no less cut, fewer of
// the first bytes never declare more, and only the containers checked declare anything.
// Run by fuzz.sh beside it.

#include "input/ContainerCheck.h"

#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

/** One of the ids the checks know, at the start of the bytes. */
bool startsAsAContainer (const std::uint8_t* data, size_t size)
{
    constexpr const char* ids[] = { "RIFF", "RIFX", "RF64", "BW64", "FORM", "riff" };
    for (const auto* id : ids)
        if (size >= 4 && std::memcmp (data, id, 4) == 0)
            return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // The first byte says how large the file is beside the bytes that start it: exactly those
    // bytes, those and up to 2^64 more, or the largest size there is.
    constexpr size_t sizeBytes = 8;
    if (size < 1)
        return 0;
    const auto mode = data[0] % 3;
    ++data, --size;
    std::uint64_t extra = 0;
    if (mode == 1 && size >= sizeBytes)
    {
        std::memcpy (&extra, data, sizeBytes);
        data += sizeBytes, size -= sizeBytes;
    }
    // An exact copy: a read past the bytes given is a read past an allocation.
    const std::vector<std::uint8_t> start (data, data + size);
    const auto* bytes = start.empty() ? nullptr : start.data();
    const std::uint64_t given = size;
    const auto fileSize = mode == 2 ? largest : (extra > largest - given ? largest : given + extra);

    const auto declared = containercheck::declaredLength (bytes, size);
    check (containercheck::declaredLength (bytes, size) == declared);
    check (declared == 0 || startsAsAContainer (bytes, size));

    const bool cut = containercheck::isCut (bytes, size, fileSize);
    check (! containercheck::isCut (bytes, size, largest));
    if (cut)
        check (containercheck::isCut (bytes, size, given)); // the shortest such file
    if (declared >= given && declared > 0)
    {
        check (! containercheck::isCut (bytes, size, declared));
        if (declared - 1 >= given)
            check (containercheck::isCut (bytes, size, declared - 1));
    }
    for (const size_t fewer : { size / 2, size > 0 ? size - 1 : 0 })
        check (containercheck::declaredLength (bytes, fewer) <= declared);
    // A mask or a streamed audio start is read only from a WAV's bytes, within them.
    if (! startsAsAContainer (bytes, size))
        check (! containercheck::waveChannelMask (bytes, size).has_value() && containercheck::streamedAudioOffset (bytes, size) == 0);
    check (containercheck::streamedAudioOffset (bytes, size) <= given);
    return 0;
}
