#pragma once

#include "PcmDecoding.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

struct sf_private_tag; // libsndfile's open file
class ReadChecksum;

/** The audio that the render host runs through the plug-in: a file decoded by libsndfile,
    read block by block so that any length fits in memory, or the built-in demo signal. Files
    are recognised by their content, whatever their name: WAV (also RF64, W64 and WAVs written
    to a pipe with placeholder sizes, read to their real end), AIFF and AIFF-C, FLAC, Ogg
    Vorbis, Opus and MP3. */
class SourceAudio
{
public:
    /** The most channels a file may have: 22.2's 24, the largest layout measured. */
    static constexpr int maxChannels = 24;

    /** What a file says of where its channels play: a WAV's (RIFF, RF64, BW64, Wave64)
        WAVE_FORMAT_EXTENSIBLE mask, 0 for a WAV of the plain format; FLAC's fixed assignment for
        its channel count; nothing for other kinds, whose order the model does not read. */
    struct ChannelOrder
    {
        enum class Said
        {
            nothing,
            waveMask,
            flacAssignment,
        };
        Said said = Said::nothing;
        juce::uint32 mask = 0; // waveMask only
    };

    SourceAudio();
    ~SourceAudio();

    /** Opens a file and checks that it can be played to its end. Returns an empty string on
        success, otherwise a one-line reason: missing, a folder, unreadable, empty, not audio or
        of a kind not read (named, with how to convert it), truncated, more than maxChannels
        channels or a sample rate the meter cannot measure. What is not a regular file (a named pipe,
        /dev/stdin, a shell's <(...)) is read as standard input is. */
    juce::String open (const juce::File& file);

    /** Told the bytes copied so far after every chunk while a stream is copied. */
    using CopyProgress = std::function<void (juce::int64 bytes)>;

    /** Reads standard input to its end into a private temporary file, then opens that as
        open() does: a pipe can be read only once and not sought. The copy is removed when this
        closes, and at once when an interruption (interruption::requested()) stops the copy.
        The copy stops with a reason before it would leave the temporary folder's disk less
        than a tenth of its size free (at most 1 GiB is kept free): an endless stream must not
        fill it. A named pipe given to open() is copied under the same rule. */
    juce::String openStandardInput (const CopyProgress& onProgress = nullptr);

    /** The demo signal at the given rate, in place of a file. */
    void openDemo (double sampleRate);

    int getNumChannels() const noexcept { return channels; }
    const ChannelOrder& getChannelOrder() const noexcept { return channelOrder; }
    double getSampleRate() const noexcept { return sampleRate; }
    juce::int64 getLengthInSamples() const noexcept { return length; }
    double getLengthInSeconds() const noexcept { return static_cast<double> (length) / sampleRate; }

    /** The samples at full scale, as decoded: an integer format's extreme codes (32767 / 32768
        and -1.0 for 16-bit PCM), or 1.0 and -1.0 for floating point and compressed audio. */
    float getPositiveFullScale() const noexcept { return positiveFullScale; }
    float getNegativeFullScale() const noexcept { return negativeFullScale; }

    /** "demo signal", or the file's name and format. */
    const juce::String& getDescription() const noexcept { return description; }

    /** Reads numSamples from sample start into the buffer's first channels, as floats.
        Returns false when the file can no longer be read; getReadProblem() then says why. */
    bool read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples);

    /** Takes the checksum from the reads that follow, so that sha256() need not read the
        file again. */
    void checksumWhileReading();

    /** The SHA-256 of the bytes decoded (of the copy, for standard input), as lowercase hex;
        none for the demo. Returns an empty string, or why there is none: also when the file
        changed since it was opened. After checksumWhileReading(), reads only what the reads
        since left out, and must come after them (not beside a reading thread). */
    juce::String sha256 (juce::String& hex);

    /** Whether the file decoded has been written to since it was opened (its size or its
        time of change differ), which leaves no one file that the figures describe. */
    bool changedSinceOpened() const;

    /** Empty, or after a failed read, a line naming the input and saying where its audio
        stopped: a file damaged after a good header, or cut where no header says its length. */
    const juce::String& getReadProblem() const noexcept { return readProblem; }

    /** What the library's virtual file reads: from `start` to the file's end, the whole file,
        or the raw samples of a WAV streamed past 4 GiB. */
    struct FileSpan
    {
        int descriptor = -1;
        juce::int64 start = 0, length = 0, at = 0;
        ReadChecksum* checksum = nullptr; // takes in every byte read, while set
    };

private:
    void close();
    void removeCopy();
    juce::String openFile (int descriptor, const juce::String& name); // takes the descriptor
    juce::String openCopyOf (int descriptor, const juce::String& name, const CopyProgress& onProgress);

    sf_private_tag* file = nullptr;
    int decoded = -1; // the file decoded, open while this is
    FileSpan span;
    std::unique_ptr<ReadChecksum> checksum; // while checksumWhileReading() has one under way
    struct stat opened
    {
    };                              // its size and time of change when opened
    juce::int64 position = 0;       // the next frame the file reads without seeking
    std::vector<float> interleaved; // a block as the library delivers it
    std::optional<pcmdecoding::Format> rawFormat; // read as raw bytes, turned into samples here
    std::vector<unsigned char> rawBytes;          // such a block's bytes
    juce::File inputCopy;           // what was read from a pipe, removed with this
    juce::AudioBuffer<float> demo;
    int channels = 0;
    ChannelOrder channelOrder;
    double sampleRate = 0.0;
    juce::int64 length = 0;
    float positiveFullScale = 1.0f;
    float negativeFullScale = -1.0f;
    juce::String name; // the path given, or "standard input"
    juce::String description;
    juce::String readProblem;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SourceAudio)
};
