#include "LiveServer.h"

#include "LivePage.h"
#include "MetricsText.h"
#include "feeds/FeedTime.h"
#include "process/ErrnoText.h"

#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <pthread.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// What a client may take of the endpoint. Every answer is a GET's of a line and a few headers:
// a request that holds more, or takes longer, is not one of ours.
constexpr unsigned connectionsAtOnce = 64;      // from every client together
constexpr unsigned connectionsPerClient = 8;    // from one address
constexpr size_t memoryPerConnection = 16384;   // the request's line and headers must fit, with the answer's
constexpr unsigned idleSeconds = 5;             // a connection that sends nothing for this long is closed
constexpr auto requestDeadline = std::chrono::seconds (10); // from its first byte to its answer
constexpr int headersAllowed = 64;
constexpr int listenBacklog = 64;

/** The day's report by its name, opened under the log's folder without following a link at
    either step; none when there is no such file. At most 64 MiB. */
std::optional<std::string> dayReport (const juce::File& logFolder, const std::string& day)
{
    constexpr size_t maxBytes = 64 * 1024 * 1024;
    const int folder = ::open (logFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return std::nullopt;
    const int dayFolder = ::openat (folder, day.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close (folder);
    if (dayFolder < 0)
        return std::nullopt;
    const int file = ::openat (dayFolder, "report.html", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close (dayFolder);
    if (file < 0)
        return std::nullopt;
    // A file, not a pipe or a device planted under its name, whose read could hang the server.
    struct stat status
    {
    };
    if (::fstat (file, &status) != 0 || ! S_ISREG (status.st_mode))
    {
        ::close (file);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (ssize_t got; (got = ::read (file, buffer, sizeof (buffer))) > 0 && bytes.size() < maxBytes;)
        bytes.append (buffer, static_cast<size_t> (got));
    ::close (file);
    return bytes;
}

struct Connection
{
    int socket = -1;
    std::chrono::steady_clock::time_point since; // the request under way began (or the last ended)
};
} // namespace

struct LiveServer::Impl
{
    Impl (const juce::File& folder, const juce::String& name)
        : logFolder (folder)
        , feedName (name)
    {
    }

    std::shared_ptr<const FeedNow> now() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return current;
    }

    /** Shuts the socket of every connection whose request has outlived its deadline: the server's
        thread then sees it end and closes it. Holding `connectionsLock` keeps a socket from being
        closed (and its number reused) meanwhile. */
    void enforceDeadlines()
    {
        std::unique_lock<std::mutex> guard (connectionsLock);
        while (! stopping)
        {
            const auto now = std::chrono::steady_clock::now();
            for (auto& [connection, state] : connections)
                if (state.socket >= 0 && now - state.since > requestDeadline)
                {
                    ::shutdown (state.socket, SHUT_RDWR);
                    state.socket = -1;
                }
            constexpr auto checkEvery = std::chrono::milliseconds (250);
            deadlineWake.wait_for (guard, checkEvery);
        }
    }

    const juce::File logFolder;
    const juce::String feedName;
    MHD_Daemon* daemon = nullptr;
    int listening = -1;
    int boundPort = 0;
    mutable std::mutex lock;                // held only to swap or copy the pointer below
    std::shared_ptr<const FeedNow> current; // the feed now; null before the first second

    std::mutex connectionsLock; // guards the three below; taken by the server's thread and the deadlines'
    std::map<const MHD_Connection*, Connection> connections;
    bool stopping = false;
    std::condition_variable deadlineWake;
    std::thread deadlines;
};

namespace
{
/** An answer: its status, its body and type, and the headers every answer of ours carries. */
MHD_Result respond (MHD_Connection* connection, unsigned status, const std::string& body, const char* type, const char* policy = livepage::contentPolicy)
{
    auto* response = MHD_create_response_from_buffer (body.size(), const_cast<char*> (body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header (response, "Content-Type", type);
    MHD_add_response_header (response, "Content-Security-Policy", policy);
    MHD_add_response_header (response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header (response, "Cache-Control", "no-store");
    MHD_add_response_header (response, "Referrer-Policy", "no-referrer");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header (response, "Allow", "GET, HEAD");
    const auto queued = MHD_queue_response (connection, status, response);
    MHD_destroy_response (response);
    return queued;
}

MHD_Result refuse (MHD_Connection* connection, unsigned status, const char* why)
{
    return respond (connection, status, std::string (why) + "\n", "text/plain; charset=utf-8");
}

MHD_Result answer (void* self, MHD_Connection* connection, const char* url, const char* method, const char*, const char*, size_t*, void**)
{
    auto& state = *static_cast<LiveServer::Impl*> (self);
    // Read-only: GET and HEAD, without a body (one is refused before it is read), in a few
    // headers. A Range is not served: every answer is whole, and small.
    const std::string verb (method);
    if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD)
        return refuse (connection, MHD_HTTP_METHOD_NOT_ALLOWED, "read-only: GET and HEAD");
    const auto* length = MHD_lookup_connection_value (connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (MHD_lookup_connection_value (connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr
        || (length != nullptr && std::string (length) != "0"))
        return refuse (connection, MHD_HTTP_CONTENT_TOO_LARGE, "a request here has no body");
    if (MHD_get_connection_values (connection, MHD_HEADER_KIND, nullptr, nullptr) > headersAllowed)
        return refuse (connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "too many headers");

    const std::string path (url);
    if (path == "/")
        return respond (connection, MHD_HTTP_OK, livepage::html (state.feedName), "text/html; charset=utf-8");
    if (path == "/live.js")
        return respond (connection, MHD_HTTP_OK, livepage::script(), "text/javascript; charset=utf-8");
    if (path == "/now.json")
    {
        const auto now = state.now();
        if (now == nullptr)
            return respond (connection, MHD_HTTP_SERVICE_UNAVAILABLE, "{\"error\":\"nothing logged yet\"}", "application/json");
        return respond (connection, MHD_HTTP_OK, livepage::nowJson (*now), "application/json");
    }
    if (path == "/metrics")
    {
        const auto now = state.now();
        FeedNow empty;
        empty.feedName = state.feedName;
        return respond (connection, MHD_HTTP_OK, metricstext::render (now != nullptr ? *now : empty), "text/plain; version=0.0.4; charset=utf-8");
    }
    static const std::regex reportPath (R"(/days/([0-9]{4}-[0-9]{2}-[0-9]{2})/report\.html)");
    if (std::smatch m; std::regex_match (path, m, reportPath))
    {
        const std::string day = m[1];
        // A real date only: the name is a folder's, found under the log's folder and no other.
        if (const auto page = feedtime::dayMoment (juce::String (day)).has_value() ? dayReport (state.logFolder, day) : std::nullopt)
            return respond (connection, MHD_HTTP_OK, *page, "text/html; charset=utf-8",
                            "default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    }
    return refuse (connection, MHD_HTTP_NOT_FOUND, "not found");
}

/** A connection begins or ends: its socket and the time its first request began are kept for
    the deadlines. */
void connectionChanged (void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode change)
{
    auto& state = *static_cast<LiveServer::Impl*> (self);
    const std::lock_guard<std::mutex> guard (state.connectionsLock);
    if (change == MHD_CONNECTION_NOTIFY_STARTED)
    {
        const auto* info = MHD_get_connection_info (connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        state.connections[connection] = { info != nullptr ? info->connect_fd : -1, std::chrono::steady_clock::now() };
    }
    else
        state.connections.erase (connection);
}

/** A request was answered (or given up): the next on the connection has its own deadline. */
void requestEnded (void* self, MHD_Connection* connection, void**, MHD_RequestTerminationCode)
{
    auto& state = *static_cast<LiveServer::Impl*> (self);
    const std::lock_guard<std::mutex> guard (state.connectionsLock);
    if (const auto found = state.connections.find (connection); found != state.connections.end())
        found->second.since = std::chrono::steady_clock::now();
}

/** A socket that listens where asked, or why not. */
int listenOn (const LiveServer::Address& address, juce::String& problem, int& port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const auto service = std::to_string (address.port);
    if (const auto failed = ::getaddrinfo (address.host.c_str(), service.c_str(), &hints, &found); failed != 0)
    {
        problem = ::gai_strerror (failed);
        return -1;
    }
    int listening = -1;
    for (auto* a = found; a != nullptr && listening < 0; a = a->ai_next)
    {
        listening = ::socket (a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (listening < 0)
            continue;
        const int on = 1;
        ::setsockopt (listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
        if (a->ai_family == AF_INET6)
            ::setsockopt (listening, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof (on));
        if (::bind (listening, a->ai_addr, a->ai_addrlen) != 0 || ::listen (listening, listenBacklog) != 0)
        {
            problem = errnoText();
            ::close (listening);
            listening = -1;
        }
    }
    ::freeaddrinfo (found);
    if (listening >= 0)
    {
        sockaddr_storage bound {};
        socklen_t size = sizeof (bound);
        ::getsockname (listening, reinterpret_cast<sockaddr*> (&bound), &size);
        port = ntohs (bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*> (&bound)->sin6_port : reinterpret_cast<sockaddr_in*> (&bound)->sin_port);
    }
    return listening;
}
} // namespace

std::optional<LiveServer::Address> LiveServer::parseAddress (const std::string& text)
{
    static const std::regex portOnly ("([0-9]{1,5})"), hostAndPort (R"(([A-Za-z0-9.\-]+|\[[0-9A-Fa-f:.]+\]):([0-9]{1,5}))");
    std::smatch m;
    Address address;
    std::string port;
    if (std::regex_match (text, m, portOnly))
    {
        address.host = "127.0.0.1";
        port = m[1];
    }
    else if (std::regex_match (text, m, hostAndPort))
    {
        address.host = m[1];
        if (address.host.front() == '[')
            address.host = address.host.substr (1, address.host.size() - 2);
        port = m[2];
    }
    else
        return std::nullopt;
    address.port = std::stoi (port);
    if (address.port > 65535)
        return std::nullopt;
    return address;
}

LiveServer::LiveServer (const juce::File& logFolder, const juce::String& feedName)
    : impl (std::make_unique<Impl> (logFolder, feedName))
{
}

LiveServer::~LiveServer()
{
    {
        const std::lock_guard<std::mutex> guard (impl->connectionsLock);
        impl->stopping = true;
    }
    impl->deadlineWake.notify_all();
    if (impl->deadlines.joinable())
        impl->deadlines.join();
    // Closes every connection at once, whatever its client holds, and the listening socket
    // the daemon was given; one that never started leaves that socket here.
    if (impl->daemon != nullptr)
        MHD_stop_daemon (impl->daemon);
    else if (impl->listening >= 0)
        ::close (impl->listening);
}

juce::String LiveServer::start (const Address& address)
{
    juce::String problem;
    impl->listening = listenOn (address, problem, impl->boundPort);
    if (impl->listening < 0)
        return "cannot listen on " + juce::String (address.host) + ":" + juce::String (address.port) + ": " + problem;
    // The server's thread is started with SIGPIPE blocked, so that no send to a client that hung
    // up can end the logger (the library sends with MSG_NOSIGNAL too).
    sigset_t brokenPipe, before;
    sigemptyset (&brokenPipe);
    sigaddset (&brokenPipe, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &brokenPipe, &before);
    impl->daemon = MHD_start_daemon (MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC, 0, nullptr, nullptr, answer, impl.get(),
                                     MHD_OPTION_LISTEN_SOCKET, impl->listening, MHD_OPTION_CONNECTION_LIMIT, connectionsAtOnce,
                                     MHD_OPTION_PER_IP_CONNECTION_LIMIT, connectionsPerClient, MHD_OPTION_CONNECTION_MEMORY_LIMIT, memoryPerConnection,
                                     MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds, MHD_OPTION_NOTIFY_CONNECTION, connectionChanged, impl.get(),
                                     MHD_OPTION_NOTIFY_COMPLETED, requestEnded, impl.get(), MHD_OPTION_END);
    if (impl->daemon != nullptr)
        impl->deadlines = std::thread ([state = impl.get()] {
            pthread_setname_np (pthread_self(), "kiv-http");
            state->enforceDeadlines();
        });
    pthread_sigmask (SIG_SETMASK, &before, nullptr);
    if (impl->daemon == nullptr)
        return "cannot serve on " + juce::String (address.host) + ":" + juce::String (impl->boundPort);
    return {};
}

void LiveServer::publish (FeedNow now)
{
    auto copy = std::make_shared<const FeedNow> (std::move (now));
    const std::lock_guard<std::mutex> guard (impl->lock);
    impl->current.swap (copy);
}

int LiveServer::port() const noexcept
{
    return impl->boundPort;
}
