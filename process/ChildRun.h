#pragma once

#include <juce_core/juce_core.h>

#include <poll.h>
#include <string>
#include <sys/types.h>
#include <vector>

/** A program run in a process of its own whose output is read while it runs, so that a child
    that prints a lot never blocks on a full pipe. Only what a batch needs is kept: the last
    line of standard output that opens a JSON object (whole, however long), and the last few
    kB of standard error.
    The child runs in the caller's process group with standard input from /dev/null, and gets
    SIGTERM when the caller dies, so it never outlives its batch. Not thread-safe. */
class ChildRun
{
public:
    ChildRun() = default;

    /** A child still running is killed and waited for: none is left behind. */
    ~ChildRun();

    /** Starts the program; arguments[0] is what the child sees as its name. Returns an empty
        string, or why it could not start. */
    juce::String start (const juce::String& program, const juce::StringArray& arguments);

    /** The pipes still open, for poll(2): the caller sleeps until one has something. */
    void addPollEntries (std::vector<pollfd>& entries) const;

    /** Reads whatever waits on the pipes, notes the end of the process when it has come, and
        kills a child that has not ended within a grace period of stop(). Never blocks.
        Returns true while the process runs. */
    bool update();

    /** Asks the child to end with the signal; update() sends SIGKILL if it has not ended
        within the grace period. */
    void stop (int number);

    bool isRunning() const noexcept { return pid > 0; }
    bool hasStarted() const noexcept { return started; }
    double secondsRunning() const noexcept;

    /** After the end: the exit status, or -1 when a signal ended the process. */
    int exitStatus() const noexcept { return status; }
    /** After the end: the signal that ended the process, or 0. */
    int endingSignal() const noexcept { return signalNumber; }

    /** After the end: true when the process ended but its status could not be collected
        (something else waited for it), so exitStatus() and endingSignal() say nothing. */
    bool wasStatusLost() const noexcept { return statusLost; }

    /** The last line of standard output that starts with "{", empty if none. */
    juce::String jsonLine() const;

    /** The last line the child wrote on standard error that holds text, empty if none. */
    juce::String lastErrorLine() const;

    /** How many lines the child wrote on standard error. */
    int errorLineCount() const noexcept { return errorLines; }

private:
    void readOutput();
    void readErrors();
    void takeOutput (const char* bytes, size_t size);
    void reap();
    void closePipes();
    void sendSignal (int number) const;
    void closeHandle();

    pid_t pid = -1;
    int handle = -1; // the process's pidfd while it runs, or -1
    bool started = false;
    int outputPipe = -1; // read ends, non-blocking; -1 once closed
    int errorPipe = -1;
    double startMs = 0.0;
    double stopMs = 0.0; // when stop() was first called, 0 before
    int status = -1;
    int signalNumber = 0;
    bool statusLost = false;

    std::string partialLine; // the current line of standard output, when it is kept
    bool lineStart = true;   // the next byte starts a line
    bool keepingLine = false;
    std::string json;
    std::string errorTail; // the last bytes of standard error
    int errorLines = 0;

    JUCE_DECLARE_NON_COPYABLE (ChildRun)
};
