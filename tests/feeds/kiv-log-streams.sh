#!/usr/bin/env bash
# kiv_log on WAV streams through named pipes, as ffmpeg and arecord feed it: killed mid-feed
# and started again on the rest (the figures of one run over the audio that was there, a gap,
# no torn line), a stream that stalls, a writer that starts again mid-stream, streams no
# writer should send (an absurd rate, samples that are not numbers, a cut frame), and a 5.1
# stream placed by its mask or by --channel-order.
#
#   tests/feeds/kiv-log-streams.sh <kiv_log> <kiv_render> <work folder>
set -euo pipefail
here=$(realpath "$(dirname "$0")")
log=$(realpath "$1")
render=$(realpath "$2")
work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export TZ=Europe/Berlin

ffmpeg -loglevel error -f lavfi -i "anoisesrc=d=180:c=pink:r=48000:a=0.2:seed=3342" \
    -af "volume='if(lt(mod(t,20),10),1,0.1)':eval=frame" -ac 2 -c:a pcm_s16le feed.wav
ffmpeg -loglevel error -y -i feed.wav -filter_complex "[0]atrim=0:100[a];[0]atrim=130:180[b];[a][b]concat=n=2:v=0:a=1" -c:a pcm_s16le joined.wav
"$render" joined.wav --json --no-picture --no-plot --no-csv --out render-joined >joined.json
ffmpeg -loglevel error -y -i feed.wav -af atrim=0:40 -c:a pcm_s16le first-40s.wav
"$render" first-40s.wav --json --no-picture --no-plot --no-csv --out render-first-40s >first-40s.json

python3 - "$log" "$here" "$render" <<'PY'
import csv, json, os, signal, struct, subprocess, sys, threading, time

log, render = sys.argv[1], sys.argv[3]
sys.path.insert(0, sys.argv[2])
import day_page

def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))

def wav_header(channels=2, rate=48000, bits=16, fmt=1):
    # As a writer to a pipe leaves it: the sizes are placeholders.
    block = channels * bits // 8
    body = struct.pack("<HHIIHH", fmt, channels, rate, (rate * block) & 0xffffffff, block, bits)
    return b"RIFF" + b"\xff\xff\xff\xff" + b"WAVE" + b"fmt " + struct.pack("<I", len(body)) + body + b"data" + b"\xff\xff\xff\xff"

def pcm(path, start_s, end_s):
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"data") + 8
    return data[at + int(start_s * 48000) * 4: at + int(end_s * 48000) * 4]

def wait_for(what, check, seconds=120):
    # A deadline for a failure to show, not a measure of speed.
    deadline = time.monotonic() + seconds
    while not check():
        assert time.monotonic() < deadline, f"gave up waiting for {what}"
        time.sleep(0.05)

def lines(path):
    try:
        with open(path) as f:
            return f.read().count("\n")
    except FileNotFoundError:
        return 0

# 1. Killed mid-feed: 100 s through a pipe that stays open, SIGKILL once the log holds them,
#    then the rest from 130 s on through a new pipe (the lock the killed run held is free).
os.mkfifo("pipe-1")
logger = subprocess.Popen([log, "pipe-1", "--start", "2026-12-15T00:00:00", "--out", "killed"], stderr=subprocess.PIPE)
writer = open("pipe-1", "wb")
writer.write(wav_header() + pcm("feed.wav", 0, 100))
writer.flush()
wait_for("the first 100 s in the log", lambda: lines("killed/2026-12-15/tenths.csv") >= 1001)
# A second logger on the same folder is refused, and told which process holds it.
second = subprocess.run([log, "-", "--out", "killed"], input=b"", capture_output=True, timeout=60)
assert second.returncode == 1 and f"(held by process {logger.pid})".encode() in second.stderr, second
logger.send_signal(signal.SIGKILL)
logger.wait()
writer.close()
os.mkfifo("pipe-2")
logger = subprocess.Popen([log, "pipe-2", "--start", "2026-12-15T00:02:10", "--out", "killed"], stderr=subprocess.PIPE)
with open("pipe-2", "wb") as writer:
    writer.write(wav_header() + pcm("feed.wav", 130, 180))
