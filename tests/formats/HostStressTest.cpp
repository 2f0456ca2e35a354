// The built VST3 and LV2 under a host's rough handling: many instances created and destroyed,
// rates and block sizes changed between blocks, and the editor opened and closed in a real
// window again and again while audio runs; and the editor shown at the scale a host asks for.
// CTest runs it on a private Xvfb with a window manager; in the sanitizer tree,
// AddressSanitizer and LeakSanitizer watch it as well.

#include "harness/Harness.h"
#include "hosting/EditorScreenshot.h"
#include "hosting/OfflineHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atomic>
#include <thread>

namespace
{
constexpr int cycles = 200;
constexpr double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
constexpr int blockSizes[] = { 1, 16, 64, 256, 512, 1024, 4096 };

/** Xlib's default error handler exits on the first error; the framework installs its own only
    in its own applications. Window managers without some window hints leave their atoms
    undefined, and setting them is harmless to ignore. */
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

/** One format as a host holds it: the bundle loaded once by the offline host, whose format
    object is kept; further instances are created from the plug-in's description as often as
    the host likes. */
struct Format
{
    const char* name;
    OfflineHost::Loaded loaded;

    Format (const char* formatName, const juce::File& bundle)
        : name (formatName)
    {
        juce::String error;
        loaded = OfflineHost::load (bundle, JucePlugin_LV2URI, 48000.0, 512, error);
        EXPECT_NE (loaded.instance, nullptr) << name << ": " << error;
        loaded.instance.reset(); // only the format and the scan's description are kept
    }

    std::unique_ptr<juce::AudioPluginInstance> create() const
    {
        juce::String error;
        auto instance = loaded.format->createInstanceFromDescription (loaded.description, 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << name << ": " << error;
        return instance;
    }
};

std::vector<std::unique_ptr<Format>> builtFormats()
{
    std::vector<std::unique_ptr<Format>> formats;
    formats.push_back (std::make_unique<Format> ("VST3", juce::File (KIV_VST3_BUNDLE)));
    formats.push_back (std::make_unique<Format> ("LV2", juce::File (KIV_LV2_BUNDLE)));
    return formats;
}

/** Re-prepares the instance for a rate and block size, as a host does on its message thread
    with the audio callback stopped or locked out. */
void prepareAt (juce::AudioPluginInstance& instance, double rate, int blockSize)
{
    instance.releaseResources();
    instance.setRateAndBufferSizeDetails (rate, blockSize);
    instance.prepareToPlay (rate, blockSize);
}

/** Renders blocks of noise and checks that every sample passes through untouched. */
void renderBlocks (juce::AudioPluginInstance& instance, int blockSize, int blocks, juce::Random& random)
{
    juce::AudioBuffer<float> buffer (2, blockSize), input (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (ch, i, random.nextFloat() - 0.5f);
        buffer.makeCopyOf (input, true);
        instance.processBlock (buffer, midi);
        ASSERT_EQ (harness::differingSamples (input, buffer, blockSize), 0);
    }
}

/** Runs the message loop until every message posted so far has run: a marker posted now runs
    after all of them. The marker also asks the X server where the mouse is, a round trip that
    sends the requests the framework has buffered, so that their events exist by the next round. */
void runPostedMessages()
{
    bool reached = false;
    juce::MessageManager::callAsync ([&reached] {
        juce::Desktop::getInstance().getMousePosition();
        reached = true;
    });
    while (! reached)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

/** A connection of the test's own to the X server that hears of every change to the windows
    below a top-level window, so that a test can wait until a shown editor has settled in its
    window (sized, embedded, mapped) before it looks at it. */
class StructureWatch
{
public:
    explicit StructureWatch (::Window topLevel)
        : display (XOpenDisplay (nullptr))
    {
        if (display != nullptr)
            watch (topLevel);
    }

    ~StructureWatch()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    /** Runs the message loop until a round of it leaves the windows unchanged, and so every
        call their changes posted has run. Bounded, so that a window that never settles fails
        the test by its crash or its sanitizer report rather than hanging it. */
    void runUntilSettled()
    {
        constexpr int maxRounds = 200;
        runPostedMessages();
        for (int round = 0; round < maxRounds && changed(); ++round)
            runPostedMessages();
        runPostedMessages();
    }

private:
    void watch (::Window window)
    {
        XSelectInput (display, window, StructureNotifyMask | SubstructureNotifyMask);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return;
        for (unsigned int i = 0; i < count; ++i)
            watch (children[i]);
        if (children != nullptr)
            XFree (children);
    }

    /** True when any watched window changed since the last call. */
    bool changed()
    {
        if (display == nullptr)
            return false;
        XSync (display, False);
        bool any = false;
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            any = true;
        }
        return any;
    }

    Display* display;

    JUCE_DECLARE_NON_COPYABLE (StructureWatch)
};

/** The whole screen as the X server shows it, windows of every toolkit included: the hosted
    editor draws into a window of the plug-in's own. Invalid without a display. */
juce::Image screenshot()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    const auto root = DefaultRootWindow (display);
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, root, &attributes);
    juce::Image image;
    if (auto* shot = XGetImage (display, root, 0, 0, static_cast<unsigned int> (attributes.width), static_cast<unsigned int> (attributes.height), AllPlanes, ZPixmap))
    {
        image = juce::Image (juce::Image::RGB, attributes.width, attributes.height, false);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
            {
                const auto p = XGetPixel (shot, x, y); // 24-bit TrueColor, as Xvfb is started
                pixels.setPixelColour (x, y, juce::Colour (static_cast<juce::uint8> (p >> 16), static_cast<juce::uint8> (p >> 8), static_cast<juce::uint8> (p)));
            }
        XDestroyImage (shot);
    }
    XCloseDisplay (display);
    return image;
}

