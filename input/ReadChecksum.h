#pragma once

#include <juce_core/juce_core.h>

#include <memory>

struct evp_md_ctx_st; // OpenSSL's digest context

/** The SHA-256 of a file taken from the reads its decoder makes anyway, so that the file is
    read once for its samples and its checksum alike. The digest covers the file's bytes from its
    start in order, however the decoder reads: bytes it reads again are not taken twice, and
    bytes it skips are read here when a later read passes them. finish() reads what the decoder
    never did (its header before the digest began, chunks after the audio). Used by one thread at
    a time: the decoder's while it reads, then the caller's of finish(). */
class ReadChecksum
{
public:
    explicit ReadChecksum (int descriptor);
    ~ReadChecksum();

    /** Bytes the decoder read at a file offset. */
    void tookIn (const void* bytes, juce::int64 offset, juce::int64 count);

    /** Reads the rest of the file, up to fileSize, and gives the digest as lowercase hex.
        Returns an empty string, or why there is none (a failed read, an interruption). */
    juce::String finish (juce::int64 fileSize, juce::String& hex);

private:
    /** Takes the file's bytes from where the digest stands up to offset, read here. */
    void readUpTo (juce::int64 offset);

    const int descriptor;
    std::unique_ptr<evp_md_ctx_st, void (*) (evp_md_ctx_st*)> context;
    juce::int64 digestedTo = 0; // the digest covers the file's bytes before this offset
    juce::String problem;       // the first failure; the digest then stops

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadChecksum)
};
