// The processor's two threads at full speed: an audio thread processing random blocks while
// the message thread creates, ticks, paints and destroys editors, and the host re-prepares at
// changing rates between blocks. Built under ThreadSanitizer by the test command, where any
// data race between the writer and the readers fails it.

#include "harness/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (ThreadStress, EditorsComeAndGoWhileAudioAndPreparesRun)
{
    constexpr int editorCycles = 120;
    constexpr int maxBlock = 2048;
    constexpr double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0, 192000.0 };

    ScopeProcessor processor;
    processor.prepareToPlay (48000.0, maxBlock);

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, maxBlock);
        juce::MidiBuffer midi;
        juce::Random random (17);
        while (running)
        {
            const int size = random.nextInt (maxBlock + 1);
            buffer.setSize (2, size, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);
            const juce::ScopedLock lock (processor.getCallbackLock()); // as the wrapper holds it
            processor.processBlock (buffer, midi);
            ++blocks;
        }
    });

    juce::Random random (23);
    for (int cycle = 0; cycle < editorCycles; ++cycle)
    {
        if (cycle % 4 == 0)
        {
            // The host re-prepares between two blocks, with the callback locked out.
            const juce::ScopedLock lock (processor.getCallbackLock());
            processor.prepareToPlay (rates[random.nextInt (static_cast<int> (std::size (rates)))], maxBlock);
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        for (int tick = 0; tick < 3; ++tick)
        {
            harness::tickWidgets (*editor);
            juce::Graphics g (image);
            editor->paintEntireComponent (g, false);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (cycle % 10 == 0 ? 60 : 2); // the real timers fire too
        processor.editorBeingDeleted (editor.get());
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), editorCycles);
    EXPECT_TRUE (std::isfinite (processor.momentaryLufs.load()));
}
