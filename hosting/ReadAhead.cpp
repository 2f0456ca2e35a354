#include "ReadAhead.h"

namespace
{
constexpr size_t maxQueuedChunks = 8; // how far the reading may run ahead
} // namespace

ReadAhead::ReadAhead (SourceAudio& s, juce::int64 from, juce::int64 samples, int frames)
    : source (s)
    , start (from)
    , length (samples)
    , chunkFrames (juce::jmax (1, frames))
    , thread ([this] { run(); })
{
}

ReadAhead::~ReadAhead()
{
    {
        const std::scoped_lock hold (lock);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

void ReadAhead::run()
{
    readSpan();
    {
        const std::scoped_lock hold (lock);
        ended = true;
    }
    changed.notify_all();
}

void ReadAhead::readSpan()
{
    for (juce::int64 done = 0; done < length;)
    {
        Chunk chunk;
        {
            std::unique_lock guard (lock);
            changed.wait (guard, [this] { return stopping || queued.size() < maxQueuedChunks; });
            if (stopping)
                return;
            if (! spare.empty())
            {
                chunk = std::move (spare.back());
                spare.pop_back();
            }
        }
        chunk.frames = static_cast<int> (juce::jmin<juce::int64> (chunkFrames, length - done));
        chunk.audio.setSize (source.getNumChannels(), chunk.frames, false, false, true);
        chunk.failed = ! source.read (chunk.audio, start + done, chunk.frames);
        done += chunk.frames;
        const bool failed = chunk.failed;
        {
            const std::scoped_lock hold (lock);
            queued.push_back (std::move (chunk));
        }
        changed.notify_all();
        if (failed)
            return;
    }
}

bool ReadAhead::read (juce::AudioBuffer<float>& buffer, int numSamples)
{
    buffer.setSize (source.getNumChannels(), numSamples, false, false, true);
    for (int filled = 0; filled < numSamples;)
    {
        std::unique_lock guard (lock);
        changed.wait (guard, [this] { return ! queued.empty() || ended; });
        if (queued.empty() || queued.front().failed)
            return false; // past the span, or where the source stopped
        auto& front = queued.front();
        const int n = juce::jmin (numSamples - filled, front.frames - taken);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom (ch, filled, front.audio, ch, taken, n);
        filled += n;
        taken += n;
        if (taken == front.frames)
        {
            spare.push_back (std::move (front));
            queued.pop_front();
            taken = 0;
            guard.unlock();
            changed.notify_all();
        }
    }
    return true;
}
