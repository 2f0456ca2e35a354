#!/usr/bin/env bash
# Builds and runs every benchmark and prints the figures and their ratios. The editor's
# window figure needs a display: the run gets a private Xvfb with twm, since the framework's
# windows need a window manager on a bare X server. Extra arguments go to the benchmark
# program (e.g. --benchmark_filter=process_block).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/lib/build.sh
kiv_build build Release kiv_bench kiv_render

source scripts/lib/x-session.sh
trap x_session_stop EXIT
x_session_start >/dev/null
x_window_manager_start
build/kiv_bench "$@"

# One 10-minute stereo file (48 kHz, 24-bit, pink noise and a tone) and one 5.1 file (the same,
# WAVE_FORMAT_EXTENSIBLE), held to two cores as CI's machines are: kiv_render with every figure
# (the summary, the JSON, the events and readings tables) and no pictures; the same with the
# editor's picture, the plot and the report; on one core, measuring on one thread; and by the
# reference library (--reference-loudness, the loudness path before the fast one); against what
# a user would run instead for the same figures, ffmpeg's ebur128 filter with true peak. Run in
# turn, medians of 5. Then the peak memory of the 10-minute file, and of a minute of 2, 6, 12
# and 24 channels for the memory a channel costs.
single=$(mktemp -d)
trap 'x_session_stop; rm -rf "$single"' EXIT
ffmpeg -loglevel error -f lavfi -i "anoisesrc=color=pink:amplitude=0.3:duration=600:sample_rate=48000:seed=7" \
    -f lavfi -i "sine=frequency=997:duration=600:sample_rate=48000" \
    -filter_complex "[0][1]amix=inputs=2,pan=stereo|c0=c0|c1=0.9*c0" -c:a pcm_s24le "$single/ten.wav"
ffmpeg -loglevel error -f lavfi -i "anoisesrc=color=pink:amplitude=0.3:duration=600:sample_rate=48000:seed=7" \
    -f lavfi -i "anoisesrc=color=pink:amplitude=0.2:duration=600:sample_rate=48000:seed=8" \
    -filter_complex "[0][1]amerge=inputs=2,pan=5.1|FL=c0|FR=0.9*c0+0.1*c1|FC=0.7*c0|LFE=0.3*c1|BL=c1|BR=0.8*c1" -c:a pcm_s24le "$single/ten51.wav"
python3 - "$single" build/kiv_render <<'PY'
import resource, statistics, struct, subprocess, sys, time
folder, render = sys.argv[1], sys.argv[2]
both, one = ["taskset", "-c", "0,1"], ["taskset", "-c", "0"]
figures = ["--no-picture", "--no-plot", "--no-html"]

def medians(commands):
    times = {name: [] for name in commands}
    for _ in range(5):
        for name, command in commands.items():
            start = time.monotonic()
            subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
            times[name].append(time.monotonic() - start)
    return {name: statistics.median(t) for name, t in times.items()}

for layout, name in (("stereo", "ten.wav"), ("5.1", "ten51.wav")):
    source, out = f"{folder}/{name}", ["--out", f"{folder}/out"]
    commands = {
        "figures": both + [render, source] + figures + out,
        "pictures": both + [render, source] + out,
        "one core": one + [render, source, "--jobs", "1"] + figures + out,
        "library": both + [render, source, "--reference-loudness"] + figures + out,
        "ffmpeg": both + ["ffmpeg", "-nostats", "-loglevel", "error", "-i", source, "-af", "ebur128=peak=true", "-f", "null", "-"],
    }
    t = medians(commands)
    ffmpeg = t["ffmpeg"]
    print(f"  kiv_render, 10 min {layout:6s}, every figure, 2 cores      {t['figures']:6.2f} s  ({600 / t['figures']:5.0f} x real time, {ffmpeg / t['figures']:4.2f} x ffmpeg; target: at least 3, stretch 5)")
    print(f"  kiv_render, 10 min {layout:6s}, every figure, 1 core       {t['one core']:6.2f} s  ({600 / t['one core']:5.0f} x real time, {ffmpeg / t['one core']:4.2f} x ffmpeg; target: at least 200 x real time)")
    print(f"  kiv_render, 10 min {layout:6s}, picture, plot, report      {t['pictures']:6.2f} s  ({ffmpeg / t['pictures']:4.2f} x ffmpeg, {t['pictures'] / t['figures'] - 1:+5.0%} on every figure; target: within +20%)")
    print(f"  kiv_render, 10 min {layout:6s}, by the reference library   {t['library']:6.2f} s  ({ffmpeg / t['library']:4.2f} x ffmpeg)")
    print(f"  ffmpeg -af ebur128=peak=true, the same file, 2 cores  {ffmpeg:6.2f} s  ({600 / ffmpeg:5.0f} x real time)")

