// Where kiv_log's endpoint listens: a port alone is the loopback address; any other address is
// given whole; nothing else is taken.

#include "serving/LiveServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

TEST (LiveServer, ParsesWhereToListen)
{
    struct Case
    {
        const char* text;
        const char* host; // nullptr: refused
        int port;
        const char* why;
    };
    const Case cases[] = {
        { "9810", "127.0.0.1", 9810, "a port alone: the loopback address" },
        { "0", "127.0.0.1", 0, "the system's choice of port" },
        { "127.0.0.1:9810", "127.0.0.1", 9810, "an address and a port" },
        { "0.0.0.0:9810", "0.0.0.0", 9810, "every network, given explicitly" },
        { "[::1]:9810", "::1", 9810, "an IPv6 address in brackets" },
        { "localhost:9810", "localhost", 9810, "a host name" },
        { "65536", nullptr, 0, "no such port" },
        { "127.0.0.1", nullptr, 0, "no port" },
        { "::1:9810", nullptr, 0, "an IPv6 address without brackets" },
        { "host:98a0", nullptr, 0, "a port that is not a number" },
        { "", nullptr, 0, "nothing" },
        { "a b:80", nullptr, 0, "a space" },
    };
    for (const auto& c : cases)
    {
        const auto address = LiveServer::parseAddress (c.text);
        ASSERT_EQ (address.has_value(), c.host != nullptr) << c.why;
        if (c.host != nullptr)
        {
            EXPECT_EQ (address->host, c.host) << c.why;
            EXPECT_EQ (address->port, c.port) << c.why;
        }
    }
}

TEST (LiveServer, ItsThreadsTakeNoBrokenPipeSignal)
{
    // The library sends without MSG_NOSIGNAL: on a thread that has SIGPIPE blocked, a client that
    // hangs up mid-answer fails the send instead of ending the logger.
    juce::TemporaryFile temporary;
    temporary.getFile().createDirectory();
    LiveServer server (temporary.getFile(), "feed");
    ASSERT_EQ (server.start ({ "127.0.0.1", 0 }), "");

    const auto serverThreads = [] {
        std::vector<juce::String> masks;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == "kiv-http")
                for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
                    if (line.startsWith ("SigBlk:"))
                        masks.push_back (line.fromFirstOccurrenceOf (":", false, false).trim());
        return masks;
    };
    // The threads start when the scheduler lets them: on a busy machine, seconds later.
    constexpr size_t listenerAndWorkers = 9;
    constexpr auto startLimit = std::chrono::seconds (60);
    const auto until = std::chrono::steady_clock::now() + startLimit;
    auto masks = serverThreads();
    for (; masks.size() < listenerAndWorkers && std::chrono::steady_clock::now() < until; masks = serverThreads())
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_EQ (masks.size(), listenerAndWorkers);
    constexpr juce::uint64 sigpipeBit = 1ull << (SIGPIPE - 1);
    for (const auto& mask : masks)
        EXPECT_NE (static_cast<juce::uint64> (mask.getHexValue64()) & sigpipeBit, 0u) << mask;
}
