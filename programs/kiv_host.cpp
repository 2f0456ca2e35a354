// kiv_host: loads a built plug-in in the framework's own hosting classes, reports what a
// host sees and renders a tone with noise through it, checking that the audio is untouched;
// also renders our editor and finds it in a screenshot. The command line: helpText below.

#include "hosting/EditorScreenshot.h"
#include "hosting/OfflineHost.h"
#include "process/DisplayAccess.h"

#include <iostream>

namespace
{
constexpr int exitUsage = 2; // a wrong command line

constexpr const char* helpText = R"(kiv_host: loads a built KIV ZURUR bundle in the framework's own hosting classes, reports what a
host sees and checks that audio passes through it untouched; also renders and finds the editor.

usage: kiv_host <bundle.vst3 | bundle.lv2> [--uri LV2-URI] [--seconds S] [--block N]
       kiv_host --installed [--seconds S] [--block N]
       kiv_host --render-editor <image.png> [--seconds S]
       kiv_host --find-editor <screenshot.png> [--scale N]
       kiv_host --help

  bundle            renders a tone with noise through every layout the plug-in accepts (for
                    S seconds, default 10, in blocks of N samples, default 512, at 48 kHz);
                    exits 0 when it loads, has no parameters of its own, accepts stereo and
                    passes every sample bit-identical, else 1
  --uri LV2-URI     the plug-in an LV2 bundle must hold (default: ours)
  --installed       finds our VST3 and LV2 where hosts look for plug-ins (the framework's
                    default folders: ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3; LV2_PATH,
                    else ~/.lv2, /usr/lib/lv2, /usr/local/lib/lv2), as a host's scan does,
                    and checks each as a bundle is checked; exits 0 when both pass
  --render-editor   writes our editor as it shows S seconds (default 1) of a live 1 kHz tone
                    with noise to a PNG file
  --find-editor     exits 0 when our editor is fully shown in a screenshot of a real window,
                    drawn N times its size (default 1; 2 on a desktop at twice the density)
  --help            this text

A wrong command line exits with status 2.
)";

/** Why the command line is wrong, or an empty string: each form takes its own options, each
    with a value. */
juce::String commandLineProblem (const juce::StringArray& args)
{
    if (args.isEmpty())
        return "no bundle given (see --help)";
    const bool editorForm = args[0] == "--render-editor" || args[0] == "--find-editor";
    if (args[0] == "--installed")
    {
        for (int i = 1; i < args.size(); i += 2)
        {
            if (args[i] != "--seconds" && args[i] != "--block")
                return (args[i].startsWith ("-") ? "unknown option " : "unexpected argument ") + args[i] + " (see --help)";
            if (i + 1 >= args.size())
                return args[i] + " needs a value";
        }
        return {};
    }
    if (! editorForm && args[0].startsWith ("-"))
        return "unknown option " + args[0] + " (see --help)";
    if (editorForm && args.size() < 2)
        return args[0] + " needs a file name";

    const juce::StringArray valued = args[0] == "--render-editor" ? juce::StringArray { "--seconds" }
                                     : args[0] == "--find-editor" ? juce::StringArray { "--scale" }
                                                                  : juce::StringArray { "--uri", "--seconds", "--block" };
    for (int i = editorForm ? 2 : 1; i < args.size(); i += 2)
    {
        if (! valued.contains (args[i]))
            return (args[i].startsWith ("-") ? "unknown option " : "unexpected argument ") + args[i] + " (see --help)";
        if (i + 1 >= args.size())
            return args[i] + " needs a value";
    }
    return {};
}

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
    const int scale = juce::jmax (1, option (args, "--scale", "1").getIntValue());
    juce::String problem;
    const bool shown = screenshot.isValid() && editorscreenshot::showsEditor (screenshot, bounds, scale, problem);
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

/** What a host sees of the instance, and whether it passes: no parameters of its own, stereo
    accepted, every sample through bit-identical. */
