// A child takes its standard streams and nothing else of what its parent has open: a server's
// socket or a file opened without the close-on-exec flag stays the parent's.
// Nor does it take the service's systemd notify socket and watchdog from the environment.

#include "process/ChildRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

TEST (ChildRun, TheChildInheritsNoOtherOpenFile)
{
    int inherited[2];
    ASSERT_EQ (::pipe (inherited), 0); // no close-on-exec flag, as a library's socket may have none
    const auto probe = "test -e /proc/self/fd/" + juce::String (inherited[1]) + " && echo open >&2 || echo closed >&2";
    ChildRun run;
    ASSERT_EQ (run.start ("/bin/sh", { "sh", "-c", probe }), "");
    while (run.update())
        ::usleep (10000);
    EXPECT_EQ (run.lastErrorLine(), "closed");
    ::close (inherited[0]);
    ::close (inherited[1]);
}

TEST (ChildRun, TheChildIsNotTakenForTheService)
{
    // Under systemd the service's notify socket and watchdog are the parent's alone.
    ::setenv ("NOTIFY_SOCKET", "/run/systemd/notify", 1);
    ::setenv ("WATCHDOG_USEC", "30000000", 1);
    ::setenv ("KIV_KEPT", "kept", 1);
    ChildRun run;
    ASSERT_EQ (run.start ("/bin/sh", { "sh", "-c", "echo \"${NOTIFY_SOCKET:-none} ${WATCHDOG_USEC:-none} ${KIV_KEPT:-none}\" >&2" }), "");
    while (run.update())
        ::usleep (10000);
    ::unsetenv ("NOTIFY_SOCKET");
    ::unsetenv ("WATCHDOG_USEC");
    ::unsetenv ("KIV_KEPT");
    EXPECT_EQ (run.lastErrorLine(), "none none kept");
}
