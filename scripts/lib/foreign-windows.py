#!/usr/bin/env python3
"""Other programs' windows on the tests' displays, as a shared machine has them.

    foreign-windows.py ROOT_PID

Until it is ended: finds every X server that ROOT_PID's process tree runs (the tests' private
Xvfb sessions) and, a few times a second, opens on each a window of a small X program (xlogo,
xclock, xeyes, xmessage), one that asks for no position of its own, as a person's program that
was told DISPLAY=:N would, and closes it again a second or two later. It holds no key of the
session: a server that admits only its own clients refuses them, as it should; one that admits
anybody gets the windows. Prints a line per display with how many windows were opened there
and how many were refused, when it ends.
"""

import os
import random
import re
import signal
import subprocess
import sys
import time

from procfs import processes, read, with_descendants

programs = [["xlogo"], ["xclock"], ["xeyes"], ["xmessage", "-timeout", "3", "a message from another program"]]
period_seconds = 0.2  # between two looks for servers
lifetime_seconds = (1.0, 2.5)  # how long a window stays
per_display = 2  # windows open at once on one display


def displays_of(pid):
    """The display numbers a server process listens on, from its sockets' names."""
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if m := re.fullmatch(r"socket:\[(\d+)\]", target):
                inodes.add(m.group(1))
    except OSError:
        return set()
    found = set()
    for line in (read("/proc/net/unix") or "").splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 8 and fields[6] in inodes and (m := re.search(r"/tmp/\.X11-unix/X(\d+)$", fields[7])):
            found.add(int(m.group(1)))
    return found


def main():
    root = int(sys.argv[1])
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    open_windows = {}  # display -> [(process, end time)]
    opened, refused = {}, {}
    # Without a key of any session, and with no other configuration of the user's.
    environment = dict(os.environ, XAUTHORITY="/nonexistent", HOME="/nonexistent")
    while not stop:
        table = processes()
        servers = {d for pid in with_descendants({root}, table) if pid in table and table[pid].name == "Xvfb" for d in displays_of(pid)}
        now = time.monotonic()
        for display, windows in list(open_windows.items()):
            still = []
            for process, until in windows:
                if process.poll() is not None:
                    # Ended by itself before its time: a program that could not open its display
                    # ends at once with status 1.
                    if process.returncode != 0:
                        refused[display] = refused.get(display, 0) + 1
                elif now >= until:
                    process.kill()
                    process.wait()
                else:
                    still.append((process, until))
            open_windows[display] = still
        for display in servers:
            windows = open_windows.setdefault(display, [])
            if len(windows) < per_display:
                process = subprocess.Popen(random.choice(programs), env=dict(environment, DISPLAY=f":{display}"),
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                windows.append((process, now + random.uniform(*lifetime_seconds)))
                opened[display] = opened.get(display, 0) + 1
        time.sleep(period_seconds)
    for windows in open_windows.values():
        for process, _ in windows:
            process.kill()
            process.wait()
    for display in sorted(opened):
        print(f"foreign windows on :{display}: {opened[display]} started, {refused.get(display, 0)} refused by the server")


if __name__ == "__main__":
    main()
