"""The report pages as a browser shows them: Debian's Chromium, headless, driven over its
DevTools protocol. Checks the verdicts, figures and events in each page's DOM against the
run's JSON, that hostile file names show as text, that no page makes a request beyond its
own file and the pictures inside it (and, as a control, that a page which does is caught),
that the links of the index lead to the reports, and that a report prints on A4 pages. It
leaves a screenshot of a report and its PDF beside the pages.

usage: report-pages.py <batch folder> <batch JSON lines> <chromium>"""

import base64
import json
import os
import re
import sys
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from devtools import Browser, dialogs, requests_beyond  # noqa: E402

folder, json_lines, chromium = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def url_of(path):
    return "file://" + urllib.request.pathname2url(os.path.abspath(path))


runs = {}
for line in open(json_lines):
    figures = json.loads(line)
    runs[os.path.basename(figures["file"])] = figures
hostile = "<img src=x onerror=alert(1)>.wav"

browser = Browser(chromium)
try:
    # The control: a page that fetches something is caught, so the checks below mean something.
    control = os.path.join(folder, "control.html")
    with open(control, "w") as f:
        f.write('<!DOCTYPE html><title>control</title><img src="http://127.0.0.1:9/pixel.png">')
    caught = requests_beyond(browser.open(url_of(control)), url_of(control))
    check(any(u.startswith("http://127.0.0.1:9/") for u in caught), f"the control page's request was not seen: {caught}")
    os.remove(control)

    # The index: a row per file with its verdict, the hostile name as text, links that work.
    index_url = url_of(os.path.join(folder, "index.html"))
    events = browser.open(index_url)
    check(requests_beyond(events, index_url) == [], f"index.html made requests: {requests_beyond(events, index_url)}")
    check(dialogs(events) == [], "index.html opened a dialog")
    rows = browser.value("""[...document.querySelectorAll('#files tbody tr')].map(r => ({
        verdict: r.dataset.verdict, file: r.cells[1].textContent, href: r.querySelector('a') ? r.querySelector('a').href : '',
        decided: r.cells[2].textContent}))""")
    check(len(rows) == len(runs), f"index.html has {len(rows)} rows for {len(runs)} files")
    check(browser.value("document.images.length") == 0, "index.html holds a picture: a file name became markup")
    for row in rows:
        name = os.path.basename(row["file"])
        figures = runs.get(name)
        check(figures is not None, f"index.html names a file that was not run: {row['file']!r}")
        if figures is None:
            continue
        expected = "pass" if figures["target"]["passes"] else "fail"
        check(row["verdict"] == expected, f"{name}: index verdict {row['verdict']}, the run's {expected}")
        check(row["file"] == figures["file"], f"index.html shows {row['file']!r} for {figures['file']!r}")

        # Each link leads to that file's own report.
        events = browser.open(row["href"])
        check(requests_beyond(events, row["href"]) == [], f"{name}'s report made requests: {requests_beyond(events, row['href'])}")
        check(dialogs(events) == [], f"{name}'s report opened a dialog")
        page = browser.value("""({name: document.querySelector('#name').textContent,
            verdict: document.querySelector('#verdict .word').textContent,
            why: document.querySelector('#verdict .why').textContent,
            images: [...document.images].map(i => ({src: i.src.slice(0, 22), width: i.naturalWidth})),
            figures: Object.fromEntries([...document.querySelectorAll('#figures tr[data-key]')].map(r => [r.dataset.key,
                [r.querySelector('.value').textContent, r.querySelector('.at').textContent]])),
            events: [...document.querySelectorAll('#events tbody tr')].map(r => [r.dataset.kind, r.cells[1].textContent,
                r.cells[2].textContent, r.cells[5].textContent])})""")
        check(page["name"] == figures["file"], f"{name}: the report names {page['name']!r}")
        check(page["verdict"] == expected.upper(), f"{name}: the report's verdict {page['verdict']}, the run's {expected}")
        check(len(page["images"]) == 2 and all(i["src"] == "data:image/png;base64," and i["width"] > 0 for i in page["images"]),
              f"{name}: the plot and the editor are not both embedded and decoded: {page['images']}")
        standard = figures["standard"]
        for key in ("integrated_lufs", "true_peak_dbtp", "max_momentary_lufs"):
            shown = page["figures"][key][0]
            check(shown.startswith(f"{standard[key]:.2f} "), f"{name}: {key} shows {shown}, the JSON says {standard[key]}")
        listed = [[e["kind"], e["start"], e["end"], e["severity"]] for e in figures["events"]]
        check(page["events"] == listed, f"{name}: the report's events {page['events']} differ from the JSON's {listed}")
        if name == "events.wav":
            check("true peak" in page["why"], f"events.wav: the verdict is not put down to the true peak: {page['why']}")
            kinds = [e[0] + "@" + e[1] for e in page["events"]]
            check(kinds == ["leading-silence@0:00:00.000", "true-peak-over@0:00:02.000", "clip@0:00:02.000",
                            "silence@0:00:03.000", "trailing-silence@0:00:07.000"], f"events.wav: events at {kinds}")
            check(page["events"][3][2] == "0:00:05.500", f"events.wav: the dropout ends at {page['events'][3][2]}")
            shot = browser.call("Page.captureScreenshot", format="png", captureBeyondViewport=True,
                                clip={"x": 0, "y": 0, "width": 1100, "height": 2000, "scale": 1})
            with open(os.path.join(folder, "report-screenshot.png"), "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            pdf = base64.b64decode(browser.call("Page.printToPDF", preferCSSPageSize=True)["data"])
            with open(os.path.join(folder, "report.pdf"), "wb") as f:
                f.write(pdf)
            boxes = [tuple(float(v) for v in m) for m in re.findall(rb"/MediaBox\s*\[\s*0 0 ([\d.]+) ([\d.]+)\s*\]", pdf)]
            check(len(boxes) >= 2, f"the printed report has {len(boxes)} pages")
            check(all(abs(w - 595.3) < 1.5 and abs(h - 841.9) < 1.5 for w, h in boxes), f"the printed pages are not A4: {boxes}")
        if name == "surround.wav":
            shown = browser.value("""({rows: [...document.querySelectorAll('#channels tbody tr')].map(r => [r.dataset.channel,
                r.cells[1].textContent, r.cells[2].textContent, r.cells[3].textContent]),
                width: document.querySelector('#channels table').getBoundingClientRect().right,
                page: document.documentElement.clientWidth})""")
            expected_rows = [[c["name"], c["label"], "none (LFE)" if c["weight"] == 0 else f"{c['weight']:.2f}",
                              "-inf dBTP" if c["true_peak_dbtp"] <= -1000 else f"{c['true_peak_dbtp']:.2f} dBTP"]
                             for c in figures["layout"]["channels"]]
            check(shown["rows"] == expected_rows, f"surround.wav: the channels {shown['rows']} differ from the JSON's {expected_rows}")
            check(shown["width"] <= shown["page"], f"surround.wav: the channels' table is {shown['width']} px wide in a {shown['page']} px page")
            check(abs(standard["integrated_lufs"] + 23.0) <= 0.1, f"surround.wav: {standard['integrated_lufs']} LUFS, not -23.0")
        if name == hostile:
            check(page["name"].endswith(hostile), "the hostile name is not shown as it is")
finally:
    browser.close()

if failures:
    sys.exit(f"{len(failures)} check(s) failed")
print(f"{len(runs)} reports and their index checked in Chromium")
