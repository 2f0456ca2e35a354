/*
 * Turns the log's state into bytes and back, and keeps them in one file that is taken whole or
 * refused. Writer lays values end to end without tags, so Reader has to ask for the same types in
 * the same order. save puts a header before the bytes and their hash after them; load checks both
 * before it returns the state. A failed read sticks in Reader, so a caller can read a whole run of
 * values and ask ok() once.
 */
#include "Checkpoint.h"

#include "SnapshotFile.h"

#include <cmath>
#include <cstring>

namespace
{
// The file: the magic, the byte-order mark, the state's length, the state, its hash.
constexpr char magic[8] = { 'K', 'I', 'V', 'C', 'K', 'P', 'T', '1' };
// Eight different bytes, so a machine of the other byte order reads 0x0807060504030201 and load
// refuses the file.
constexpr juce::uint64 byteOrder = 0x0102030405060708ULL;
constexpr size_t headerBytes = sizeof (magic) + 2 * sizeof (juce::uint64);
constexpr size_t largestState = 256 * 1024 * 1024; // far above the 12 MB of every bin of the six histograms

/** FNV-1a, 64 bits: a damaged or torn checkpoint is found, not taken. */
juce::uint64 hashOf (std::string_view bytes)
{
    juce::uint64 hash = 0xcbf29ce484222325ULL;
    for (const auto c : bytes)
    {
        hash ^= static_cast<unsigned char> (c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

void append (std::string& to, const void* value, size_t size)
{
    to.append (static_cast<const char*> (value), size);
}
} // namespace

namespace checkpoint
{
void Writer::integer (juce::int64 value)
{
    append (data, &value, sizeof (value));
}

void Writer::number (double value)
{
    append (data, &value, sizeof (value));
}

void Writer::text (const juce::String& value)
{
    const auto utf8 = value.toStdString();
    integer (static_cast<juce::int64> (utf8.size()));
    data += utf8;
}

bool Reader::take (void* out, size_t size)
{
    // Compares the size with the bytes left, since at + size could wrap; at never passes
    // data.size(), so the subtraction cannot.
    if (failed || data.size() - at < size)
    {
        failed = true;
        return false;
    }
    std::memcpy (out, data.data() + at, size);
    at += size;
    return true;
}

juce::int64 Reader::integer()
{
    juce::int64 value = 0;
    take (&value, sizeof (value));
    return value;
}

juce::int64 Reader::integer (juce::int64 min, juce::int64 max)
{
    const auto value = integer();
    if (value < min || value > max)
        failed = true;
    // After a failure, this one or an earlier one, the caller gets min, so the result stays within
    // its range even before ok() is asked.
    return failed ? min : value;
}

double Reader::number()
{
    double value = 0.0;
    take (&value, sizeof (value));
    // Every figure the log keeps is a finite number or -infinity (silence).
    if (std::isnan (value) || value == INFINITY)
        failed = true;
    return value;
}

juce::String Reader::text()
{
    // The length counts UTF-8 bytes, not characters, and is held to the bytes left: with 10 left,
    // a length of 11 fails the reader.
    const auto size = integer (0, static_cast<juce::int64> (data.size() - juce::jmin (at, data.size())));
    if (failed)
        return {};
    const auto value = juce::String::fromUTF8 (data.data() + at, static_cast<int> (size));
    at += static_cast<size_t> (size);
    return value;
}

juce::String save (const juce::File& folder, const std::string& state)
{
    std::string file;
    file.reserve (headerBytes + state.size() + sizeof (juce::uint64));
    append (file, magic, sizeof (magic));
    append (file, &byteOrder, sizeof (byteOrder));
    const juce::uint64 size = state.size();
    append (file, &size, sizeof (size));
    file += state;
    const auto hash = hashOf (state);
    append (file, &hash, sizeof (hash));
    return snapshotfile::replace (folder.getChildFile (fileName), file);
}

std::optional<std::string> load (const juce::File& folder)
{
    const auto file = folder.getChildFile (fileName);
    // An empty state makes 32 bytes, a header of 24 and a hash of 8; a shorter file cannot hold
    // the fields copied out below.
    if (! file.existsAsFile() || file.isSymbolicLink() || file.getSize() < static_cast<juce::int64> (headerBytes + sizeof (juce::uint64))
        || file.getSize() > static_cast<juce::int64> (largestState))
        return std::nullopt;
    juce::MemoryBlock whole;
    if (! file.loadFileAsData (whole))
        return std::nullopt;
    const std::string_view bytes (static_cast<const char*> (whole.getData()), whole.getSize());
    juce::uint64 order = 0, size = 0, hash = 0;
    std::memcpy (&order, bytes.data() + sizeof (magic), sizeof (order));
    std::memcpy (&size, bytes.data() + sizeof (magic) + sizeof (order), sizeof (size));
    // The stored length must fit the file exactly, a state of 100 bytes in a file of 132, before
    // it is used to find the hash.
    if (bytes.substr (0, sizeof (magic)) != std::string_view (magic, sizeof (magic)) || order != byteOrder || size != bytes.size() - headerBytes - sizeof (hash))
        return std::nullopt;
    const auto state = bytes.substr (headerBytes, size);
    std::memcpy (&hash, bytes.data() + headerBytes + size, sizeof (hash));
    if (hash != hashOf (state))
        return std::nullopt;
    return std::string (state);
}
} // namespace checkpoint