# The run's own peak, as a parent of its own sees it when it ends.
def peak_kb(command):
    return int(subprocess.run([sys.executable, "-c", "import resource, subprocess, sys\n"
                               "subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)\n"
                               "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"] + command,
                              capture_output=True, check=True, text=True).stdout)
print(f"  kiv_render, 10 min stereo, every figure                peak memory {peak_kb([render, f'{folder}/ten.wav'] + figures + ['--out', f'{folder}/out']) / 1024:6.1f} MB")

orders = {2: "stereo", 6: "5.1", 12: "7.1.4", 24: "22.2"}
peaks = {}
for channels, order in orders.items():
    with open(f"{folder}/minute.wav", "wb") as f:
        data = bytes(60 * 48000 * channels * 2)
        fmt = struct.pack("<HHIIHH", 1, channels, 48000, 48000 * channels * 2, channels * 2, 16)
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data)
    peaks[channels] = peak_kb([render, f"{folder}/minute.wav", "--channel-order", order, "--no-picture", "--no-plot", "--no-csv", "--no-html",
                               "--json", "--out", f"{folder}/out"])
    print(f"  kiv_render, 1 min of {channels:2d} channels ({order:6s})          peak memory {peaks[channels] / 1024:6.1f} MB")
print(f"  kiv_render, memory a channel costs               {(peaks[24] - peaks[2]) / 22 / 1024:6.2f} MB (from 2 to 24 channels)")
PY
rm -rf "$single"

# kiv_render on a batch of eight 10-minute stereo files on two cores, one at a time and two at
# once: every figure, the events, the tables, the plot and the report of each, in a process per
# file.
batch=$(mktemp -d)
trap 'x_session_stop; rm -rf "$batch"' EXIT
python3 - "$batch" build/kiv_render <<'PY'
import math, os, random, shutil, statistics, struct, subprocess, sys, time, wave
folder, render = sys.argv[1], sys.argv[2]
os.makedirs(f"{folder}/in")
random.seed(7)
minutes, files = 10, 8
with wave.open(f"{folder}/in/master-1.wav", "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
    second = b"".join(struct.pack("<hh", int(9000 * math.sin(0.05 * n) + random.randint(-900, 900)),
                                  int(9000 * math.sin(0.07 * n) + random.randint(-900, 900))) for n in range(48000))
    for _ in range(60 * minutes):
        w.writeframes(second)
for k in range(2, files + 1):
    shutil.copy(f"{folder}/in/master-1.wav", f"{folder}/in/master-{k}.wav")

def seconds(jobs):
    start = time.monotonic()
    subprocess.run(["taskset", "-c", "0,1", render, f"{folder}/in", "--jobs", str(jobs), "--out", f"{folder}/out-{jobs}", "--no-picture"], stdout=subprocess.DEVNULL)
    return time.monotonic() - start

# Alternately, medians of three: a single pair swings by a tenth on a machine shared with others.
audio = files * minutes * 60
runs = [(seconds(1), seconds(2)) for _ in range(3)]
one, two = statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)
print(f"  kiv_render batch, {files} x {minutes} min stereo, --jobs 1   {one:7.2f} s  ({audio / one:4.0f} x real time)")
print(f"  kiv_render batch, {files} x {minutes} min stereo, --jobs 2   {two:7.2f} s  ({one / two:4.2f} x the throughput of --jobs 1; target: at least 1.7)")
PY

