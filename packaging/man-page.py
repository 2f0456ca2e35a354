"""A program's manual page (section 1) made from its --help, read on standard input, so that
the page says what the program says of itself and nothing else: the help's first paragraph is
the description, its usage lines the synopsis, the rest as the help lays it out.

usage: man-page.py <name> <one line of what it does> <version> <date> < help.txt > name.1"""

import sys

name, summary, version, date = sys.argv[1:5]
lines = sys.stdin.read().rstrip("\n").split("\n")


def roff(text):
    # Backslashes escaped, and a line that starts with a dot or an apostrophe kept as text.
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


out = [f'.TH {name.upper().replace("-", "_")} 1 "{date}" "kiv-zurur {version}" "User Commands"',
       ".SH NAME", f"{roff(name)} \\- {roff(summary)}"]
# The usage line and the lines of other forms right under it.
usage = []
for k, line in enumerate(lines):
    if line.lstrip().lower().startswith("usage:"):
        usage = [line]
        for more in lines[k + 1:]:
            if not more.startswith(" ") or more.split()[:1] != [name]:
                break
            usage.append(more)
        break
if usage:
    out.append(".SH SYNOPSIS")
    for line in usage:
        text = line.split(":", 1)[1].strip() if line.lstrip().lower().startswith("usage:") else line.strip()
        out += [".nf", roff(text), ".fi"]
out += [".SH DESCRIPTION", ".nf"]
out += [roff(line) for line in lines if line not in usage]
out += [".fi", ".SH SEE ALSO",
        f"The guides in /usr/share/doc/kiv\\-zurur: kiv_render.md, kiv_log.md, targets.md, json.md and plugin.md."]
print("\n".join(out))
