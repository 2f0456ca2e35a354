#include "SampleQueueThread.h"

namespace
{
constexpr size_t maxQueuedChunks = 16; // how far the producer may run ahead
} // namespace

SampleQueueThread::SampleQueueThread (size_t chunkSize, Consumer c)
    : chunkSamples (chunkSize)
    , consumer (std::move (c))
{
    jassert (chunkSamples > 0);
    filling.reserve (chunkSamples);
    thread = std::thread ([this] { run(); });
}

SampleQueueThread::~SampleQueueThread() { finish(); }

void SampleQueueThread::add (const float* samples, size_t count)
{
    for (size_t done = 0; done < count;)
    {
        const auto n = std::min (count - done, chunkSamples - filling.size());
        filling.insert (filling.end(), samples + done, samples + done + n);
        done += n;
        if (filling.size() == chunkSamples)
            handOver (false);
    }
}

void SampleQueueThread::finish()
{
    if (! thread.joinable())
        return;
    handOver (true);
    thread.join();
}

void SampleQueueThread::handOver (bool last)
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this] { return queued.size() < maxQueuedChunks; });
    if (! filling.empty())
        queued.push_back (std::move (filling));
    producerDone = last;
    filling = std::vector<float>();
    if (! spare.empty())
    {
        filling = std::move (spare.back());
        spare.pop_back();
    }
    filling.clear();
    filling.reserve (chunkSamples);
    changed.notify_all();
}

void SampleQueueThread::run()
{
    for (;;)
    {
        std::vector<float> chunk;
        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [this] { return ! queued.empty() || producerDone; });
            if (queued.empty())
                return;
            chunk = std::move (queued.front());
            queued.pop_front();
            changed.notify_all(); // room in the queue
        }
        consumer (chunk.data(), chunk.size());
        const std::lock_guard<std::mutex> guard (lock);
        spare.push_back (std::move (chunk));
    }
}
