#!/usr/bin/env bash
# kiv_log's HTTP endpoint on a live feed: a real Prometheus server (Debian's) scraping it on the
# loopback address, its query API giving the values the feed's known signal must give; the live
# page in headless Chromium, its readings following the feed, a hostile feed name and programme
# title shown as text, no request leaving it; the alerting rules and the fleet's configuration as
# promtool checks them; and hostile clients
# (paths out of the log, oversized headers, floods of headers and bodies, a thousand ranges,
# many slow connections, connections held while the feed ends) answered or refused while the
# rows keep their pace of one a second and the logger's memory stays where it was.
#
#   tests/serving/kiv-log-network.sh <kiv_log> <work folder>
set -euo pipefail
here=$(realpath "$(dirname "$0")")
log=$(realpath "$1")
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export TZ=Europe/Berlin

promtool check rules "$here/../../service/kiv-log.rules.yml"
promtool check config "$here/../../service/prometheus.yml"

/usr/bin/python3 - "$log" "$here/../support" "$(command -v chromium)" <<'PY'
import csv, datetime, json, math, os, socket, struct, subprocess, sys, threading, time, urllib.parse, urllib.request

log, chromium = sys.argv[1], sys.argv[3]
sys.path.insert(0, sys.argv[2])
from devtools import Browser, dialogs, requests_beyond
rate = 48000
level = 0.1  # a 997 Hz sine at -20 dBFS in both channels: -20.0 LUFS, correlation 1

def wait_for(what, check, seconds=120):
    # A deadline for a failure to show, not a measure of speed.
    deadline = time.monotonic() + seconds
    while True:
        result = check()
        if result:
            return result
        assert time.monotonic() < deadline, f"gave up waiting for {what}"
        time.sleep(0.1)

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

# The feed, live: a WAV stream of 32-bit float written at the pace of the wall clock.
name = 'Studio "A" <script>alert(1)</script>'
title = '<img src=x onerror=alert(2)> & "news"'
with open("as-run.txt", "w") as f:
    f.write((datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=1)).strftime("%Y-%m-%dT%H:%M:%SZ ") + title + "\n")
logger = subprocess.Popen([log, "-", "--out", "log", "--name", name, "--listen", "0", "--schedule", "as-run.txt"], stdin=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=False)
feeding = True
def feed():
    header = struct.pack("<HHIIHH", 3, 2, rate, rate * 8, 8, 32)
    logger.stdin.write(b"RIFF\xff\xff\xff\xffWAVEfmt " + struct.pack("<I", 16) + header + b"data\xff\xff\xff\xff")
    start, sent = time.monotonic(), 0
    while feeding:
        due = int((time.monotonic() - start + 0.2) * rate)
        if due > sent:
            amplitude = level
            logger.stdin.write(b"".join(struct.pack("<ff", *(2 * [amplitude * math.sin(2 * math.pi * 997 * n / rate)])) for n in range(sent, due)))
            logger.stdin.flush()
            sent = due
        time.sleep(0.05)
    logger.stdin.close()
feeder = threading.Thread(target=feed, daemon=True)
feeder.start()
told = logger.stderr.readline().decode()
assert "serving the live page and metrics on http://127.0.0.1:" in told, told
# The rest of what it says, read as it comes, so that a full pipe never stops the logger.
said = []
threading.Thread(target=lambda: said.extend(logger.stderr), daemon=True).start()
port = int(told.rsplit(":", 1)[1].strip(" /\n"))
base = f"http://127.0.0.1:{port}"

def get(path):
    try:
        with urllib.request.urlopen(base + path, timeout=10) as response:
            return response.status, response.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, ""

# A real Prometheus server scraping it once a second.
prometheus_port = free_port()
with open("prometheus.yml", "w") as f:
    f.write(f"""global:
  scrape_interval: 1s
scrape_configs:
  - job_name: kiv-log
    static_configs:
      - targets: ["127.0.0.1:{port}"]
""")
prometheus = subprocess.Popen(["prometheus", "--config.file=prometheus.yml", "--storage.tsdb.path=tsdb", f"--web.listen-address=127.0.0.1:{prometheus_port}"],
                              stdout=subprocess.DEVNULL, stderr=open("prometheus.log", "w"))
