#!/usr/bin/env python3
"""Runs one test under a time limit, the way CTest runs every test of ours.

    time-limit.py SECONDS NAME -- COMMAND [ARGS...]

KIV_TEST_DEADLINE, when set, is a moment on the system's monotonic clock (Python's
time.monotonic()) by which the whole test command must be done: a test then gets no more than
the time left before it, less a minute for its report.

The command runs in a session of its own, so that everything it starts can be found again. If
it is still running when the limit passes, this prints a line that starts with "TIMEOUT:", one
"waiting:" line per thread of each of its processes (its kernel wait channel and the innermost
frames of its stack), then every thread's whole stack, and ends them all (SIGTERM, then SIGKILL
after a grace period); it exits with status 124. When the command ends in time, whatever it
left running is ended the same way and named, and its own status is passed on.

Processes come and go while this looks at them: a process or thread that has ended between the
listing and the read is skipped, never an error.
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
from procfs import processes, read, stat, with_descendants  # noqa: E402

grace_seconds = 3  # between SIGTERM and SIGKILL
gdb_seconds = 30  # for one process's stacks; a process gdb cannot stop is shown by its wait channels only
stacks_seconds = 40  # for all of a test's stacks: past it, the rest are shown by their wait channels
report_seconds = 60  # kept before the test command's deadline for a timed-out test's report
frames_per_line = 6  # innermost frames in a thread's "waiting:" line


def processes_of(session):
    """Every process in the session, and every descendant of one of them, wherever it went
    (another session of its own included)."""
    table = processes()
    found = with_descendants({pid for pid, process in table.items() if process.session == session}, table)
    found.discard(os.getpid())
    return sorted(found)


def command_line(pid):
    text = read(f"/proc/{pid}/cmdline")
    return (text or "").replace("\0", " ").strip() or "(gone)"


def thread_waits(pid):
    """(thread id, name, state, wait channel) of each of the process's threads."""
    threads = []
    try:
        tids = sorted(int(t) for t in os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return threads
    for tid in tids:
        base = f"/proc/{pid}/task/{tid}"
        name = (read(f"{base}/comm") or "?").strip()
        thread = stat(f"{base}/stat")
        state = thread.state if thread else "?"
        # The kernel shows "0" for a running thread, and for any thread when it hides addresses.
        wchan = (read(f"{base}/wchan") or "").strip()
        if wchan in ("", "0"):
            wchan = "running" if state == "R" else "an unknown wait"
        threads.append((tid, name, state, wchan))
    return threads


def stacks(pid):
    """gdb's stacks of every thread, keyed by thread id (LWP), and its whole text."""
    try:
        result = subprocess.run(
            ["gdb", "-batch", "-nx", "-iex", "set auto-load off", "-p", str(pid), "-ex", "set print frame-arguments none", "-ex", "thread apply all bt 40"],
            capture_output=True, text=True, timeout=gdb_seconds, stdin=subprocess.DEVNULL)
        text = result.stdout
    except (OSError, subprocess.TimeoutExpired) as error:
        return {}, f"(no stacks: {error})"
    by_thread, current = {}, None
    for line in text.splitlines():
        if m := re.match(r"Thread \S+ \((?:Thread 0x[0-9a-f]+ \(LWP (\d+)\)|process (\d+))", line):
            current = int(m.group(1) or m.group(2))
            by_thread[current] = []
        elif current is not None and (m := re.match(r"#\d+\s+(?:0x[0-9a-f]+ in )?(\S+)", line)):
            by_thread[current].append(m.group(1))
    return by_thread, text


def end_all(pids):
    """SIGTERM to each, SIGKILL to any still there after the grace period."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    deadline = time.monotonic() + grace_seconds
    while time.monotonic() < deadline and any(alive(pid) for pid in pids):
        time.sleep(0.1)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def alive(pid):
    process = stat(f"/proc/{pid}/stat")
    return process is not None and process.state != "Z"


def report_timeout(name, limit, why, session):
    pids = processes_of(session)
    print(f"TIMEOUT: {name} ran past its time limit of {limit:.0f} s{why}; where its {len(pids)} processes were waiting:", flush=True)
    # The wait channels first, while gdb has not yet stopped anything; then the stacks.
    waits = {pid: thread_waits(pid) for pid in pids}
    texts = []
    stacks_until = time.monotonic() + stacks_seconds
    for pid in pids:
        by_thread, text = stacks(pid) if time.monotonic() < stacks_until else ({}, "(no stacks: no time left)")
        texts.append((pid, text))
        for tid, thread_name, state, wchan in waits[pid]:
            named = [frame for frame in by_thread.get(tid, []) if frame != "??"]
            frames = " <- ".join(named[:frames_per_line]) or "no stack"
            print(f"  waiting: {pid} {thread_name} (thread {tid}, {state}) in {wchan}: {frames}")
    for pid, text in texts:
        print(f"\n--- {pid}: {command_line(pid)}\n{text.strip()}")
    sys.stdout.flush()


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        sys.exit("usage: time-limit.py SECONDS NAME -- COMMAND [ARGS...]")
    limit, name, command = float(sys.argv[1]), sys.argv[2], sys.argv[4:]
    why = ""
    if deadline := os.environ.get("KIV_TEST_DEADLINE"):
        left = float(deadline) - time.monotonic() - report_seconds
        if left < limit:
            limit, why = max(left, 1.0), ", what was left of the test command's time"

    child = subprocess.Popen(command, start_new_session=True)
    session = child.pid

    # CTest's own limit, or a person's Ctrl-C: nothing of the test outlives this process.
    def forward(number, _frame):
        end_all(processes_of(session) or [child.pid])
        sys.exit(128 + number)

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)

    try:
        status = child.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        try:
            report_timeout(name, limit, why, session)
        except OSError:
            pass  # an output nobody reads any more: the processes are ended all the same
        finally:
            end_all(processes_of(session) or [child.pid])
            child.wait()
        sys.exit(124)

    if leftovers := [pid for pid in processes_of(session) if alive(pid)]:
        print(f"time-limit: {name} ended with {len(leftovers)} processes still running; ended them: "
              + "; ".join(f"{pid} {command_line(pid)}" for pid in leftovers), flush=True)
        end_all(leftovers)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
