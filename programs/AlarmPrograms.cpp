#include "AlarmPrograms.h"

#include "feeds/FeedTime.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>
#include <unistd.h>

AlarmPrograms::AlarmPrograms (juce::String programPath)
    : program (std::move (programPath))
{
}

void AlarmPrograms::tell (const AlarmChange& change, const juce::String& feedName)
{
    if (program.isEmpty())
        return;
    update();
    if (running.size() >= maxRunning)
    {
        std::cerr << "kiv_log: " << maxRunning << " alarm programs still run; not told of " << alarmName (change.alarm) << '\n';
        return;
    }
    auto& child = running.emplace_back();
    const juce::StringArray arguments { program, alarmName (change.alarm), change.raised ? "raised" : "cleared", feedtime::iso (change.atMs, true), feedtime::iso (change.sinceMs, true), juce::String (change.value, 2), feedName, change.channel };
    if (const auto problem = child.start (program, arguments); problem.isNotEmpty())
    {
        std::cerr << "kiv_log: " << problem << '\n';
        running.pop_back();
    }
}

void AlarmPrograms::update()
{
    for (auto it = running.begin(); it != running.end();)
    {
        if (it->isRunning() && it->secondsRunning() > maxSeconds)
            it->stop (SIGTERM);
        if (! it->update())
            it = running.erase (it);
        else
            ++it;
    }
}

void AlarmPrograms::finish()
{
    constexpr double graceSeconds = 10.0;
    const auto start = std::chrono::steady_clock::now();
    for (update(); ! running.empty(); update())
    {
        if (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() > graceSeconds)
            for (auto& child : running)
                child.stop (SIGTERM);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

juce::String AlarmPrograms::executablePath (const juce::String& name)
{
    const auto executable = [] (const juce::File& file) { return file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0; };
    if (name.containsChar ('/'))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        return executable (file) ? file.getFullPathName() : juce::String();
    }
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", ""))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getChildFile (name);
        if (folder.isNotEmpty() && executable (file))
            return file.getFullPathName();
    }
    return {};
}
