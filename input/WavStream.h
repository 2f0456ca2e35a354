#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** A WAV stream read as it arrives, from standard input or a named pipe, as ffmpeg (an internet
    stream, a capture card) and arecord write one: WAV, RF64 or Wave64, integer PCM of 8 to 32
    bits or floating point, with the placeholder sizes a writer that cannot seek leaves, which
    mean "until the stream ends". A writer that starts again on the same pipe writes a new header
    into the middle of the audio (ffmpeg on reconnecting): it is found where it starts, the part
    of a frame cut before it is dropped, and the audio goes on in the new header's format. */
class WavStream
{
public:
    /** Reads from the descriptor, which stays the caller's. */
    explicit WavStream (int descriptor);

    struct Format
    {
        int channels = 0;
        double sampleRate = 0.0;
        int bitsPerSample = 0;
        bool isFloat = false;
        juce::uint32 channelMask = 0; // WAVE_FORMAT_EXTENSIBLE's: where the channels play; 0 when the header says not
    };

    enum class Event
    {
        format, // a header was read: format() describes the audio that follows
        audio,  // frames were read (none when a second passed without any, or a signal came)
        ended,  // the stream ended
        failed  // what came is not a stream this reads: problem() says why
    };

    /** Waits up to a second for something to arrive, then returns what it was; for audio, up
        to the buffer's length of frames, in its first channels (the buffer must have as many as
        the format), with their number in `frames`. */
    Event next (juce::AudioBuffer<float>& buffer, int& frames);

    /** Whether no whole frame waits, here or in the descriptor, after what next() gave: the
        reader has caught up with the writer. */
    bool drained() const;

    const Format& format() const noexcept { return current; }
    const juce::String& problem() const noexcept { return failure; }

    /** Bytes of frames cut short, before a new header or at the end, that were dropped. */
    juce::int64 droppedBytes() const noexcept { return dropped; }

private:
    enum class Read
    {
        some,
        none, // a signal interrupted the wait
        end,
        error
    };
    Read readMore();
    size_t available() const noexcept { return bytes.size() - consumed; }
    const juce::uint8* at (size_t offset) const noexcept { return bytes.data() + consumed + offset; }
    void consume (size_t count);
    bool fail (const juce::String& why);

    enum class Header
    {
        complete,
        needMore,
        invalid
    };
    Header invalid (const juce::String& why);
    Header parseHeader();
    Header parseRiff (bool rf64);
    Header parseWave64();
    bool takeFormat (const juce::uint8* chunk, juce::uint64 size);
    size_t nextHeaderWithin (size_t limit) const noexcept;
    size_t headerStartAtEnd (size_t limit) const noexcept;

    const int descriptor;
    std::vector<juce::uint8> bytes; // read and not yet taken from `consumed` on
    size_t consumed = 0;
    bool inData = false;
    bool seekingHeader = false; // past a data chunk of a stated size, looking for the next stream
    juce::int64 dataLeft = -1;  // bytes of the data chunk still to come; -1 until the stream ends
    int frameBytes = 0;
    Format current;
    juce::String failure;
    juce::int64 dropped = 0;
    bool streamEnded = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavStream)
};
