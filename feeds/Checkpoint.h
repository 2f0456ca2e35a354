#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>

/** The state of the log's periods under way (the hour, the day, the programme, with every
    window and histogram of their figures) as the logger last saved it, so that a restart takes
    them up from it and the short tail of the restart record after it, never a whole day. Kept
    to the bit, in the byte order of the machine that wrote it: a checkpoint is this machine's
    own, and one that is damaged, from another machine or from another version is not taken (the
    restart record is read whole instead). */
namespace checkpoint
{
constexpr const char* fileName = "checkpoint.bin";

/** State as bytes, in the order it is put; read back in the same order by a Reader. */
class Writer
{
public:
    void integer (juce::int64 value);
    void number (double value);
    void text (const juce::String& value);
    const std::string& bytes() const noexcept { return data; }

private:
    std::string data;
};

/** Reads what a Writer put, in the same order. A read past the end, or a value that is not one,
    fails the reader for good: ok() says whether every read so far held. */
class Reader
{
public:
    explicit Reader (std::string_view bytes)
        : data (bytes)
    {
    }
    juce::int64 integer();
    /** An integer from min to max, or a failure. */
    juce::int64 integer (juce::int64 min, juce::int64 max);
    double number();
    juce::String text();
    bool ok() const noexcept { return ! failed; }
    bool atEnd() const noexcept { return at == data.size(); }
    void fail() noexcept { failed = true; }

private:
    bool take (void* out, size_t size);
    std::string_view data;
    size_t at = 0;
    bool failed = false;
};

/** Saves the state in the log's folder, replacing the last one whole: a crash mid-write leaves
    the one before. Returns an empty string, or why it could not. */
juce::String save (const juce::File& folder, const std::string& state);

/** The state saved last, or none when there is none or it is damaged. */
std::optional<std::string> load (const juce::File& folder);
} // namespace checkpoint
