#include "LiveServer.h"

#include "LivePage.h"
#include "MetricsText.h"
#include "feeds/FeedTime.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <regex>
#include <thread>
#include <unistd.h>

namespace
{
constexpr const char* threadName = "kiv-http"; // the server's threads, as ps and /proc name them

/** Makes the calling thread one of the server's: named, and with SIGPIPE blocked. The library
    sends without MSG_NOSIGNAL, and the logger keeps SIGPIPE at its default (a closed standard
    error ends it): a client that hangs up while its answer is sent would otherwise end the log.
    Blocked, the signal stays pending on this thread alone and the send fails with EPIPE. */
void becomeServerThread()
{
    sigset_t brokenPipe;
    sigemptyset (&brokenPipe);
    sigaddset (&brokenPipe, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &brokenPipe, nullptr);
    pthread_setname_np (pthread_self(), threadName);
}

/** The server's workers: a few threads and a short queue. When the queue is full the server's
    accept loop waits, so further connections wait in (and then are refused by) the kernel's
    small backlog instead of piling up in memory. */
class BoundedPool : public httplib::TaskQueue
{
public:
    BoundedPool()
    {
        for (size_t n = 0; n < workerCount; ++n)
            workers.emplace_back ([this] { work(); });
    }

    void enqueue (std::function<void()> task) override
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [this] { return waiting.size() < queueLength || stopping; });
        if (stopping)
        {
            // The server stops: the connection is answered here, so its socket is closed.
            guard.unlock();
            task();
            return;
        }
        waiting.push_back (std::move (task));
        changed.notify_all();
    }

    void shutdown() override
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }
        changed.notify_all();
        for (auto& worker : workers)
            worker.join();
    }

private:
    static constexpr size_t workerCount = 8;  // connections served at once
    static constexpr size_t queueLength = 16; // accepted and waiting for a worker

    void work()
    {
        becomeServerThread();
        for (;;)
        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [this] { return stopping || ! waiting.empty(); });
            if (waiting.empty())
                return;
            auto task = std::move (waiting.front());
            waiting.pop_front();
            changed.notify_all();
            guard.unlock();
            task();
        }
    }

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> waiting; // guarded by lock, as is stopping
    bool stopping = false;
    std::vector<std::thread> workers;
};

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
    const int file = ::openat (dayFolder, "report.html", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close (dayFolder);
    if (file < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (ssize_t got; (got = ::read (file, buffer, sizeof (buffer))) > 0 && bytes.size() < maxBytes;)
        bytes.append (buffer, static_cast<size_t> (got));
    ::close (file);
    return bytes;
}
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

    const juce::File logFolder;
    const juce::String feedName;
    httplib::Server server;
    std::thread thread;
    int boundPort = 0;
    std::atomic<bool> listenEnded { false };
    mutable std::mutex lock;                // held only to swap or copy the pointer below
    std::shared_ptr<const FeedNow> current; // the feed now; null before the first second
};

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
    auto& server = impl->server;
    server.new_task_queue = [] { return new BoundedPool(); };
    // Requests are GETs of a line and a few headers: nothing needs a body, and a client that
    // stalls is let go.
    constexpr size_t maxBody = 1024;
    constexpr int timeoutSeconds = 5;
    constexpr size_t requestsPerConnection = 20; // then a kept-alive connection gives its worker up
    server.set_payload_max_length (maxBody);
    server.set_read_timeout (timeoutSeconds, 0);
    server.set_write_timeout (timeoutSeconds, 0);
    server.set_keep_alive_timeout (timeoutSeconds);
    server.set_keep_alive_max_count (requestsPerConnection);

    auto* state = impl.get();
    const auto headers = [] (httplib::Response& response, const char* policy) {
        response.set_header ("Content-Security-Policy", policy);
        response.set_header ("X-Content-Type-Options", "nosniff");
        response.set_header ("Cache-Control", "no-store");
        response.set_header ("Referrer-Policy", "no-referrer");
    };
    server.Get ("/", [state, headers] (const httplib::Request&, httplib::Response& response) {
        headers (response, livepage::contentPolicy);
        response.set_content (livepage::html (state->feedName), "text/html; charset=utf-8");
    });
    server.Get ("/live.js", [headers] (const httplib::Request&, httplib::Response& response) {
        headers (response, livepage::contentPolicy);
        response.set_content (livepage::script(), "text/javascript; charset=utf-8");
    });
    server.Get ("/now.json", [state, headers] (const httplib::Request&, httplib::Response& response) {
        headers (response, livepage::contentPolicy);
        const auto now = state->now();
        if (now == nullptr)
        {
            response.status = 503;
            response.set_content ("{\"error\":\"nothing logged yet\"}", "application/json");
            return;
        }
        response.set_content (livepage::nowJson (*now), "application/json");
    });
    server.Get ("/metrics", [state, headers] (const httplib::Request&, httplib::Response& response) {
        headers (response, livepage::contentPolicy);
        const auto now = state->now();
        FeedNow empty;
        empty.feedName = state->feedName;
        response.set_content (metricstext::render (now != nullptr ? *now : empty), "text/plain; version=0.0.4; charset=utf-8");
    });
    server.Get (R"(/days/([0-9]{4}-[0-9]{2}-[0-9]{2})/report\.html)", [state, headers] (const httplib::Request& request, httplib::Response& response) {
        const std::string day = request.matches[1];
        // A real date only: the name is a folder's, found under the log's folder and no other.
        const auto page = feedtime::dayMoment (juce::String (day)).has_value() ? dayReport (state->logFolder, day) : std::nullopt;
        if (! page.has_value())
        {
            response.status = 404;
            return;
        }
        headers (response, "default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        response.set_content (*page, "text/html; charset=utf-8");
    });
}

LiveServer::~LiveServer()
{
    impl->server.stop();
    if (impl->thread.joinable())
        impl->thread.join();
}

juce::String LiveServer::start (const Address& address)
{
    auto& server = impl->server;
    if (address.port == 0)
        impl->boundPort = server.bind_to_any_port (address.host);
    else
        impl->boundPort = server.bind_to_port (address.host, address.port) ? address.port : -1;
    if (impl->boundPort <= 0)
        return "cannot listen on " + juce::String (address.host) + ":" + juce::String (address.port) + ": " + juce::String (std::strerror (errno));
    auto* state = impl.get();
    impl->thread = std::thread ([state] {
        becomeServerThread();
        state->server.listen_after_bind();
        state->listenEnded = true;
    });
    // Until the server runs, stopping it would not end its loop: wait for one or the other.
    while (! server.is_running() && ! impl->listenEnded)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    if (! server.is_running())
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