/** Closes a hosted editor as a host does, at once, whatever the X server still has to say
    about its windows: the editor goes while its window is still on the desktop, and only then
    the window. The framework's window embedding answers the embedded window's configure events
    with calls posted for later, which the next cycle's message loop runs after the editor has
    gone; and it ties a focus window to the top-level window's peer until it is deleted or leaves
    that peer, so a host that destroyed the peer first would leave the tie pointing at freed
    memory for the next X event. */
void closeEditor (juce::AudioPluginInstance& instance, std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    instance.editorBeingDeleted (editor.get());
    editor.reset();
}

double randomRate (juce::Random& random)
{
    return rates[random.nextInt (static_cast<int> (std::size (rates)))];
}

int randomBlockSize (juce::Random& random)
{
    return blockSizes[random.nextInt (static_cast<int> (std::size (blockSizes)))];
}
} // namespace

TEST (HostStress, CreatePrepareProcessDestroy)
{
    for (const auto& format : builtFormats())
    {
        juce::Random random (3);
        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            auto instance = format->create();
            ASSERT_NE (instance, nullptr) << format->name << " cycle " << cycle;
            for (int change = 0; change < 3; ++change)
            {
                const int blockSize = randomBlockSize (random);
                prepareAt (*instance, randomRate (random), blockSize);
                renderBlocks (*instance, blockSize, 4, random);
            }
        }
    }
}