try:
    def query(expression):
        url = f"http://127.0.0.1:{prometheus_port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
        try:
            answer = json.load(urllib.request.urlopen(url, timeout=10))
        except OSError:
            return None
        return answer["data"]["result"] if answer.get("status") == "success" else None

    feed_label = name.replace("\\", "\\\\").replace('"', '\\"')
    def value(metric, labels=""):
        result = query(f'{metric}{{feed="{feed_label}"{labels}}}')
        return float(result[0]["value"][1]) if result else None
    short_term = wait_for("Prometheus to have the short-term loudness", lambda: value("kiv_log_short_term_loudness_lufs"))
    assert abs(short_term + 20.0) < 0.1, short_term
    assert abs(value("kiv_log_momentary_loudness_lufs") + 20.0) < 0.1
    # The true peak of a sine at 997 Hz sampled at 48 kHz: within a few hundredths of its peak.
    assert abs(value("kiv_log_true_peak_dbtp", ',channel="right"') + 20.0) < 0.1
    peaks = query(f'kiv_log_sample_peak_dbfs{{feed="{feed_label}"}}')
    assert sorted(p["metric"]["channel"] for p in peaks) == ["left", "right"] and all(abs(float(p["value"][1]) + 20.0) < 0.01 for p in peaks), peaks
    assert abs(value("kiv_log_correlation") - 1.0) < 0.001
    assert abs(value("kiv_log_integrated_loudness_lufs", ',period="hour"') + 20.0) < 0.1
    assert value("kiv_log_alarm_active", ',alarm="silence"') == 0.0
    assert query('up{job="kiv-log"}')[0]["value"][1] == "1"
finally:
    prometheus.terminate()
    prometheus.wait()

# The live page in Chromium: its readings follow the feed (10.5 dB quieter from now on), the
# feed's name and the programme's title are text, and it asks nothing of anyone but the logger.
browser = Browser(chromium)
try:
    events = browser.open(base + "/")
    reading = lambda: browser.value("document.querySelector('#momentary .value').textContent")
    before = wait_for("the page's first reading", lambda: (lambda r: r if r not in ("", "\u2013") else None)(reading()))
    assert abs(float(before) + 20.0) < 0.2, before
    level = 0.03
    # The reading of the second in which the feed dropped still holds some of the louder audio:
    # the page has followed once it shows the quieter level itself.
    after = wait_for("the page to follow the feed to -30.5 LUFS",
                     lambda: (lambda r: r if r not in ("", "\u2013") and abs(float(r) + 30.5) < 0.3 else None)(reading()))
    page = browser.value("""({feed: document.getElementById('feed').textContent, periods: document.getElementById('periods').textContent,
        title: document.title, images: document.images.length, scripts: [...document.scripts].map(s => s.src),
        alarms: [...document.querySelectorAll('#alarms span')].map(s => s.textContent),
        report: document.getElementById('report').getAttribute('href')})""")
    assert page["feed"] == name and name in page["title"], page
    assert title in page["periods"], page["periods"]
    assert page["images"] == 0 and page["scripts"] == [base + "/live.js"], page
    assert page["alarms"] == ["silence", "channel_silent", "loud", "true_peak", "phase", "non_finite", "input_lost", "disk_full"], page["alarms"]
    assert page["report"].startswith("days/20") and page["report"].endswith("/report.html"), page["report"]
    events += browser.events
    assert dialogs(events) == [], "the page opened a dialog"
    elsewhere = [u for u in requests_beyond(events, base + "/") if not u.startswith(base + "/")]
    assert elsewhere == [], f"the page asked elsewhere: {elsewhere}"
    shot = browser.call("Page.captureScreenshot", format="png", clip={"x": 0, "y": 0, "width": 1100, "height": 640, "scale": 1})
    with open("live-page.png", "wb") as f:
        f.write(__import__("base64").b64decode(shot["data"]))
finally:
    browser.close()

# The metrics as Prometheus' own linter reads them.
status, metrics = get("/metrics")
lint = subprocess.run(["promtool", "check", "metrics"], input=metrics, capture_output=True, text=True)
assert status == 200 and lint.returncode == 0, lint.stdout + lint.stderr

# Hostile clients. Paths that would leave the log, and methods that would change something.
for path in ("/days/../../etc/passwd", "/days/2026-12-14/../../../etc/passwd", "/days/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc%2fpasswd",
             "/days/2026-02-30/report.html", "/days/9999-99-99/report.html", "/log/status.json", "//etc/passwd"):
    status, body = get(path)
    assert status == 404 and "root:" not in body, (path, status)

def first_line(answer):
    return answer.split(b"\r\n")[0].decode(errors="replace") or "closed"

def raw(request, read_seconds=10):
    with socket.create_connection(("127.0.0.1", port), timeout=read_seconds) as s:
        s.sendall(request)
        try:
            return s.recv(4096)
        except (socket.timeout, ConnectionResetError):
            return b""

