// libFuzzer target: bytes become a layout, sample rates, re-prepares, blocks of any size and
// content (NaN, infinities, denormals, values beyond full scale, cleared buffers, too few
// channels) and state blobs, driven through the processor as a host drives it. After every
// step the buffer must be untouched, loudness finite, correlation within [-1, 1] and the
// peaks not negative. Run by fuzz.sh beside it.

#include "harness/Harness.h"
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
/** Reads the fuzzer's bytes front to back; past the end every read gives zeros. */
class ByteReader
{
public:
    ByteReader (const std::uint8_t* d, size_t s)
        : data (d)
        , size (s)
    {
    }

    bool empty() const noexcept { return position >= size; }

    std::uint8_t byte() noexcept { return position < size ? data[position++] : 0; }

    template <typename Value>
    Value raw() noexcept
    {
        Value v {};
        std::uint8_t bytes[sizeof (Value)] {};
        for (auto& b : bytes)
            b = byte();
        std::memcpy (&v, bytes, sizeof (Value));
        return v;
    }

private:
    const std::uint8_t* data;
    size_t size;
    size_t position = 0;
};

double sampleRate (ByteReader& in)
{
    // Mostly the lower rates hosts use, whose loudness history is small enough to allocate
    // hundreds of times a second; the high, unusable and arbitrary ones less often.
    constexpr double rates[] = { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 8000.0, 22050.0, 44100.0, 96000.0, 192000.0, 0.0, -48000.0, 1e300, 384000.0 };
    const auto choice = in.byte();
    if (choice == 0xff)
        return in.raw<double>();
    if (choice == 0xfe)
        return std::numeric_limits<double>::quiet_NaN();
    return rates[choice % std::size (rates)];
}

void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

void checkReadings (const ScopeProcessor& p)
{
    const float momentary = p.momentaryLufs.load(), shortTerm = p.shortTermLufs.load(), c = p.correlation.load();
    check (std::isfinite (momentary) && std::isfinite (shortTerm));
    check (c >= -1.0f && c <= 1.0f);
    check (! (p.peaks[0].load() < 0.0f) && ! (p.peaks[1].load() < 0.0f));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    constexpr int maxBlock = 4096;
    ByteReader in (data, size);

    ScopeProcessor processor;
    const int channels = (in.byte() & 1) != 0 ? 1 : 2;
    processor.setBusesLayout (harness::mainBuses (harness::channelSet (channels)));
    processor.prepareToPlay (sampleRate (in), maxBlock);

    juce::AudioBuffer<float> buffer (channels, maxBlock), input (channels, maxBlock);
    juce::MidiBuffer midi;
    int steps = 0;
    constexpr int maxSteps = 64;

    while (! in.empty() && steps++ < maxSteps)
    {
        switch (in.byte() % 4)
        {
            case 0: // a block
            {
                const int length = in.raw<std::uint16_t>() % (maxBlock + 1);
                const int bufferChannels = (in.byte() % 8 == 0) ? channels - 1 : channels;
                const auto content = in.byte() % 4;
                input.setSize (bufferChannels, length, false, false, true);
                for (int ch = 0; ch < bufferChannels; ++ch)
                    for (int i = 0; i < length; ++i)
                        input.setSample (ch, i, content == 0 ? in.raw<float>() : content == 1 ? static_cast<float> (static_cast<std::int8_t> (in.byte())) / 64.0f
                                                                                              : 0.0f);
                if (content == 3)
                    input.clear();
                buffer.makeCopyOf (input, true);
                processor.processBlock (buffer, midi);
                check (harness::differingSamples (input, buffer, length) == 0);
                checkReadings (processor);
                break;
            }
            case 1: // the host re-prepares
                processor.prepareToPlay (sampleRate (in), maxBlock);
                checkReadings (processor);
                break;
            case 2: // a saved state handed back: ignored whatever it holds
            {
                const int length = in.byte();
                std::uint8_t blob[256] {};
                for (int i = 0; i < length; ++i)
                    blob[i] = in.byte();
                processor.setStateInformation (blob, length);
                checkReadings (processor);
                break;
            }
            default: // the state a host saves is empty
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                check (state.getSize() == 0);
                break;
            }
        }
    }
    return 0;
}
