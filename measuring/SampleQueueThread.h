#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** A thread that takes samples in order from one producer and hands them, chunk by chunk, to
    a consumer: the render host's measurements run beside the plug-in this way, so that a
    single file keeps both cores busy. The queue is bounded, so memory stays small whatever
    the length, and the producer waits only when the consumer is far behind. */
class SampleQueueThread
{
public:
    /** Called on the thread with the samples in the order they were added, in chunks of
        chunkSamples (the last may be shorter). */
    using Consumer = std::function<void (const float* samples, size_t count)>;

    SampleQueueThread (size_t chunkSamples, Consumer consumer);

    /** Finishes first, if finish() was not called. */
    ~SampleQueueThread();

    /** Copies the samples into the queue. */
    void add (const float* samples, size_t count);

    /** Hands over what is left, waits until the consumer has taken everything and ends the
        thread. Later calls do nothing. */
    void finish();

private:
    void handOver (bool last);
    void run();

    const size_t chunkSamples;
    const Consumer consumer;
    std::vector<float> filling;            // the chunk the producer is filling
    std::deque<std::vector<float>> queued; // full chunks the consumer has yet to take
    std::vector<std::vector<float>> spare; // taken chunks, reused for filling
    bool producerDone = false;             // no chunk follows the queued ones
    std::mutex lock;                       // guards queued, spare and producerDone
    std::condition_variable changed;       // a chunk was queued or taken, or the end came
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleQueueThread)
};
