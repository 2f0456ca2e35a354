#include "ChildRun.h"

#include "ErrnoText.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <string_view>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace
{
constexpr size_t errorTailBytes = 4096;         // enough for the reason a run gives in its last lines
constexpr double killGraceMs = 10000.0;         // time to remove temporary files after a stop()
constexpr int childSetupFailed = 127;           // what a shell reports for a command it cannot run
constexpr unsigned closeRangeCloexec = 1u << 2; // CLOSE_RANGE_CLOEXEC (Linux 5.11)
constexpr int fallbackFdLimit = 4096;           // where an older kernel has no close_range

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** Puts fd on target for the program the child becomes; an fd already there loses its
    close-on-exec flag instead, as dup2 onto itself would leave it set. */
bool moveTo (int fd, int target)
{
    if (fd == target)
        return fcntl (fd, F_SETFD, 0) == 0;
    return dup2 (fd, target) == target;
}

/** The child's side of fork(), up to exec: only calls that are safe in the copy of a process
    whose other threads vanished in the fork, so nothing that allocates or locks. */
[[noreturn]] void becomeChild (const char* program, char* const* argv, char* const* envp, pid_t parent, int input, int output, int errors, const std::string& failure)
{
    // A child that outlived its batch would go on writing into the output folder. The check
    // after it catches a parent that died before the request took hold.
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit (childSetupFailed);

    sigset_t none;
    sigemptyset (&none);
    sigprocmask (SIG_SETMASK, &none, nullptr);
    if (moveTo (input, STDIN_FILENO) && moveTo (output, STDOUT_FILENO) && moveTo (errors, STDERR_FILENO))
    {
        // Nothing else the parent has open goes with the program: not a server's sockets (a
        // client would wait on a connection the child holds), nor files another thread opened
        // without the close-on-exec flag.
        if (syscall (SYS_close_range, 3u, ~0u, closeRangeCloexec) != 0)
            for (int fd = 3; fd < fallbackFdLimit; ++fd)
                fcntl (fd, F_SETFD, FD_CLOEXEC);
        execve (program, argv, envp);
    }
    [[maybe_unused]] const auto written = write (STDERR_FILENO, failure.data(), failure.size());
    _exit (childSetupFailed);
}

juce::String systemError (const juce::String& what) { return what + ": " + errnoText(); }
} // namespace

ChildRun::~ChildRun()
{
    if (pid > 0)
    {
        sendSignal (SIGKILL);
        waitpid (pid, nullptr, 0);
    }
    closePipes();
    closeHandle();
}

void ChildRun::sendSignal (int number) const
{
    // Through the process's own handle where the kernel gives one: a process id alone could by
    // now name another process, if something else collected the child's end.
    if (handle >= 0)
        syscall (SYS_pidfd_send_signal, handle, number, nullptr, 0);
    else
        kill (pid, number);
}

void ChildRun::closeHandle()
{
    if (handle >= 0)
        close (std::exchange (handle, -1));
}

juce::String ChildRun::start (const juce::String& program, const juce::StringArray& arguments)
{
    jassert (! started);

    // Everything the child needs is made before fork, as it must not allocate after it.
    const auto programPath = program.toStdString();
    const auto failure = "kiv_render: cannot run " + programPath + "\n";
    std::vector<std::string> argumentText;
    for (const auto& argument : arguments)
        argumentText.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& text : argumentText)
        argv.push_back (text.data());
    argv.push_back (nullptr);

    // The environment, less what systemd gives the service itself: a child that found the
    // notify socket or the watchdog's period could speak for the service, or be taken for it.
    std::vector<char*> envp;
    for (auto** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string_view text (*variable);
        const auto isOf = [&] (std::string_view name) { return text.substr (0, name.size()) == name && text.size() > name.size() && text[name.size()] == '='; };
        if (! isOf ("NOTIFY_SOCKET") && ! isOf ("WATCHDOG_USEC") && ! isOf ("WATCHDOG_PID") && ! isOf ("LISTEN_FDS") && ! isOf ("LISTEN_PID") && ! isOf ("LISTEN_FDNAMES"))
            envp.push_back (*variable);
    }
    envp.push_back (nullptr);

    int output[2] = { -1, -1 }, errors[2] = { -1, -1 };
    // Close-on-exec, so that no child holds another's pipe open and hides its end.
    if (pipe2 (output, O_CLOEXEC) != 0)
        return systemError ("cannot make a pipe");
    if (pipe2 (errors, O_CLOEXEC) != 0)
    {
        const auto problem = systemError ("cannot make a pipe");
        close (output[0]), close (output[1]);
        return problem;
    }
    const int input = open ("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t child = input < 0 ? -1 : fork();
    if (child == 0)
        becomeChild (programPath.c_str(), argv.data(), envp.data(), parent, input, output[1], errors[1], failure);

    const auto problem = child < 0 ? systemError ("cannot start " + program) : juce::String();
    if (input >= 0)
        close (input);
    close (output[1]), close (errors[1]);
    if (child < 0)
    {
        close (output[0]), close (errors[0]);
        return problem;
    }
    pid = child;
    // Called by number: this C library declares the wrappers without C linkage for C++.
    handle = static_cast<int> (syscall (SYS_pidfd_open, child, 0)); // -1 on a kernel without process handles: kill() then
    started = true;
    startMs = nowMs();
    outputPipe = output[0];
    errorPipe = errors[0];
    fcntl (outputPipe, F_SETFL, fcntl (outputPipe, F_GETFL) | O_NONBLOCK);
    fcntl (errorPipe, F_SETFL, fcntl (errorPipe, F_GETFL) | O_NONBLOCK);
    return {};
}

