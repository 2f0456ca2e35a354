#pragma once

#include "input/SourceAudio.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

/** A span of a source read in order on a thread of its own, a bounded way ahead of its
    reader: the file's decoding then runs beside the plug-in and the measuring rather than
    before each block. The source is read only by that thread while this exists. */
class ReadAhead
{
public:
    /** Starts reading length samples from start, in chunks of chunkFrames. */
    ReadAhead (SourceAudio& source, juce::int64 start, juce::int64 length, int chunkFrames);

    /** Stops the reading, if it is still under way, and waits for the thread. */
    ~ReadAhead();

    /** The next numSamples of the span into the buffer's first channels (resized to them).
        False when the source could not deliver them: its read problem says why. */
    bool read (juce::AudioBuffer<float>& buffer, int numSamples);

private:
    struct Chunk
    {
        juce::AudioBuffer<float> audio;
        int frames = 0;
        bool failed = false; // the source stopped delivering here
    };

    void run();
    void readSpan();

    SourceAudio& source;
    const juce::int64 start, length;
    const int chunkFrames;
    std::mutex lock;                 // guards queued, spare, stopping and ended
    std::condition_variable changed; // a chunk was queued or taken, or the reading is to stop
    std::deque<Chunk> queued;        // read, in order, not yet taken whole
    std::vector<Chunk> spare;        // taken chunks, reused
    bool stopping = false;           // the reader is to stop
    bool ended = false;              // the reader has stopped: nothing more comes
    int taken = 0;                   // of the front chunk, the frames already read; touched only by read()
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadAhead)
};
