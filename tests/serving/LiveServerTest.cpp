// Where kiv_log's endpoint listens: a port alone is the loopback address; any other address is
// given whole; nothing else is taken. A client that hangs up mid-answer ends nothing.

#include "serving/LiveServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

TEST (LiveServer, AClientThatHangsUpMidAnswerEndsNothing)
{
    // SIGPIPE is at its default here, as in the logger: a send to a client that hung up that
    // raised it would end this test.
    juce::TemporaryFile temporary;
    temporary.getFile().createDirectory();
    LiveServer server (temporary.getFile(), "feed");
    ASSERT_EQ (server.start ({ "127.0.0.1", 0 }), "");
    FeedNow now;
    now.feedName = "feed";
    now.recent.assign (FeedNow::recentSeconds, { 0, -23.0, -23.0 });
    server.publish (now);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (server.port()));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    for (int n = 0; n < 200; ++n)
    {
        const int s = ::socket (AF_INET, SOCK_STREAM, 0);
        ASSERT_GE (s, 0);
        ASSERT_EQ (::connect (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        // Some are refused at once while the server still holds the address's 8 connections it
        // has not yet seen reset: a refusal is the limit at work, not a fault.
        const std::string requests = "GET /now.json HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n";
        for (int i = 0; i < 8 && ::send (s, requests.data(), requests.size(), MSG_NOSIGNAL) > 0; ++i)
            ;
        // Reset, not closed: the server's next send finds no one.
        const linger reset { 1, 0 };
        ::setsockopt (s, SOL_SOCKET, SO_LINGER, &reset, sizeof (reset));
        ::close (s);
    }
    // Still here, and serving again once it has let the reset connections go (a deadline for a
    // failure to show, not a measure of speed).
    const auto answered = [&] {
        const int s = ::socket (AF_INET, SOCK_STREAM, 0);
        const std::string request = "GET /metrics HTTP/1.0\r\n\r\n";
        timeval limit { 10, 0 };
        ::setsockopt (s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
        char answer[16] {};
        const bool ok = ::connect (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
                        && ::send (s, request.data(), request.size(), MSG_NOSIGNAL) > 0 && ::recv (s, answer, 15, MSG_WAITALL) == 15;
        ::close (s);
        return ok ? std::string (answer) : std::string();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    auto answer = answered();
    while (answer.empty() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        answer = answered();
    }
    EXPECT_EQ (answer, "HTTP/1.1 200 OK");
}