TEST (HostStress, EditorOpensAndClosesWhileAudioRuns)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    XSetErrorHandler (ignoreXError);

    for (const auto& format : builtFormats())
    {
        auto instance = format->create();
        ASSERT_NE (instance, nullptr);
        prepareAt (*instance, 48000.0, 512);

        // The audio thread holds the callback lock for each block, as a wrapper does, at the
        // block size of the latest prepare; the message thread re-prepares now and then
        // under the same lock, between two blocks.
        std::atomic<bool> running { true };
        std::atomic<int> blockSize { 512 };
        std::atomic<long> blocksRendered { 0 };
        std::thread audio ([&] {
            juce::Random random (5);
            while (running)
            {
                {
                    const juce::ScopedLock lock (instance->getCallbackLock());
                    renderBlocks (*instance, blockSize, 1, random);
                }
                ++blocksRendered;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

        juce::Random random (9);
        int opened = 0;
        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            if (cycle % 10 == 5)
            {
                const juce::ScopedLock lock (instance->getCallbackLock());
                const int size = randomBlockSize (random);
                prepareAt (*instance, randomRate (random), size);
                blockSize = size;
            }

            // Shown as a host shows a plug-in: the editor is the content of a top-level window.
            juce::DocumentWindow window ("KIV ZURUR", juce::Colours::black, juce::DocumentWindow::closeButton, false);
            window.setUsingNativeTitleBar (true);
            std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr) << format->name;
            window.setContentNonOwned (editor.get(), true);
            window.addToDesktop();
            window.setVisible (true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (cycle % 10 == 0 ? 80 : 15);
            opened += editor->getWidth() == 760 && editor->getHeight() == 470 ? 1 : 0;
            closeEditor (*instance, editor);
        }

        running = false;
        audio.join();
        EXPECT_EQ (opened, cycles) << format->name << ": every editor opens at 760 x 470";
        EXPECT_GT (blocksRendered.load(), cycles) << format->name << ": audio ran throughout";
        instance->releaseResources();
    }
}

// A host on a desktop at twice the density tells the plug-in its scale (the VST3 content scale,
// the LV2 UI's scale option): the editor then asks for a window twice its size and fills it,
// drawn at that scale, rather than sitting at its own size in the window's top-left quarter.
// The framework's LV2 host shows no LV2 UI on this bare X server at any scale, so there the
// size the UI asks for is checked, and what it draws only for the VST3.
TEST (HostedEditor, FillsItsWindowAtTheHostsScale)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    XSetErrorHandler (ignoreXError);
    constexpr int hostScale = 2;

    for (const auto& format : builtFormats())
    {
        auto instance = format->create();
        ASSERT_NE (instance, nullptr);
        prepareAt (*instance, 48000.0, 512);

        juce::DocumentWindow window ("KIV ZURUR", juce::Colours::black, juce::DocumentWindow::closeButton, false);
        window.setUsingNativeTitleBar (true);
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << format->name;
        editor->setScaleFactor (static_cast<float> (hostScale));
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (0, 0);
        window.addToDesktop();
        window.setVisible (true);
        StructureWatch (reinterpret_cast<::Window> (window.getPeer()->getNativeHandle())).runUntilSettled();

        EXPECT_EQ (editor->getBounds().withZeroOrigin(), juce::Rectangle<int> (760 * hostScale, 470 * hostScale)) << format->name;
        if (juce::String (format->name) == "VST3")
        {
            // The editor shows what it draws once its timers have painted it, which on a busy
            // machine comes when the scheduler lets them: the screen is looked at until it shows
            // the editor, for at most showLimitMs.
            constexpr double showLimitMs = 30000.0;
            const auto until = juce::Time::getMillisecondCounterHiRes() + showLimitMs;
            juce::Image shot;
            juce::String problem;
            bool shown = false;
            while (! shown && juce::Time::getMillisecondCounterHiRes() < until)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
                shot = screenshot();
                problem = {};
                shown = editorscreenshot::showsEditor (shot, editorscreenshot::findEditorBounds (shot), hostScale, problem);
            }
            EXPECT_TRUE (shown) << format->name << ": " << problem;
            if (! shown && shot.isValid())
            {
                // Kept beside the test's working folder for a look at what the host showed.
                const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String ("hosted-editor-2x-") + format->name + ".png");
                file.deleteFile();
                juce::FileOutputStream out (file);
                juce::PNGImageFormat().writeImageToStream (shot, out);
            }
        }
        closeEditor (*instance, editor);
        instance->releaseResources();
    }
}
