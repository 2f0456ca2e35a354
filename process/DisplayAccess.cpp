#include "process/DisplayAccess.h"

#include "process/ErrnoText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace displayaccess
{
namespace
{
    constexpr int firstTcpPort = 6000; // display N listens on 6000 + N
    constexpr const char* localSocketFolder = "/tmp/.X11-unix/X";

    using Clock = std::chrono::steady_clock;

    int msLeft (Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        return static_cast<int> (juce::jlimit<long long> (0, 1'000'000, left));
    }

    /** Waits for the events on the descriptor until the deadline; true when they came. */
    bool waitFor (int fd, short events, Clock::time_point deadline)
    {
        for (;;)
        {
            pollfd entry { fd, events, 0 };
            const int ready = poll (&entry, 1, msLeft (deadline));
            if (ready > 0)
                return true;
            if (ready == 0 || errno != EINTR)
                return false;
        }
    }

    /** A non-blocking connect that gives up at the deadline. Returns the socket, or -1 with why. */
    int connectBy (int family, const sockaddr* address, socklen_t length, Clock::time_point deadline, juce::String& why)
    {
        const int fd = socket (family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
        {
            why = errnoText();
            return -1;
        }
        if (connect (fd, address, length) == 0)
            return fd;
        if (errno == EINPROGRESS && waitFor (fd, POLLOUT, deadline))
        {
            int error = 0;
            socklen_t size = sizeof (error);
            getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error == 0)
                return fd;
            why = errnoText (error);
        }
        else
        {
            why = errno == EINPROGRESS ? juce::String ("no answer to the connection") : errnoText();
        }
        close (fd);
        return -1;
    }

    int connectLocal (const juce::String& path, bool abstract, Clock::time_point deadline, juce::String& why)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto bytes = path.toStdString();
        const size_t offset = abstract ? 1 : 0; // an abstract name starts with a zero byte
        if (bytes.size() + offset >= sizeof (address.sun_path))
        {
            why = "the socket's path is too long";
            return -1;
        }
        std::copy (bytes.begin(), bytes.end(), address.sun_path + offset);
        const auto length = static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + offset + bytes.size() + (abstract ? 0 : 1));
        return connectBy (AF_UNIX, reinterpret_cast<const sockaddr*> (&address), length, deadline, why);
    }

    int connectTcp (const juce::String& host, int port, Clock::time_point deadline, juce::String& why)
    {
        addrinfo hints {};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (const int error = getaddrinfo (host.toRawUTF8(), juce::String (port).toRawUTF8(), &hints, &found); error != 0)
        {
            why = gai_strerror (error);
            return -1;
        }
        int fd = -1;
        for (auto* entry = found; entry != nullptr && fd < 0; entry = entry->ai_next)
            fd = connectBy (entry->ai_family, entry->ai_addr, entry->ai_addrlen, deadline, why);
        freeaddrinfo (found);
        return fd;
    }
} // namespace

void withoutDisplay()
{
    unsetenv ("DISPLAY");
}

juce::String problemReaching (int timeoutMs)
{
    const auto* value = std::getenv ("DISPLAY");
    const juce::String display (value != nullptr ? value : "");
    if (display.isEmpty())
        return "DISPLAY is not set";

    // [host]:number[.screen], the host empty or "unix" for this machine's sockets.
    const auto colon = display.lastIndexOfChar (':');
    const auto number = display.substring (colon + 1).upToFirstOccurrenceOf (".", false, false);
    if (colon < 0 || number.isEmpty() || ! number.containsOnly ("0123456789") || number.length() > 5)
        return "DISPLAY=" + display + " names no display";
    // A protocol may come first ("unix/:0", "tcp/host:0"); a host that starts with a slash is
    // the path of a socket.
    auto host = display.substring (0, colon);
    juce::String protocol;
    if (! host.startsWithChar ('/') && host.containsChar ('/'))
    {
        protocol = host.upToFirstOccurrenceOf ("/", false, false);
        host = host.fromFirstOccurrenceOf ("/", false, false);
    }
    const bool local = protocol == "unix" || (protocol.isEmpty() && (host.isEmpty() || host == "unix"));

    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    juce::String why;
    int fd = -1;
    if (local)
    {
        // As Xlib does: the abstract socket first, then the one in the file system.
        const auto path = localSocketFolder + number;
        fd = connectLocal (path, true, deadline, why);
        if (fd < 0)
            fd = connectLocal (path, false, deadline, why);
    }
    else if (host.startsWithChar ('/'))
    {
        fd = connectLocal (host, false, deadline, why);
    }
    else
    {
        fd = connectTcp (host, firstTcpPort + number.getIntValue(), deadline, why);
    }
    if (fd < 0)
        return "no X server on DISPLAY=" + display + ": " + why;

    // The opening of an X connection: byte order, protocol 11.0, no authorisation. Any server
    // answers it at once, with its setup or a refusal; one that is grabbed by another client
    // reads nothing from anyone else until the grab ends.
    const unsigned char opening[12] = { 'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    const bool answered = waitFor (fd, POLLOUT, deadline)
                          && send (fd, opening, sizeof (opening), MSG_NOSIGNAL) == static_cast<ssize_t> (sizeof (opening))
                          && waitFor (fd, POLLIN, deadline);
    close (fd);
    if (! answered)
        return "the X server on DISPLAY=" + display + " did not answer within " + juce::String (timeoutMs / 1000.0, 1) + " s";
    return {};
}
} // namespace displayaccess
