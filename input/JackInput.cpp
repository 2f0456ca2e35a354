#include "JackInput.h"

namespace
{
// Four seconds of audio between the callback and the logger, which reads every few ms.
constexpr double ringSeconds = 4.0;

std::atomic<void (*)()> enterHook { nullptr };
std::atomic<void (*)()> leaveHook { nullptr };
} // namespace

void JackInput::setCallbackHooks (void (*onEnter)(), void (*onLeave)()) noexcept
{
    enterHook = onEnter;
    leaveHook = onLeave;
}

JackInput::JackInput (juce::String clientName, juce::StringArray sourcePorts)
    : name (std::move (clientName))
    , sources (std::move (sourcePorts))
{
    jassert (sources.size() >= 1 && sources.size() <= maxPorts);
}

JackInput::~JackInput()
{
    close();
}

juce::String JackInput::open()
{
    close();
    jack_status_t status {};
    client = jack_client_open (name.toRawUTF8(), JackNoStartServer, &status);
    if (client == nullptr)
        return "no JACK server to join";
    rate = static_cast<double> (jack_get_sample_rate (client));
    const auto frames = static_cast<size_t> (rate * ringSeconds) * static_cast<size_t> (sources.size()) * sizeof (float);
    ring = jack_ringbuffer_create (frames);
    if (ring == nullptr)
    {
        close();
        return "no memory for the audio ring";
    }
    jack_ringbuffer_mlock (ring);
    dropping = false;
    for (int ch = 0; ch < sources.size(); ++ch)
    {
        ports[static_cast<size_t> (ch)] = jack_port_register (client, ("in_" + juce::String (ch + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (ports[static_cast<size_t> (ch)] == nullptr)
        {
            close();
            return "cannot register the JACK client's ports";
        }
    }
    jack_set_process_callback (client, process, this);
    jack_set_xrun_callback (
        client, [] (void* self) { xrun (self); return 0; }, this);
    jack_on_info_shutdown (client, shutdown, this);
    if (jack_activate (client) != 0)
    {
        close();
        return "cannot start the JACK client";
    }
    connectSources();
    return {};
}

void JackInput::close()
{
    if (client != nullptr)
    {
        jack_deactivate (client);
        jack_client_close (client);
        client = nullptr;
    }
    ports = {};
    if (ring != nullptr)
    {
        jack_ringbuffer_free (ring);
        ring = nullptr;
    }
}

int JackInput::connectSources()
{
    if (client == nullptr)
        return 0;
    int connected = 0;
    for (int ch = 0; ch < sources.size(); ++ch)
    {
        auto* port = ports[static_cast<size_t> (ch)];
        const auto* source = sources[ch].toRawUTF8();
        // A source whose client is not running has no port: it is connected when it is back.
        if (jack_port_by_name (client, source) == nullptr)
            continue;
        if (jack_port_connected_to (port, source) || jack_connect (client, source, jack_port_name (port)) == 0)
            ++connected;
    }
    return connected;
}

juce::StringArray JackInput::missingSources() const
{
    juce::StringArray missing;
    if (client != nullptr)
        for (const auto& source : sources)
            if (jack_port_by_name (client, source.toRawUTF8()) == nullptr)
                missing.add (source);
    return missing;
}

int JackInput::process (unsigned int frames, void* self)
{
    if (auto* hook = enterHook.load (std::memory_order_relaxed))
        hook();
    auto& input = *static_cast<JackInput*> (self);
    const auto channels = static_cast<size_t> (input.sources.size());
    const float* in[maxPorts] = {};
    for (size_t ch = 0; ch < channels; ++ch)
        in[ch] = static_cast<const float*> (jack_port_get_buffer (input.ports[ch], frames));

    // As many whole frames as the ring has room for, interleaved, in the ring's one or two parts;
    // none after an overrun until the logger has read the ring empty, so that the audio lost
    // is one stretch after all the ring holds.
    const auto frameBytes = channels * sizeof (float);
    if (input.dropping && jack_ringbuffer_read_space (input.ring) == 0)
        input.dropping = false;
    const auto fit = input.dropping ? size_t { 0 } : juce::jmin (static_cast<size_t> (frames), jack_ringbuffer_write_space (input.ring) / frameBytes);
    jack_ringbuffer_data_t parts[2];
    jack_ringbuffer_get_write_vector (input.ring, parts);
    size_t frame = 0;
    for (const auto& part : parts)
    {
        auto* out = reinterpret_cast<float*> (part.buf);
        const auto partFrames = juce::jmin (part.len / frameBytes, fit - frame);
        for (size_t i = 0; i < partFrames; ++i, ++frame)
            for (size_t ch = 0; ch < channels; ++ch)
                out[i * channels + ch] = in[ch][frame];
        // A frame split across the two parts is not written: the next cycle has room again.
        if (partFrames * frameBytes < part.len)
            break;
    }
    jack_ringbuffer_write_advance (input.ring, frame * frameBytes);
    if (frame < frames)
    {
        input.dropping = true;
        input.overrunFrames.fetch_add (static_cast<juce::int64> (frames - frame), std::memory_order_relaxed);
    }
    if (auto* hook = leaveHook.load (std::memory_order_relaxed))
        hook();
    return 0;
}

void JackInput::xrun (void* self)
{
    static_cast<JackInput*> (self)->xruns.fetch_add (1, std::memory_order_relaxed);
}

void JackInput::shutdown (jack_status_t, const char*, void* self)
{
    // Called when the server goes away: no JACK call may be made here; the logger closes.
    static_cast<JackInput*> (self)->serverLost.store (true, std::memory_order_relaxed);
}

int JackInput::read (juce::AudioBuffer<float>& buffer)
{
    if (ring == nullptr)
        return 0;
    const auto channels = static_cast<size_t> (sources.size());
    const auto frameBytes = channels * sizeof (float);
    const auto frames = juce::jmin (jack_ringbuffer_read_space (ring) / frameBytes, static_cast<size_t> (buffer.getNumSamples()));
    float interleaved[256];
    const size_t chunk = 256 / channels;
    for (size_t done = 0; done < frames;)
    {
        const auto n = juce::jmin (chunk, frames - done);
        jack_ringbuffer_read (ring, reinterpret_cast<char*> (interleaved), n * frameBytes);
        for (size_t i = 0; i < n; ++i)
            for (size_t ch = 0; ch < channels; ++ch)
                buffer.setSample (static_cast<int> (ch), static_cast<int> (done + i), interleaved[i * channels + ch]);
        done += n;
    }
    return static_cast<int> (frames);
}