hostile = {"DELETE": b"DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n",
           "a 100 kB header": b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 100000 + b"\r\n\r\n",
           "a 20 kB path": b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n",
           "a body": b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n" + b"a" * 100000}
for what, request in hostile.items():
    answer = raw(request)
    assert not answer.startswith(b"HTTP/1.1 200"), (what, answer[:40])
    print(f"  {what}: {first_line(answer)}")

# What a client may take: the logger's memory stays where it was, however much is sent at it.
def resident_kb():
    with open(f"/proc/{logger.pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
def flood(head, then=b"", seconds=30):
    # Sends until the server closes on it; returns the first bytes of its answer.
    with socket.create_connection(("127.0.0.1", port), timeout=seconds) as s:
        try:
            s.sendall(head)
            for _ in range(then and 300 or 0):
                s.sendall(then)
        except OSError:
            pass
        try:
            return s.recv(4096)
        except OSError:
            return b""
resident_before = resident_kb()
ranges = "bytes=" + ",".join("0-" for n in range(0, 1500))  # 4.5 kB asking for the whole answer 1,500 times
with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
    s.sendall(f"GET /metrics HTTP/1.1\r\nHost: x\r\nRange: {ranges}\r\nConnection: close\r\n\r\n".encode())
    answer = b""
    while chunk := s.recv(65536):
        answer += chunk
assert answer.startswith(b"HTTP/1.1 200") and len(answer) < 100000, (answer[:40], len(answer))
print(f"  a Range of 1,500 overlapping parts: {first_line(answer)}, {len(answer)} bytes")
answer = flood(b"GET /metrics HTTP/1.1\r\nHost: x\r\n" + b"".join(b"X-%d: " % n + b"a" * 7000 + b"\r\n" for n in range(1000)) + b"\r\n")
assert not answer.startswith(b"HTTP/1.1 200"), answer[:40]
print(f"  1,000 headers of 7 kB: {first_line(answer)}")
for _ in range(3):
    answer = flood(b"GET /metrics HTTP/1.1\r\nHost: x\r\n", b"X-Pad: " + b"a" * 1000000 + b"\r\n")
    assert not answer.startswith(b"HTTP/1.1 200"), answer[:40]
answer = flood(b"GET /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", b"100000\r\n" + b"a" * 0x100000 + b"\r\n")
assert not answer.startswith(b"HTTP/1.1 200"), answer[:40]
print(f"  a chunked body: {first_line(answer)}")
resident_after = resident_kb()
assert resident_after - resident_before < 5000, (resident_before, resident_after)
print(f"  the logger's memory: {resident_before} kB before the floods, {resident_after} kB after")

# Clients that hang up while their answer is sent (a day's report, the page, the metrics): the
# logger lives on.
for n in range(300):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n" * 8 + b"GET / HTTP/1.1\r\nHost: x\r\n\r\n" * 8)
    if n % 2:
        s.recv(100)
    s.close()
assert logger.poll() is None, f"the logger ended ({logger.returncode}) when clients hung up"

# Many slow connections, each sending its request a byte at a time, for 12 s: the logger's rows
# go on a second at a time.
def rows():
    with open(f"log/{sorted(d for d in os.listdir('log') if d[:2] == '20')[-1]}/seconds.csv", newline="") as f:
        return list(csv.DictReader(f))
before = len(rows())
slow = []
for _ in range(100):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=2)
        s.setblocking(False)
        slow.append(s)
    except OSError:
        pass  # refused: the backlog is full
started = time.monotonic()
request = b"GET /metrics HTTP/1.1\r\nHost: x\r\n"
sent = 0
while time.monotonic() - started < 12:
    for s in slow:
        try:
            s.send(request[sent % len(request):sent % len(request) + 1])
        except OSError:
            pass
    sent += 1
    time.sleep(1)
for s in slow:
    s.close()
status, metrics = wait_for("/metrics to answer again", lambda: (lambda a: a if a[0] == 200 else None)(get("/metrics")))
assert 'kiv_log_short_term_loudness_lufs{feed="' in metrics
after = rows()
assert len(after) - before >= 10, (before, len(after))
times = [r["time"] for r in after[before - 1:]]
seconds = [int(t[11:13]) * 3600 + int(t[14:16]) * 60 + int(t[17:19]) for t in times]
assert all(b - a == 1 for a, b in zip(seconds, seconds[1:])), times
gaps_file = f"log/{sorted(d for d in os.listdir('log') if d[:2] == '20')[-1]}/gaps.csv"
assert not os.path.exists(gaps_file) or "feed stalled" not in open(gaps_file).read(), open(gaps_file).read()

# Clients that hold connections open while the feed ends: the logger ends all the same.
holding = [socket.create_connection(("127.0.0.1", port)) for _ in range(6)]
for s in holding:
    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
ending = time.monotonic()
feeding = False
feeder.join()
assert logger.wait(timeout=60) == 0, said
print(f"  the feed ended with 6 requests half sent: the logger ended in {time.monotonic() - ending:.1f} s")
for s in holding:
    s.close()
print(f"kiv_log network: Prometheus read -20.0 LUFS ({short_term:.2f}), hostile requests refused, {len(slow)} slow connections held, rows kept their pace")
PY
