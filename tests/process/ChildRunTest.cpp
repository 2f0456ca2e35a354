// A child takes its standard streams and nothing else of what its parent has open: a server's
// socket or a file opened without the close-on-exec flag stays the parent's.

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
