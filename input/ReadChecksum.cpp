/*
 * Keeps a SHA-256 running over a file's bytes in order, with digestedTo marking how far it has
 * come. tookIn() adds the bytes a decoder has just read, and readUpTo() fetches from the
 * descriptor what the decoder skipped or never reached. The first problem recorded is kept and
 * stops further digesting, and finish() reports it.
 */
#include "ReadChecksum.h"

#include "process/ErrnoText.h"
#include "process/Interruption.h"

#include <cerrno>
#include <openssl/evp.h>
#include <unistd.h>
#include <vector>

ReadChecksum::ReadChecksum (int descriptorToRead)
    : descriptor (descriptorToRead)
    , context (EVP_MD_CTX_new(), EVP_MD_CTX_free)
{
    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        problem = "cannot compute its SHA-256";
}

ReadChecksum::~ReadChecksum() = default;

// With digestedTo at 100, 80 bytes read at offset 50 skip the first 50 as already taken, add the
// other 30 and move digestedTo to 130.
void ReadChecksum::tookIn (const void* bytes, juce::int64 offset, juce::int64 count)
{
    // A gap must be filled first, since SHA-256 depends on byte order.
    if (offset > digestedTo)
        readUpTo (offset);
    if (problem.isNotEmpty() || offset + count <= digestedTo)
        return;
    const auto fresh = digestedTo - offset;
    EVP_DigestUpdate (context.get(), static_cast<const char*> (bytes) + fresh, static_cast<size_t> (count - fresh));
    digestedTo = offset + count;
}

void ReadChecksum::readUpTo (juce::int64 offset)
{
    constexpr juce::int64 chunk = 1 << 20;
    std::vector<unsigned char> bytes;
    while (problem.isEmpty() && digestedTo < offset)
    {
        if (interruption::requested())
        {
            problem = "interrupted";
            return;
        }
        bytes.resize (static_cast<size_t> (juce::jmin (chunk, offset - digestedTo)));
        // pread leaves the descriptor's own position alone, so a decoder sharing it is not
        // disturbed. A short read is fine: the loop goes on from the new digestedTo.
        const auto got = pread (descriptor, bytes.data(), bytes.size(), static_cast<off_t> (digestedTo));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            problem = "cannot be read for its checksum: " + errnoText();
        else if (got == 0)
            problem = "cannot be read for its checksum: it ended early";
        else
        {
            EVP_DigestUpdate (context.get(), bytes.data(), static_cast<size_t> (got));
            digestedTo += got;
        }
    }
}

// Call it once per object, as finalising ends the digest. hex stays empty on failure.
juce::String ReadChecksum::finish (juce::int64 fileSize, juce::String& hex)
{
    hex.clear();
    readUpTo (fileSize);
    if (problem.isNotEmpty())
        return problem;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex (context.get(), digest, &digestLength) != 1)
        return "cannot compute its SHA-256";
    hex = juce::String::toHexString (digest, static_cast<int> (digestLength), 0);
    return {};
}