_, err = logger.communicate()
assert logger.returncode == 0, err
assert b"took up the hour and the day" in err, err
gaps = rows("killed/2026-12-15/gaps.csv")
assert [(g["start"], g["end"], g["reason"]) for g in gaps] == [("2026-12-15T00:01:40.000+01:00", "2026-12-15T00:02:10.000+01:00", "restart")], gaps
for name in ("seconds.csv", "periods.csv", "gaps.csv", "tenths.csv"):
    assert open(f"killed/2026-12-15/{name}", "rb").read().endswith(b"\n"), f"{name} ends torn"
seconds = rows("killed/2026-12-15/seconds.csv")
assert len(seconds) == 150, len(seconds)
hour = [r for r in rows("killed/2026-12-15/periods.csv") if r["period"] == "hour"][-1]
expected = json.load(open("joined.json"))["standard"]
assert hour["measured_s"] == "150.0", hour
for column in ("integrated_lufs", "loudness_range_lu", "true_peak_dbtp"):
    assert abs(float(hour[column]) - expected[column]) <= 0.01, (column, hour[column], expected[column])

# 2. A live stream that stalls for 4 s and goes on at the pace of real time: the time it lost
#    is a gap, not stretched audio. One that stalls as long and then sends what it held back in
#    a burst lost nothing: its audio is late, not new time, and is never stamped ahead.
def real_time(start_s, end_s):
    # On the steady clock's schedule, so that a busy machine delays a chunk, never the pace.
    def send(pipe):
        began = time.monotonic()
        chunks = round((end_s - start_s) * 10)
        for k in range(chunks):
            time.sleep(max(0.0, began + k / 10 - time.monotonic()))
            pipe.write(pcm("feed.wav", start_s + k / 10, start_s + (k + 1) / 10))
            pipe.flush()
    return send