# The peak memory of a 3-hour file whose true peak is over the ceiling everywhere, against the
# same length under it: events are kept as runs while they are found, so memory follows the
# number of events, not the length of the programme.
long=$(mktemp -d)
trap 'x_session_stop; rm -rf "$long"' EXIT
for level in under over; do
    # The source is at 1/8 of full scale: -0.45 dBFS over a -1 dBTP ceiling, -6 dBFS under it.
    volume=$([[ $level == over ]] && echo 7.6 || echo 4)
    ffmpeg -loglevel error -f lavfi -i "sine=frequency=997:duration=10800:sample_rate=48000" -af "volume=$volume" -c:a pcm_s16le "$long/$level.wav"
    # The run's own peak, as its parent sees it when it ends.
    peak_kb=$(python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' build/kiv_render "$long/$level.wav" --target -23,1,-1 --no-picture --no-plot --no-csv --no-html --json --out "$long/out")
    awk -v level="$level" -v kb="$peak_kb" 'BEGIN { printf "  kiv_render, 3 h mono, true peak %-5s the ceiling    peak memory %7.1f MB\n", level, kb / 1024 }'
    rm -f "$long/$level.wav"
done
rm -rf "$long"

# kiv_log on a stereo 48 kHz feed, every output on: the rows, the periods, programmes from a
# schedule (one every 30 min), an alarm (15 s of dead air each hour), the restart record,
# status.json every second and the day's report. Its speed: an hour's recording replayed,
# pinned to one core, the audio's length over the CPU time taken (its report processes'
# included). Its memory: the logger's resident set after one hour and after 24 hours of a feed
# (the hour streamed in by ffmpeg 24 times over); and that of the process that draws a full
# day's report.
feed=$(mktemp -d)
trap 'x_session_stop; rm -rf "$feed"' EXIT
ffmpeg -loglevel error -f lavfi -i "anoisesrc=d=3600:c=pink:r=48000:a=0.2:seed=1770" \
    -af "volume='if(lt(t,15),0,1)':eval=frame" -ac 2 -c:a pcm_s24le "$feed/hour.wav"
python3 - "$feed" build/kiv_log <<'PY'
import json, os, subprocess, sys, time
folder, log = sys.argv[1], sys.argv[2]
with open(f"{folder}/as-run.txt", "w") as f:
    for half_hour in range(48):
        f.write(f"2026-12-14T{half_hour // 2:02d}:{30 * (half_hour % 2):02d}:00 Programme {half_hour}\n")
options = ["--start", "2026-12-14T00:00:00", "--target", "ebu-r128", "--schedule", f"{folder}/as-run.txt"]
environment = dict(os.environ, TZ="Europe/Berlin")

replay = subprocess.Popen(["taskset", "-c", "0", log, f"{folder}/hour.wav", "--out", f"{folder}/replay"] + options,
                          stderr=subprocess.DEVNULL, env=environment)
_, status, usage = os.wait4(replay.pid, 0)
assert status == 0, status
cpu = usage.ru_utime + usage.ru_stime
print(f"  kiv_log, 1 h stereo recording replayed, every output, 1 core  {cpu:6.2f} s CPU  ({3600 / cpu:4.0f} x real time; target: at least 300)")
# One feed of 24 hours: the logger's resident set once an hour of it is logged (and the first
# hour's end has been passed, with its rows written), and at its end.
source = subprocess.Popen(["ffmpeg", "-loglevel", "error", "-stream_loop", "23", "-i", f"{folder}/hour.wav", "-c", "copy", "-f", "wav", "-"],
                          stdout=subprocess.PIPE)
logger = subprocess.Popen([log, "-", "--out", f"{folder}/feed"] + options, stdin=source.stdout, stderr=subprocess.DEVNULL, env=environment)
source.stdout.close()
after_hour = last = None
while logger.poll() is None:
    time.sleep(0.1)
    # A process that is ending has a status without its memory lines, and then none at all.
    try:
        with open(f"/proc/{logger.pid}/status") as f:
            memory = {l.split(":")[0]: int(l.split()[1]) / 1024 for l in f if l.startswith(("VmRSS:", "VmHWM:"))}
        with open(f"{folder}/feed/status.json") as f:
            logged_until = json.load(f)["audio_until"] or ""
    except (OSError, ValueError, KeyError):
        continue
    if "VmRSS" not in memory or "VmHWM" not in memory:
        continue
    last = memory
    if after_hour is None and logged_until >= "2026-12-14T01:00:30":
        after_hour = memory
assert logger.returncode == 0 and source.wait() == 0, (logger.returncode, source.returncode)
print(f"  kiv_log, the logger after 1 h of feed     resident {after_hour['VmRSS']:5.1f} MB, peak {after_hour['VmHWM']:5.1f} MB")
print(f"  kiv_log, the logger after 24 h of feed    resident {last['VmRSS']:5.1f} MB, peak {last['VmHWM']:5.1f} MB "
      f"({last['VmHWM'] - after_hour['VmHWM']:+.2f} MB; target: no more, at most 30 MB)")
# A restart just after midnight, with the full day before on disk: from its checkpoint and the
# record after it, and (the checkpoint removed) from the day's whole record; the time from the
# start to the end of a 10 s replay that follows on, which is the taking up and little more.
subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", f"{folder}/hour.wav", "-t", "10", f"{folder}/ten.wav"], check=True)
for how in ("its checkpoint", "the whole record"):
    subprocess.run(["cp", "-r", f"{folder}/feed", f"{folder}/restart"], check=True)
    if how == "the whole record":
        os.remove(f"{folder}/restart/checkpoint.bin")
    started = time.monotonic()
    subprocess.run([log, f"{folder}/ten.wav", "--out", f"{folder}/restart", "--start", "2026-12-15T00:00:00"], check=True,
                   stderr=subprocess.DEVNULL, env=environment)
    print(f"  kiv_log, restarted after a full day, from {how:17} {time.monotonic() - started:6.2f} s to its rows (target: within 2 s)")
    subprocess.run(["rm", "-rf", f"{folder}/restart"], check=True)
# The process that draws a day's report, on the full day just logged.
report = subprocess.Popen([log, "--day-report", f"{folder}/feed/2026-12-14", "--target", "ebu-r128"], env=environment)
_, status, usage = os.wait4(report.pid, 0)
assert status == 0, status
print(f"  kiv_log --day-report, a full day                              {usage.ru_utime + usage.ru_stime:6.2f} s CPU, peak memory {usage.ru_maxrss / 1024:5.1f} MB")
PY
# The same replay with its HTTP endpoint busy: /metrics scraped ten times a second and five live
# pages' requests (each page asks for now.json once a second), the clients on the other core,
# against the replay without the endpoint; medians of three, run in turn.
python3 - "$feed" build/kiv_log <<'PY'
import os, statistics, subprocess, sys, threading, time, urllib.request
folder, log = sys.argv[1], sys.argv[2]
options = ["--start", "2026-12-14T00:00:00", "--target", "ebu-r128"]

def replay(serve):
    command = ["taskset", "-c", "0", log, f"{folder}/hour.wav", "--out", f"{folder}/busy"] + options + (["--listen", "0"] if serve else [])
    start = time.monotonic()
    process = subprocess.Popen(command, stderr=subprocess.PIPE, text=True)
    stop, clients, answered = threading.Event(), [], [0]
    if serve:
        base = process.stderr.readline().strip().rsplit(" ", 1)[1].rstrip("/")
        def ask(path, per_second):
            while not stop.is_set():
                try:
                    urllib.request.urlopen(base + path, timeout=5).read()
                    answered[0] += 1
                except OSError:
                    pass
                time.sleep(1 / per_second)
        clients = [threading.Thread(target=ask, args=("/metrics", 10))] + [threading.Thread(target=ask, args=(path, 1)) for path in ["/now.json"] * 5]
        os.sched_setaffinity(0, {1})
        for c in clients:
            c.start()
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    stop.set()
    for c in clients:
        c.join()
    assert status == 0, status
    subprocess.run(["rm", "-rf", f"{folder}/busy"], check=True)
    return elapsed, usage.ru_utime + usage.ru_stime, answered[0]

plain, served = [], []
for _ in range(3):
    plain.append(replay(False))
    served.append(replay(True))
quiet, busy = statistics.median(p[0] for p in plain), statistics.median(s[0] for s in served)
requests = statistics.median(s[2] for s in served)
print(f"  kiv_log replay, 1 h, without the endpoint                     {quiet:6.2f} s  ({3600 / quiet:4.0f} x real time)")
print(f"  kiv_log replay, 1 h, /metrics 10/s and 5 live pages          {busy:6.2f} s  ({3600 / busy:4.0f} x real time, {requests:.0f} requests answered)")
print(f"  kiv_log replay with the endpoint busy                        {100 * (busy / quiet - 1):+6.1f} % time (target: at most +5 %)")
PY
rm -rf "$feed"
