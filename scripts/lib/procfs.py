"""The machine's processes as /proc shows them, for the test time limit and the load script.

Processes come and go while this reads them: one that has ended between the listing and the
read is left out, never an error.
"""

import collections
import os

Process = collections.namedtuple("Process", "name state parent session")


def read(path):
    """A /proc file's text, or None once its process has gone."""
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return None


def stat(path):
    """The Process in a stat file (/proc/PID/stat, or a thread's /proc/PID/task/TID/stat), or
    None once it has gone."""
    text = read(path)
    if text is None:
        return None
    # The name in parentheses may hold spaces and parentheses of its own: the fields after it
    # start after the last ")".
    fields = text[text.rfind(")") + 2 :].split()
    return Process(text[text.find("(") + 1 : text.rfind(")")], fields[0], int(fields[1]), int(fields[3]))


def processes():
    """Every process there is, by its id."""
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (found := stat(f"/proc/{entry}/stat")) is not None:
            table[int(entry)] = found
    return table


def with_descendants(pids, table):
    """The processes, and every process below them in the table."""
    found = set(pids)
    grew = True
    while grew:
        grew = False
        for pid, process in table.items():
            if process.parent in found and pid not in found:
                found.add(pid)
                grew = True
    return found