def live(name, after_stall):
    logger = subprocess.Popen([log, "-", "--out", name], stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    logger.stdin.write(wav_header())
    real_time(0, 2)(logger.stdin)
    time.sleep(4)
    after_stall(logger.stdin)
    logger.stdin.close()
    err = logger.stderr.read()
    logger.wait()
    assert logger.returncode == 0, err
    days = sorted(os.listdir(name))
    gaps = [g for day in days if os.path.exists(f"{name}/{day}/gaps.csv") for g in rows(f"{name}/{day}/gaps.csv")]
    seconds = [r for day in days if os.path.exists(f"{name}/{day}/seconds.csv") for r in rows(f"{name}/{day}/seconds.csv")]
    return [g for g in gaps if g["reason"] == "feed stalled"], seconds

stalls, seconds = live("stalled", real_time(2, 5))
assert len(stalls) == 1 and 3.0 <= float(stalls[0]["length_s"]) <= 6.0, stalls
def burst(pipe):
    # The 4 s the stall held back, at once, then on at the pace of real time.
    pipe.write(pcm("feed.wav", 2, 6))
    pipe.flush()
    real_time(6, 8)(pipe)
stalls, seconds = live("burst", burst)
assert stalls == [], stalls
assert 7 <= len(seconds) <= 9, len(seconds)

# 3. Streams no writer should send.
def run(stream, *extra):
    p = subprocess.run([log, "-", "--start", "2026-12-15T06:00:00", "--out", "hostile", *extra], input=stream, capture_output=True)
    return p.returncode, p.stderr.decode()

status, err = run(wav_header(rate=4000000000) + b"\0" * 4000)
assert status == 1 and "sample rate of 4000000000 Hz" in err, (status, err)
status, err = run(b"GET / HTTP/1.1\r\n" * 10)
assert status == 1 and "does not start as a WAV" in err, (status, err)
nan = struct.pack("<ff", float("nan"), 0.25) * 48000
status, err = run(wav_header(bits=32, fmt=3) + nan)
assert status == 0, err
second = rows("hostile/2026-12-15/seconds.csv")[0]
assert second["non_finite_samples"] == "48000" and second["sample_peak_right_dbfs"] == "-12.04", second
# ffmpeg starting again on the same pipe: a new header, mid-frame, in a new format.
status, err = run(wav_header() + pcm("feed.wav", 0, 1) + b"\x01\x02\x03" + wav_header(channels=1, rate=44100) + b"\0\0" * 44100 + b"\x07")
assert status == 0, err
assert any(g["reason"] == "stream restarted" for g in rows("hostile/2026-12-15/gaps.csv"))
# 4. Programmes from a schedule that automation appends to while the feed plays: the first
#    ends where the next begins, each row with its figures and its verdict, its title as text.
with open("as-run.txt", "w") as f:
    f.write("# as run\n2026-12-15T00:00:00+01:00 News\n")
os.mkfifo("pipe-3")
logger = subprocess.Popen([log, "pipe-3", "--start", "2026-12-15T00:00:00", "--out", "programmes", "--schedule", "as-run.txt",
                           "--target", "ebu-r128"], stderr=subprocess.PIPE, text=True)
told = []
reader = threading.Thread(target=lambda: told.extend(logger.stderr), daemon=True)
reader.start()
writer = open("pipe-3", "wb")
writer.write(wav_header() + pcm("feed.wav", 0, 20))
writer.flush()
wait_for("the first 20 s in the log", lambda: lines("programmes/2026-12-15/tenths.csv") >= 200)
title = 'Weather, "live" =HYPERLINK("x")'
with open("as-run.txt", "a") as f:
    f.write(f"2026-12-15T00:00:40+01:00 {title}\n")
wait_for("the schedule read again", lambda: any("the schedule holds 2 programmes" in line for line in told))
# The day's report while the feed plays: the programme under way so far, a page that reloads.
report = "programmes/2026-12-15/report.html"
wait_for("the day's report", lambda: os.path.exists(report))
page = day_page.read(report)
assert page.reloads and page.texts["until"].startswith("Under way: logged until "), page.texts["until"]
assert [(r[2], r[-1]) for r in page.rows["programmes"]] == [("News", "so far")], page.rows["programmes"]
writer.write(pcm("feed.wav", 20, 60))
writer.close()
assert logger.wait() == 0, told
programmes = [r for r in rows("programmes/2026-12-15/periods.csv") if r["period"] == "programme"]
assert [(p["title"], p["start"], p["end"], p["status"]) for p in programmes] == [
    ("News", "2026-12-15T00:00:00+01:00", "2026-12-15T00:00:40+01:00", "complete"),
    ("'" + title if title[0] in "=+-@" else title, "2026-12-15T00:00:40+01:00", "", "stopped")], programmes
news = programmes[0]
expected = json.load(open("first-40s.json"))["standard"]
assert news["measured_s"] == "40.0"
for column in ("integrated_lufs", "loudness_range_lu", "true_peak_dbtp", "max_short_term_lufs"):
    assert abs(float(news[column]) - expected[column]) <= 0.01, (column, news[column], expected[column])
assert (news["target"], news["verdict"], news["decided_by"]) == ("EBU R128", "fail", "integrated"), news
page = day_page.read(report)
assert [(r[2], r[-1]) for r in page.rows["programmes"]] == [("News", "complete"), (title, "stopped")], page.rows["programmes"]
assert not page.reloads and page.texts["until"] == "Logged until 2026-12-15T00:01:00+01:00, times in Europe/Berlin", page.texts["until"]
as_json = [json.loads(line) for line in open("programmes/2026-12-15/periods.jsonl")]
assert [p["title"] for p in as_json if p["period"] == "programme"] == ["News", title], as_json
# 5. A log shipper moving the day's file away and sending SIGHUP, then a supervisor's SIGTERM:
#    no row lost or doubled, the periods written as stopped, the next run's gap says why.
os.mkfifo("pipe-4")
logger = subprocess.Popen([log, "pipe-4", "--start", "2026-12-15T08:00:00", "--out", "signals"], stderr=subprocess.PIPE)
writer = open("pipe-4", "wb")
writer.write(wav_header() + pcm("feed.wav", 0, 10))
writer.flush()
wait_for("10 s in the log", lambda: lines("signals/2026-12-15/tenths.csv") >= 101)
os.rename("signals/2026-12-15/seconds.csv", "shipped.csv")
logger.send_signal(signal.SIGHUP)
writer.write(pcm("feed.wav", 10, 20))
writer.flush()
wait_for("20 s in the log", lambda: lines("signals/2026-12-15/tenths.csv") >= 201)
logger.send_signal(signal.SIGTERM)
assert logger.wait() == 128 + signal.SIGTERM, logger.stderr.read()
writer.close()
shipped, current = rows("shipped.csv"), rows("signals/2026-12-15/seconds.csv")
times = [r["time"] for r in shipped + current]
assert len(times) == 20 and len(set(times)) == 20 and current, (len(shipped), len(current))
assert {r["status"] for r in rows("signals/2026-12-15/periods.csv")} == {"stopped"}
subprocess.run([log, "feed.wav", "--start", "2026-12-15T08:01:00", "--out", "signals"], check=True, capture_output=True)
assert [g["reason"] for g in rows("signals/2026-12-15/gaps.csv")] == ["stopped"]

# 6. A 5.1 stream: placed by its header's mask (0x60F), its figures kiv_render's of the same
#    audio, each channel's peaks under its position; without a mask it is refused with the
#    reason, and measured once --channel-order gives the order.
import math
def surround_header(mask, data_bytes=0xffffffff):
    # WAVE_FORMAT_EXTENSIBLE with the mask given, or the plain PCM format (no order) for 0.
    body = struct.pack("<HHIIHH", 0xFFFE if mask else 1, 6, 48000, 48000 * 12, 12, 16)
    if mask:
        body += struct.pack("<HHI", 22, 16, mask) + bytes.fromhex("0100000000001000800000aa00389b71")
    riff = 0xffffffff if data_bytes == 0xffffffff else 4 + 8 + len(body) + 8 + data_bytes
    return b"RIFF" + struct.pack("<I", riff) + b"WAVE" + b"fmt " + struct.pack("<I", len(body)) + body + b"data" + struct.pack("<I", data_bytes)
def surround(stream, out, *extra):
    p = subprocess.run([log, "-", "--start", "2026-12-15T06:00:00", "--out", out, *extra], input=stream, capture_output=True)
    return p.returncode, p.stderr.decode()
levels = [-20, -21, -22, None, -24, -25]
frames = bytearray()
for n in range(20 * 48000):
    t = n / 48000
    tone = math.sin(2 * math.pi * 1000 * t) * (1 if t % 4 < 2 else 0.5)
    frames += struct.pack("<6h", *[0 if l is None else int(round(32767 * 10 ** (l / 20) * tone)) for l in levels])
frames = bytes(frames)
with open("surround.wav", "wb") as f:
    f.write(surround_header(0x60F, len(frames)) + frames)
rendered = json.loads(subprocess.run([render, "surround.wav", "--json", "--no-picture", "--no-plot", "--no-csv", "--no-html", "--out", "render-surround"],
                                     capture_output=True, check=True).stdout.splitlines()[-1])
assert rendered["layout"]["name"] == "5.1", rendered["layout"]
status, err = surround(surround_header(0x60F) + frames, "surround")
assert status == 0, err
day = "surround/2026-12-15"
header = open(f"{day}/seconds.csv").readline().strip().split(",")
assert header[4:10] == ["true_peak_L_dbtp", "true_peak_R_dbtp", "true_peak_C_dbtp", "true_peak_LFE_dbtp", "true_peak_Ls_dbtp", "true_peak_Rs_dbtp"], header
assert "correlation_surround_min" in header, header
second = rows(f"{day}/seconds.csv")[1]
assert abs(float(second["true_peak_Rs_dbtp"]) + 25.0) <= 0.05 and second["sample_peak_LFE_dbfs"] == "", second
hour = [r for r in rows(f"{day}/periods.csv") if r["period"] == "hour"][-1]
for column in ("integrated_lufs", "loudness_range_lu", "true_peak_dbtp"):
    assert abs(float(hour[column]) - rendered["standard"][column]) <= 0.01, (column, hour[column], rendered["standard"][column])
status_json = json.load(open("surround/status.json"))
assert status_json["layout"] == "5.1" and status_json["channels"] == ["L", "R", "C", "LFE", "Ls", "Rs"], status_json
status, err = surround(surround_header(0) + frames[:12 * 4800], "surround-plain")
assert status == 1 and "come in an order nothing says" in err and "--channel-order" in err, (status, err)
status, err = surround(surround_header(0) + frames[:12 * 48000], "surround-plain", "--channel-order", "L,R,C,LFE,Ls,Rs")
assert status == 0, err
assert open("surround-plain/2026-12-15/seconds.csv").readline().startswith("time,tenths,momentary_max_lufs,short_term_lufs,true_peak_L_dbtp,")
print("kiv_log streams: killed and resumed, stalled, restarted, hostile streams, programmes, signals and 5.1 as expected")
PY