bool checkInstance (juce::AudioPluginInstance& instance, double rate, int block, double seconds)
{
    const bool mono = OfflineHost::acceptsLayout (instance, juce::AudioChannelSet::mono());
    const bool stereo = OfflineHost::acceptsLayout (instance, juce::AudioChannelSet::stereo());
    describe (instance, mono, stereo);
    const bool untouched = passesThrough (instance, rate, block, seconds);
    const bool ok = OfflineHost::ownParameterCount (instance) == 0 && stereo && untouched;
    std::cout << (ok ? "pass-through: bit-identical" : "pass-through: FAILED") << "\n";
    return ok;
}

/** The seconds and block of a check, or none when either is out of range. */
bool renderSettings (const juce::StringArray& args, double& seconds, int& block)
{
    seconds = option (args, "--seconds", "10").getDoubleValue();
    block = option (args, "--block", "512").getIntValue();
    if (seconds > 0.0 && block >= 1)
        return true;
    std::cerr << "kiv_host: --seconds must be above 0 and --block at least 1\n";
    return false;
}

/** Loads a built bundle, reports what a host sees and checks the audio passes untouched. */
int checkBundle (const juce::StringArray& args)
{
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (args[0]));
    const auto uri = option (args, "--uri", JucePlugin_LV2URI);
    constexpr double rate = 48000.0;
    double seconds = 0.0;
    int block = 0;
    if (! renderSettings (args, seconds, block))
        return exitUsage;

    juce::String error;
    auto loaded = OfflineHost::load (bundle, uri, rate, block, error);
    if (loaded.instance == nullptr)
    {
        std::cerr << "kiv_host: " << error << "\n";
        return 1;
    }
    const bool ok = checkInstance (*loaded.instance, rate, block, seconds);
    loaded.instance.reset();
    return ok ? 0 : 1;
}

/** Finds ours where hosts look for plug-ins, by the framework's scan of its default folders,
    and checks the VST3 and the LV2 found. */
int checkInstalled (const juce::StringArray& args)
{
    constexpr double rate = 48000.0;
    double seconds = 0.0;
    int block = 0;
    if (! renderSettings (args, seconds, block))
        return exitUsage;
    bool ok = true;
    std::unique_ptr<juce::AudioPluginFormat> formats[] = { std::make_unique<juce::VST3PluginFormat>(), std::make_unique<juce::LV2PluginFormat>() };
    for (auto& format : formats)
    {
        const auto folders = format->getDefaultLocationsToSearch();
        std::cout << format->getName() << ": looking in " << folders.toString() << "\n";
        std::unique_ptr<juce::PluginDescription> ours;
        for (const auto& found : format->searchPathsForPlugins (folders, true, false))
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format->findAllTypesForFile (types, found);
            for (const auto* type : types)
                if (type->name == JucePlugin_Name && (format->getName() != "LV2" || type->fileOrIdentifier == JucePlugin_LV2URI))
                    ours = std::make_unique<juce::PluginDescription> (*type);
        }
        if (ours == nullptr)
        {
            std::cout << format->getName() << ": not found\n";
            ok = false;
            continue;
        }
        std::cout << format->getName() << ": found " << ours->fileOrIdentifier << "\n";
        juce::String error;
        auto instance = format->createInstanceFromDescription (*ours, rate, block, error);
        if (instance == nullptr)
        {
            std::cerr << "kiv_host: " << error << "\n";
            ok = false;
            continue;
        }
        ok = checkInstance (*instance, rate, block, seconds) && ok;
    }
    return ok ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    if (args[0] == "--help" || args[0] == "-h")
    {
        std::cout << helpText;
        return 0;
    }
    if (const auto problem = commandLineProblem (args); problem.isNotEmpty())
    {
        std::cerr << "kiv_host: " << problem << "\n";
        return exitUsage;
    }

    // Every form works in memory: the editor is rendered into an image and found in a file.
    displayaccess::withoutDisplay();
    const juce::ScopedJuceInitialiser_GUI framework;
    if (args[0] == "--render-editor")
        return renderEditor (args);
    if (args[0] == "--find-editor")
        return findEditor (args);
    if (args[0] == "--installed")
        return checkInstalled (args);
    return checkBundle (args);
}
