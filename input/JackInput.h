#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <array>
#include <atomic>

/** A live feed from a JACK server (or PipeWire's JACK layer): a client with one input port per
    source port named, connected to them, whose audio the logger takes as it comes. The process
    callback only copies the ports' samples into a lock-free ring (the server's own), and
    counts what it could not copy: it never allocates, locks or waits. A server that goes away
    is noticed and joined again when one is back; a source that goes away (its client stopped)
    is connected again when its port is back. */
class JackInput
{
public:
    /** The client's name, and the ports to take the feed from ("system:capture_1"), one a channel, up to maxPorts. */
    JackInput (juce::String clientName, juce::StringArray sourcePorts);
    ~JackInput();

    /** Joins the server (never starting one), registers the ports, starts and connects them.
        Returns an empty string, or why not (no server: the caller tries again later). */
    juce::String open();

    /** Leaves the server. */
    void close();

    bool isOpen() const noexcept { return client != nullptr; }
    double getSampleRate() const noexcept { return rate; }
    int getNumChannels() const noexcept { return sources.size(); }

    /** Moves up to the buffer's length of frames that have arrived into its first channels;
        returns how many. Never blocks. */
    int read (juce::AudioBuffer<float>& buffer);

    /** Whether the ring was empty after the last read: the logger has caught up. */
    bool drained() const noexcept { return ring == nullptr || jack_ringbuffer_read_space (ring) == 0; }

    /** What happened since the last call, from the server's side: cycles the callback missed
        (xruns) or audio the ring had no room for, and whether the server went away. Audio that
        found the ring full is dropped until the ring has been read empty, so that all of it
        lies after what the ring holds: its count is taken once drained() says so. */
    int takeXruns() noexcept { return xruns.exchange (0); }
    juce::int64 takeOverrunFrames() noexcept { return overrunFrames.exchange (0); }
    bool takeServerLost() noexcept { return serverLost.exchange (false); }

    /** Connects each source that is not connected, if its port exists: a player that was
        stopped and started again. Returns the sources connected now. Not from the callback. */
    int connectSources();

    /** The sources named that the server has no port of now (a player not running yet, or a
        name mistyped). Not from the callback. */
    juce::StringArray missingSources() const;

    /** For the real-time guard in tests: called first and last in every process callback. */
    static void setCallbackHooks (void (*onEnter)(), void (*onLeave)()) noexcept;

    /** A port a channel, up to 22.2's 24. */
    static constexpr int maxPorts = 24;

private:
    static int process (unsigned int frames, void* self);
    static void xrun (void* self);
    static void shutdown (jack_status_t code, const char* reason, void* self);

    const juce::String name;
    const juce::StringArray sources;
    jack_client_t* client = nullptr;
    std::array<jack_port_t*, maxPorts> ports {};
    jack_ringbuffer_t* ring = nullptr; // interleaved frames, from the callback to read()
    double rate = 0.0;

    // Written by the server's threads, taken by the logger's.
    std::atomic<int> xruns { 0 };
    std::atomic<juce::int64> overrunFrames { 0 };
    bool dropping = false; // the callback's own: the ring overran and has not yet been read empty
    std::atomic<bool> serverLost { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackInput)
};