void ChildRun::addPollEntries (std::vector<pollfd>& entries) const
{
    // The handle becomes readable when the process ends.
    for (const int fd : { outputPipe, errorPipe, handle })
        if (fd >= 0)
            entries.push_back ({ fd, POLLIN, 0 });
}

bool ChildRun::update()
{
    if (pid <= 0)
        return false;
    readOutput();
    readErrors();
    reap();
    if (pid > 0 && stopMs > 0.0 && nowMs() - stopMs > killGraceMs)
        sendSignal (SIGKILL);
    return pid > 0;
}

void ChildRun::stop (int number)
{
    if (pid <= 0)
        return;
    sendSignal (number);
    if (stopMs == 0.0)
        stopMs = nowMs();
}

double ChildRun::secondsRunning() const noexcept
{
    return started ? (nowMs() - startMs) / 1000.0 : 0.0;
}

juce::String ChildRun::jsonLine() const
{
    return juce::String::fromUTF8 (json.data(), static_cast<int> (json.size()));
}

juce::String ChildRun::lastErrorLine() const
{
    const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (errorTail.data(), static_cast<int> (errorTail.size())));
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].trim().isNotEmpty())
            return lines[i].trim();
    return {};
}

void ChildRun::readOutput()
{
    char buffer[4096];
    while (outputPipe >= 0)
    {
        const auto got = read (outputPipe, buffer, sizeof (buffer));
        if (got > 0)
            takeOutput (buffer, static_cast<size_t> (got));
        else if (got < 0 && errno == EINTR)
            continue;
        else if (got < 0 && errno == EAGAIN)
            return;
        else
            close (std::exchange (outputPipe, -1)); // the end, or a pipe that cannot be read
    }
}

void ChildRun::readErrors()
{
    char buffer[4096];
    while (errorPipe >= 0)
    {
        const auto got = read (errorPipe, buffer, sizeof (buffer));
        if (got > 0)
        {
            errorTail.append (buffer, static_cast<size_t> (got));
            errorLines += static_cast<int> (std::count (buffer, buffer + got, '\n'));
            if (errorTail.size() > errorTailBytes)
                errorTail.erase (0, errorTail.size() - errorTailBytes);
        }
        else if (got < 0 && errno == EINTR)
            continue;
        else if (got < 0 && errno == EAGAIN)
            return;
        else
            close (std::exchange (errorPipe, -1));
    }
}

void ChildRun::takeOutput (const char* bytes, size_t size)
{
    // Only lines that open a JSON object are kept, each whole however long: a run that lists
    // its events in full writes megabytes on one line, and its verdict is in that line.
    for (size_t i = 0; i < size; ++i)
    {
        if (bytes[i] != '\n')
        {
            if (lineStart)
                keepingLine = bytes[i] == '{';
            lineStart = false;
            if (keepingLine)
                partialLine.push_back (bytes[i]);
            continue;
        }
        // Only a whole line counts: one cut off by the end of the process is no figures.
        if (keepingLine)
            json.swap (partialLine);
        partialLine.clear();
        keepingLine = false;
        lineStart = true;
    }
}

void ChildRun::reap()
{
    int wait = 0;
    const auto reaped = waitpid (pid, &wait, WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno == EINTR))
        return;
    if (reaped == pid)
    {
        status = WIFEXITED (wait) ? WEXITSTATUS (wait) : -1;
        signalNumber = WIFSIGNALED (wait) ? WTERMSIG (wait) : 0;
    }
    else
    {
        // ECHILD: the child is gone and something else collected its end (the kernel does
        // when SIGCHLD is ignored). It has ended; how, no one can say any more.
        statusLost = true;
    }
    pid = -1;
    closeHandle();
    // What the child wrote before it ended waits in the pipes; a process it left behind could
    // keep them open, so read what is there rather than wait for their end.
    readOutput();
    readErrors();
    closePipes();
}

void ChildRun::closePipes()
{
    for (int* fd : { &outputPipe, &errorPipe })
        if (*fd >= 0)
            close (std::exchange (*fd, -1));
}
