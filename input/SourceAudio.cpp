#include "SourceAudio.h"

#include "ContainerCheck.h"
#include "DemoSignal.h"
#include "PcmDecoding.h"
#include "ReadChecksum.h"
#include "plugin/LoudnessMath.h"
#include "process/ErrnoText.h"
#include "process/Interruption.h"

#include <FLAC/stream_decoder.h>
#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace
{
/** A FLAC stream names its length in samples; seeking to its last sample fails when the
    frames that hold it are missing. Read through the open descriptor with pread, at a position
    of its own, so that the file checked is the file decoded and the decoder's position stays
    where it is. */
bool flacIsCut (int descriptor, juce::int64 size)
{
    struct Reader
    {
        int descriptor;
        juce::int64 size;
        juce::int64 position = 0;
    } reader { descriptor, size };

    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
        auto& r = *static_cast<Reader*> (data);
        ssize_t got = -1;
        do
            got = pread (r.descriptor, buffer, *bytes, static_cast<off_t> (r.position));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        *bytes = static_cast<size_t> (got);
        r.position += got;
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    };
    const auto seek = [] (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data) {
        static_cast<Reader*> (data)->position = static_cast<juce::int64> (offset);
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    };
    const auto tell = [] (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
        *offset = static_cast<FLAC__uint64> (static_cast<Reader*> (data)->position);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    };
    const auto length = [] (const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* data) {
        *bytes = static_cast<FLAC__uint64> (static_cast<Reader*> (data)->size);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    };
    const auto atEnd = [] (const FLAC__StreamDecoder*, void* data) -> FLAC__bool {
        const auto& r = *static_cast<Reader*> (data);
        return r.position >= r.size;
    };
    const auto noWrite = [] (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto ignoreError = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return false;
    bool cut = false;
    if (FLAC__stream_decoder_init_stream (decoder, read, seek, tell, length, atEnd, noWrite, nullptr, ignoreError, &reader) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        FLAC__stream_decoder_process_until_end_of_metadata (decoder);
        const auto total = FLAC__stream_decoder_get_total_samples (decoder);
        cut = total > 0 && ! FLAC__stream_decoder_seek_absolute (decoder, total - 1);
        FLAC__stream_decoder_finish (decoder);
    }
    FLAC__stream_decoder_delete (decoder);
    return cut;
}

/** Bytes a sample of a WAV's PCM or floating-point format takes; 0 for another (compressed,
    companded...), whose bytes are not its samples one for one. */
int bytesPerSample (int subFormat)
{
    switch (subFormat)
    {
        case SF_FORMAT_PCM_U8:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

/** The library's virtual file over a FileSpan: positions count from the span's start. */
SF_VIRTUAL_IO spanIo {
    [] (void* span) -> sf_count_t { return static_cast<sf_count_t> (static_cast<SourceAudio::FileSpan*> (span)->length); },
    [] (sf_count_t offset, int whence, void* span) -> sf_count_t {
        auto& s = *static_cast<SourceAudio::FileSpan*> (span);
        const auto from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.at : s.length;
        s.at = juce::jlimit<juce::int64> (0, s.length, from + offset);
        return static_cast<sf_count_t> (s.at);
    },
    [] (void* into, sf_count_t count, void* span) -> sf_count_t {
        auto& s = *static_cast<SourceAudio::FileSpan*> (span);
        sf_count_t done = 0;
        while (done < count && s.at < s.length)
        {
            const auto n = ::pread (s.descriptor, static_cast<char*> (into) + done, static_cast<size_t> (juce::jmin<juce::int64> (count - done, s.length - s.at)), static_cast<off_t> (s.start + s.at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (s.checksum != nullptr)
                s.checksum->tookIn (static_cast<char*> (into) + done, s.start + s.at, n);
            done += n;
            s.at += n;
        }
        return done;
    },
    [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; },
    [] (void* span) -> sf_count_t { return static_cast<sf_count_t> (static_cast<SourceAudio::FileSpan*> (span)->at); },
};

/** The WAV family's plain PCM and float data, whose bytes are read as they lie and turned into
    samples here in one pass (pcmdecoding); none for what the library decodes itself: other
    containers, byte orders and codings. */
std::optional<pcmdecoding::Format> rawFormatOf (SNDFILE* file, int format, int channels)
{
    if (channels > pcmdecoding::maxChannels)
        return std::nullopt;
    const auto container = format & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX && container != SF_FORMAT_W64 && container != SF_FORMAT_RF64 && container != SF_FORMAT_RAW)
        return std::nullopt;
    if (sf_command (file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != SF_FALSE)
        return std::nullopt;
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_16:
            return pcmdecoding::Format::int16;
        case SF_FORMAT_PCM_24:
            return pcmdecoding::Format::int24;
        case SF_FORMAT_PCM_32:
            return pcmdecoding::Format::int32;
        case SF_FORMAT_FLOAT:
            return pcmdecoding::Format::float32;
        default:
            return std::nullopt;
    }
}

/** The decoded values of the format's extreme codes. The library scales an integer code by
    2^(bits - 1), so the largest positive code lies one step below 1.0 and the most negative
    on -1.0; companded formats reach only the largest value their table holds. Floating point
    and compressed audio are at full scale from 1.0. */
std::pair<float, float> fullScaleOf (int subFormat)
{
    const auto integer = [] (int bits) {
        const double codes = std::ldexp (1.0, bits - 1);
        return std::pair { static_cast<float> ((codes - 1.0) / codes), -1.0f };
    };
    // G.711's largest magnitudes as the library expands them to 16 bits.
    constexpr double muLawLargest = 32124.0, aLawLargest = 32256.0, sixteenBitCodes = 32768.0;
    switch (subFormat)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_DPCM_8:
            return integer (8);
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_DPCM_16:
        case SF_FORMAT_DWVW_16:
            return integer (16);
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_DWVW_24:
            return integer (24);
        case SF_FORMAT_PCM_32:
            return integer (32);
        case SF_FORMAT_ULAW:
            return { static_cast<float> (muLawLargest / sixteenBitCodes), static_cast<float> (-muLawLargest / sixteenBitCodes) };
        case SF_FORMAT_ALAW:
            return { static_cast<float> (aLawLargest / sixteenBitCodes), static_cast<float> (-aLawLargest / sixteenBitCodes) };
        default:
            return { 1.0f, -1.0f };
    }
}

/** What a file the library does not read is, from its first bytes, with how to convert it
    (from `convertFrom`, its name or - for standard input). */
juce::String unreadKind (const juce::MemoryBlock& start, const juce::String& convertFrom)
{
    struct Kind
    {
        const char* magic;
        int offset;
        const char* name;
    };
    const Kind kinds[] = {
        { "ftyp", 4, "an MPEG-4 file (AAC or ALAC audio)" },
        { "wvpk", 0, "a WavPack file" },
        { "MAC ", 0, "a Monkey's Audio file" },
        { "caff", 0, "a Core Audio file" },
        { "MThd", 0, "a MIDI file, which holds no audio" },
    };
    for (const auto& kind : kinds)
        if (start.getSize() >= static_cast<size_t> (kind.offset + 4) && std::memcmp (static_cast<const char*> (start.getData()) + kind.offset, kind.magic, 4) == 0)
            return juce::String ("is ") + kind.name + ", which kiv_render does not read: convert it to WAV or FLAC first, e.g. ffmpeg -i "
                   + (convertFrom == "-" ? convertFrom : "\"" + convertFrom + "\"") + " out.flac";
    return "is not an audio file that kiv_render reads (WAV, RF64, W64, AIFF, AIFF-C, FLAC, Ogg Vorbis, Opus or MP3), or its header is damaged";
}

/** The free space a copy leaves on the temporary folder's file system, for the system and
    everyone else on it: a tenth of its size, at most 1 GiB. */
juce::int64 spaceKeptFree (juce::int64 fileSystemBytes)
{
    constexpr juce::int64 mostKeptFree = juce::int64 (1) << 30;
    return juce::jmin (mostKeptFree, fileSystemBytes / 10);
}

juce::String megabytes (juce::int64 bytes) { return juce::String (static_cast<double> (bytes) / 1.0e6, 1) + " MB"; }

/** Copies everything the descriptor gives until its end into `copy`, a new file, telling
    onProgress the bytes so far after each chunk. Stops early, with "interrupted", when an
    interruption is requested (the wait for the next bytes wakes often enough to see it), and
    before the copy would leave its file system less than spaceKeptFree(): a stream with no end
    must not fill a disk. */
juce::String copyAll (int from, int copy, const SourceAudio::CopyProgress& onProgress)
{
    constexpr int wakeMs = 100;                                    // how long a wait for bytes can delay noticing an interruption
    std::vector<char> chunk (1 << 16);                             // a pipe's buffer
    constexpr juce::int64 spaceCheckBytes = juce::int64 (1) << 24; // how often the free space is read
    juce::int64 copied = 0, checkedAt = -spaceCheckBytes;
    juce::int64 spaceLeft = std::numeric_limits<juce::int64>::max() / 2, keptFree = 0; // unknown until read
    for (;;)
    {
        if (interruption::requested())
            return "interrupted";
        if (copied - checkedAt >= spaceCheckBytes)
        {
            struct statvfs space
            {
            };
            if (fstatvfs (copy, &space) == 0)
            {
                spaceLeft = static_cast<juce::int64> (space.f_bavail) * static_cast<juce::int64> (space.f_frsize);
                keptFree = spaceKeptFree (static_cast<juce::int64> (space.f_blocks) * static_cast<juce::int64> (space.f_frsize));
            }
            checkedAt = copied;
        }
        pollfd ready { from, POLLIN, 0 };
        if (const int waiting = poll (&ready, 1, wakeMs); waiting == 0 || (waiting < 0 && errno == EINTR))
            continue;
        const auto got = ::read (from, chunk.data(), chunk.size());
        if (got == 0)
            return {};
        if (got < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            const auto reason = errnoText();
            return "reading it failed: " + reason;
        }
        // Judged by what the last check saw, less what was written since.
        if (spaceLeft - (copied - checkedAt) - got < keptFree)
            return "stopped after " + megabytes (copied) + ": it is copied to the temporary folder before it is measured, and that folder's disk keeps its last "
                   + megabytes (keptFree) + " free for the system. A stream needs an end (ffmpeg -t DURATION), or TMPDIR a folder on a larger disk";
        for (ssize_t done = 0; done < got;)
        {
            const auto wrote = ::write (copy, chunk.data() + done, static_cast<size_t> (got - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
            {
                const auto reason = wrote < 0 ? errnoText() : juce::String ("the disk is full");
                return "cannot copy it to a temporary file: " + reason;
            }
            done += wrote;
        }
        copied += got;
        if (onProgress != nullptr)
            onProgress (copied);
    }
}
} // namespace

SourceAudio::SourceAudio() = default;

SourceAudio::~SourceAudio()
{
    close();
    removeCopy();
}

void SourceAudio::close()
{
    if (file != nullptr)
        sf_close (file);
    file = nullptr;
    span = {};
    checksum.reset();
    rawFormat.reset();
    if (decoded >= 0)
        ::close (decoded);
    decoded = -1;
    position = 0;
    readProblem = {};
}

void SourceAudio::removeCopy()
{
    if (inputCopy != juce::File())
        inputCopy.deleteFile();
    inputCopy = juce::File();
}

juce::String SourceAudio::open (const juce::File& path)
{
    close();
    removeCopy();
    name = path.getFullPathName();
    // Opened once, and everything else - the kind of file, the header checks, the decoding and
    // the checksum - goes through this descriptor: a file renamed over the path meanwhile
    // cannot be checked in place of the one measured. Without blocking, as a named pipe with
    // no writer would block the open itself.
    const int descriptor = ::open (name.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status
    {
    };
    if (descriptor < 0 || fstat (descriptor, &status) != 0)
    {
        const auto missing = errno == ENOENT;
        const auto reason = errnoText();
        if (descriptor >= 0)
            ::close (descriptor);
        return missing ? juce::String ("no such file") : "cannot be read: " + reason;
    }
    if (S_ISDIR (status.st_mode))
    {
        ::close (descriptor);
        return "is a folder, not an audio file";
    }
    fcntl (descriptor, F_SETFL, fcntl (descriptor, F_GETFL) & ~O_NONBLOCK);
    if (S_ISREG (status.st_mode))
        return openFile (descriptor, path.getFileName());

    // A named pipe, /dev/stdin or a shell's <(...) gives its bytes once and cannot be sought.
    const auto problem = openCopyOf (descriptor, name, nullptr);
    ::close (descriptor);
    return problem;
}

juce::String SourceAudio::openStandardInput (const CopyProgress& onProgress)
{
    close();
    removeCopy();
    name = "standard input";
    return openCopyOf (STDIN_FILENO, name, onProgress);
}

juce::String SourceAudio::openCopyOf (int descriptor, const juce::String& displayName, const CopyProgress& onProgress)
{
    // A private file (mkstemp: mode 0600, created exclusively under a name no one can guess
    // or plant beforehand) in the system's temporary folder, not beside the output.
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path (error);
    if (error)
        folder = "/tmp"; // TMPDIR names no folder
    auto pattern = (folder / "kiv-render-input-XXXXXX").string();
    const int copy = mkstemp (pattern.data());
    if (copy < 0)
    {
        const auto reason = errnoText();
        return "cannot copy it to a temporary file in " + juce::String (folder.string()) + ": " + reason;
    }
    inputCopy = juce::File (juce::String (pattern));

    auto problem = copyAll (descriptor, copy, onProgress);
    if (::close (copy) != 0 && problem.isEmpty())
    {
        const auto reason = errnoText(); // a file system that reports a failed write only now
        problem = "cannot copy it to a temporary file: " + reason;
    }
    if (problem.isNotEmpty())
    {
        removeCopy();
        return problem;
    }
    const int copied = ::open (pattern.c_str(), O_RDONLY | O_CLOEXEC);
    if (copied < 0)
    {
        const auto reason = errnoText();
        removeCopy();
        return "cannot read its temporary copy: " + reason;
    }
    return openFile (copied, displayName);
}

juce::String SourceAudio::openFile (int descriptor, const juce::String& displayName)
{
    decoded = descriptor; // closed with this
    if (fstat (decoded, &opened) != 0)
    {
        const auto reason = errnoText();
        return "cannot be read: " + reason;
    }
    const auto size = static_cast<juce::int64> (opened.st_size);
    if (size == 0)
        return "is empty (0 bytes)";
    juce::MemoryBlock start (static_cast<size_t> (juce::jmin<juce::int64> (size, static_cast<juce::int64> (containercheck::bytesRead))));
    for (size_t got = 0; got < start.getSize();)
    {
        // pread leaves the descriptor's position where the decoder expects it.
        const auto n = pread (decoded, static_cast<char*> (start.getData()) + got, start.getSize() - got, static_cast<off_t> (got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            const auto reason = errnoText();
            return "cannot be read: " + reason;
        }
        if (n == 0)
        {
            start.setSize (got);
            break;
        }
        got += static_cast<size_t> (n);
    }

    // Read through a virtual file, which sees every byte the library reads: the checksum
    // rides on those reads rather than reading the file again.
    SF_INFO info {};
    span = { decoded, 0, size, 0 };
    file = sf_open_virtual (&spanIo, SFM_READ, &info, &span);
    if (file == nullptr)
        return unreadKind (start, name == "standard input" ? juce::String ("-") : displayName);

    // The library reads a cut-off WAV, RF64, W64 or AIFF as shorter than its header says, and
    // a cut FLAC as far as it goes; both are refused rather than measured in part.
    const auto declared = containercheck::declaredLength (static_cast<const std::uint8_t*> (start.getData()), start.getSize());
    if (declared > static_cast<std::uint64_t> (size))
        return "is truncated: it ends before the audio its header announces (" + juce::String (size) + " of " + juce::String (declared) + " bytes)";
    const auto container = info.format & SF_FORMAT_TYPEMASK;
    if (container == SF_FORMAT_FLAC && flacIsCut (decoded, size))
        return "is truncated: it ends before the audio its header announces";
    // A WAV streamed with placeholder sizes (ffmpeg writing to a pipe) runs to its end, but the
    // library stops at the 4 GiB its 32-bit size can say: past that, its samples are read as
    // the raw PCM they are, from where the data begins to the end of the file.
    if (const auto audioStart = static_cast<juce::int64> (containercheck::streamedAudioOffset (static_cast<const std::uint8_t*> (start.getData()), start.getSize()));
        container == SF_FORMAT_WAV && audioStart > 0)
        if (const auto frameBytes = static_cast<juce::int64> (bytesPerSample (info.format & SF_FORMAT_SUBMASK)) * info.channels;
            frameBytes > 0 && (size - audioStart) / frameBytes > info.frames)
        {
            sf_close (file);
            file = nullptr;
            span = { decoded, audioStart, size - audioStart, 0 };
            SF_INFO raw {};
            raw.samplerate = info.samplerate;
            raw.channels = info.channels;
            raw.format = SF_FORMAT_RAW | (info.format & SF_FORMAT_SUBMASK) | SF_ENDIAN_LITTLE;
            file = sf_open_virtual (&spanIo, SFM_READ, &raw, &span);
            if (file == nullptr || raw.frames != (size - audioStart) / frameBytes)
                return "is a WAV streamed past 4 GiB whose samples cannot be read to its end";
            info.frames = raw.frames;
        }
    if (info.frames <= 0)
        return "contains no audio samples";
    if (info.channels > maxChannels)
        return "has " + juce::String (info.channels) + " channels; at most " + juce::String (maxChannels) + " (22.2) are measured";
    if (info.channels < 1)
        return "has no audio channels";
    // Below 8 kHz the K-weighting's 1.68 kHz shelf nears the Nyquist frequency and stops being
    // the filter the standard defines: figures at such rates would look exact and mean nothing.
    constexpr int lowestMeasurableRate = 8000;
    if (info.samplerate < lowestMeasurableRate)
        return "has a sample rate of " + juce::String (info.samplerate) + " Hz; loudness is measured from " + juce::String (lowestMeasurableRate) + " Hz up";
    if (! loudness::isUsableSampleRate (info.samplerate))
        return "has a sample rate of " + juce::String (info.samplerate) + " Hz, which the meter cannot measure";

    const auto formatName = [this] (int format) {
        SF_FORMAT_INFO named {};
        named.format = format;
        return sf_command (file, SFC_GET_FORMAT_INFO, &named, sizeof (named)) == 0 ? juce::String (juce::CharPointer_UTF8 (named.name)) : juce::String ("?");
    };
    channels = info.channels;
    channelOrder = {};
    if (container == SF_FORMAT_FLAC)
        channelOrder.said = ChannelOrder::Said::flacAssignment;
    else if (const auto mask = containercheck::waveChannelMask (static_cast<const std::uint8_t*> (start.getData()), start.getSize()))
        channelOrder = { ChannelOrder::Said::waveMask, *mask };
    sampleRate = info.samplerate;
    length = info.frames;
    std::tie (positiveFullScale, negativeFullScale) = fullScaleOf (info.format & SF_FORMAT_SUBMASK);
    description = displayName + " (" + formatName (container) + ", " + formatName (info.format & SF_FORMAT_SUBMASK) + ")";
    rawFormat = rawFormatOf (file, info.format, channels);
    return {};
}

void SourceAudio::openDemo (double rate)
{
    close();
    demo = demosignal::make (rate);
    positiveFullScale = 1.0f;
    negativeFullScale = -1.0f;
    channels = demo.getNumChannels();
    channelOrder = {};
    sampleRate = rate;
    length = demo.getNumSamples();
    description = "demo signal";
}

bool SourceAudio::read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples)
{
    if (file == nullptr)
    {
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, demo, ch, static_cast<int> (start), numSamples);
        return true;
    }

    // The header promised these samples; a file damaged after it, or cut where no header says
    // its length, stops delivering them.
    const auto stopped = [this] (juce::int64 at) {
        const auto why = sf_error (file) != SF_ERR_NO_ERROR ? " (" + juce::String (sf_strerror (file)) + ")" : juce::String();
        readProblem = name + ": is truncated or damaged: its audio cannot be read past sample " + juce::String (at) + " of " + juce::String (length) + why;
        return false;
    };

    // Runs read the file in order; seeking is only for a reader that jumps.
    if (start != position && sf_seek (file, start, SEEK_SET) < 0)
        return stopped (start);
    if (rawFormat.has_value())
    {
        const auto frameBytes = static_cast<sf_count_t> (channels * pcmdecoding::bytesPerSample (*rawFormat));
        rawBytes.resize (static_cast<size_t> (numSamples * frameBytes) + pcmdecoding::readsPast);
        const auto got = sf_read_raw (file, rawBytes.data(), numSamples * frameBytes) / frameBytes;
        position = start + got;
        if (got != numSamples)
            return stopped (position);
        pcmdecoding::toChannels (*rawFormat, rawBytes.data(), channels, numSamples, buffer.getArrayOfWritePointers());
        return true;
    }
    interleaved.resize (static_cast<size_t> (numSamples * channels));
    const auto got = sf_readf_float (file, interleaved.data(), numSamples);
    position = start + got;
    if (got != numSamples)
        return stopped (position);
    for (int ch = 0; ch < channels; ++ch)
    {
        float* out = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            out[i] = interleaved[static_cast<size_t> (i * channels + ch)];
    }
    return true;
}

void SourceAudio::checksumWhileReading()
{
    if (decoded < 0)
        return;
    checksum = std::make_unique<ReadChecksum> (decoded);
    span.checksum = checksum.get();
}

juce::String SourceAudio::sha256 (juce::String& hex)
{
    hex.clear();
    if (decoded < 0)
        return {};
    if (checksum == nullptr)
        checksumWhileReading();
    span.checksum = nullptr; // later reads (a replay) leave the digest alone
    const auto problem = checksum->finish (static_cast<juce::int64> (opened.st_size), hex);
    checksum.reset();
    // A file written to while it was measured has no one checksum for what was measured.
    if (changedSinceOpened())
    {
        hex.clear();
        return "changed while it was measured";
    }
    return problem;
}

bool SourceAudio::changedSinceOpened() const
{
    struct stat now
    {
    };
    if (decoded < 0)
        return false;
    return fstat (decoded, &now) != 0 || now.st_size != opened.st_size || now.st_mtim.tv_sec != opened.st_mtim.tv_sec || now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec;
}
