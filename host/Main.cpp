// kiv_host: loads a built plug-in in the framework's own hosting classes, reports what a
// host sees and renders a tone with noise through it, checking that the audio is untouched.
//
//   kiv_host <bundle.vst3 | bundle.lv2> [--uri LV2-URI (default: ours)] [--seconds S] [--block N]
//   kiv_host --render-editor <image.png> [--seconds S]
//   kiv_host --find-editor <screenshot.png>
//
// Exits 0 when the plug-in loads, has no parameters of its own and passes every sample
// bit-identical. The second form opens our editor on a live 1 kHz tone with noise and
// writes what it shows after S seconds (default 1) to a PNG file. The third finds our editor
// in a screenshot of a real window and exits 0 when it is fully shown.

#include "EditorScreenshot.h"
#include "OfflineHost.h"

#include <iostream>

namespace
{
juce::String option (const juce::StringArray& args, const juce::String& name, const juce::String& fallback)
{
    const int index = args.indexOf (name);
    return index >= 0 && index + 1 < args.size() ? args[index + 1] : fallback;
}

/** Opens our editor on a live tone and writes what it shows after the given seconds. */
int renderEditor (const juce::StringArray& args)
{
    const auto image = OfflineHost::renderEditorSnapshot (option (args, "--seconds", "1").getDoubleValue());
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
    file.deleteFile();
    juce::FileOutputStream out (file);
    const bool written = out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
    std::cout << (written ? "wrote " : "could not write ") << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return written ? 0 : 1;
}

/** Finds our editor in a screenshot of a real window. */
int findEditor (const juce::StringArray& args)
{
    const auto screenshot = juce::ImageFileFormat::loadFrom (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));
    const auto bounds = editorscreenshot::findEditorBounds (screenshot);
    juce::String problem;
    const bool shown = screenshot.isValid() && editorscreenshot::showsEditor (screenshot, bounds, problem);
    std::cout << (shown ? "editor shown at " + bounds.toString() : "editor not found: " + problem) << "\n";
    return shown ? 0 : 1;
}

/** Prints what a host sees of the instance: its parameters, name, format and layouts. */
void describe (juce::AudioPluginInstance& instance, bool mono, bool stereo)
{
    for (auto* parameter : instance.getParameters())
        std::cout << "parameter: " << parameter->getName (64) << (parameter == instance.getBypassParameter() ? " (the format's bypass)" : "") << "\n";
    std::cout << "name: " << instance.getName() << "\n"
              << "format: " << instance.getPluginDescription().pluginFormatName << "\n"
              << "own parameters: " << OfflineHost::ownParameterCount (instance) << "\n"
              << "mono accepted: " << (mono ? "yes" : "no") << "\n"
              << "stereo accepted: " << (stereo ? "yes" : "no") << "\n";
}

/** Renders the tone with noise through every layout the instance accepts; true when every
    sample came out bit-identical. */
bool passesThrough (juce::AudioPluginInstance& instance, double rate, int block, double seconds)
{
    bool ok = true;
    for (const auto& set : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        if (! OfflineHost::acceptsLayout (instance, set))
            continue;
        const auto result = OfflineHost::renderPassThrough (instance, set, rate, block, seconds);
        std::cout << set.getDescription() << ": " << result.samples << " samples in " << result.blocks
                  << " blocks, " << result.differingSamples << " differ, max difference " << result.maxDifference << "\n";
        ok = ok && result.differingSamples == 0;
    }
    return ok;
}

/** Loads a built bundle, reports what a host sees and checks the audio passes untouched. */
int checkBundle (const juce::StringArray& args)
{
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (args[0]));
    const auto uri = option (args, "--uri", JucePlugin_LV2URI);
    const double seconds = option (args, "--seconds", "10").getDoubleValue();
    const int block = option (args, "--block", "512").getIntValue();
    constexpr double rate = 48000.0;
    if (! (seconds > 0.0) || block < 1)
    {
        std::cerr << "kiv_host: --seconds must be above 0 and --block at least 1\n";
        return 2;
    }

    juce::String error;
    auto loaded = OfflineHost::load (bundle, uri, rate, block, error);
    auto& instance = loaded.instance;
    if (instance == nullptr)
    {
        std::cerr << "kiv_host: " << error << "\n";
        return 1;
    }

    const bool mono = OfflineHost::acceptsLayout (*instance, juce::AudioChannelSet::mono());
    const bool stereo = OfflineHost::acceptsLayout (*instance, juce::AudioChannelSet::stereo());
    describe (*instance, mono, stereo);
    const bool untouched = passesThrough (*instance, rate, block, seconds);
    const bool ok = OfflineHost::ownParameterCount (*instance) == 0 && stereo && untouched;
    instance.reset();
    std::cout << (ok ? "pass-through: bit-identical" : "pass-through: FAILED") << "\n";
    return ok ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    if (args[0] == "--render-editor" && args.size() >= 2)
        return renderEditor (args);
    if (args[0] == "--find-editor" && args.size() >= 2)
        return findEditor (args);
    if (args.isEmpty() || args[0].startsWith ("-"))
    {
        std::cerr << "usage: kiv_host <bundle.vst3 | bundle.lv2> [--uri LV2-URI] [--seconds S] [--block N]\n"
                     "       kiv_host --render-editor <image.png> [--seconds S]\n"
                     "       kiv_host --find-editor <screenshot.png>\n";
        return 2;
    }
    return checkBundle (args);
}
