#pragma once

#include "feeds/FeedNow.h"

#include <memory>
#include <optional>
#include <string>

/** kiv_log's read-only HTTP endpoint: the live page (/ and live.js), its readings (now.json),
    Prometheus' metrics (/metrics) and the days' reports (/days/2026-12-14/report.html), served
    by libmicrohttpd from a thread of its own that waits on every connection at once, so that a
    slow client holds no worker. The logger only hands it a copy of the feed now, once a second;
    no request reaches the measurement. What a client may take is bounded: GET and HEAD only,
    no body, no ranges, 16 KiB for a request's line and headers (64 at most), 10 s from a
    request's start to its answer, 8 connections from one address and 64 in all. No path from a
    request reaches the file system but a day's report by its own name, opened without
    following links. Stopping closes every connection at once. */
class LiveServer
{
public:
    /** Where to listen: "PORT" is the loopback address; "HOST:PORT" or "[IPv6]:PORT" any other
        that is given explicitly. None when the text is not one. */
    struct Address
    {
        std::string host;
        int port = 0;
    };
    static std::optional<Address> parseAddress (const std::string& text);

    LiveServer (const juce::File& logFolder, const juce::String& feedName);

    /** Stops serving and waits for the workers. */
    ~LiveServer();

    /** Binds the address and starts serving; returns an empty string, or why it could not. */
    juce::String start (const Address& address);

    /** The feed now, as the next requests will show it. */
    void publish (FeedNow now);

    /** The port it listens on (the one given, or the system's choice for port 0). */
    int port() const noexcept;

    struct Impl; // the server's state, which its callbacks share

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LiveServer)
};
