#!/usr/bin/env bash
# kiv_log replaying recordings as the feeds they were, checked against kiv_render on the same
# audio: a local midnight crossed at 23:59:30, a restart with half a minute missing, the nights
# on which the clocks change (a 23-hour and a 25-hour day), dead air, and each day's report.
#
#   tests/feeds/kiv-log-replay.sh <kiv_log> <kiv_render> <work folder>
set -euo pipefail
here=$(realpath "$(dirname "$0")")
log=$(realpath "$1")
render=$(realpath "$2")
work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export TZ=Europe/Berlin

# Three minutes of stereo pink noise, a loud and a quiet passage every 20 s, and its pieces.
ffmpeg -loglevel error -f lavfi -i "anoisesrc=d=180:c=pink:r=48000:a=0.2:seed=1770" \
    -af "volume='if(lt(mod(t,20),10),1,0.1)':eval=frame" -ac 2 -c:a pcm_s24le feed.wav
cut() { ffmpeg -loglevel error -y -i feed.wav -af "$2" -c:a pcm_s24le "$1"; }
cut first-30s.wav "atrim=0:30"
cut after-30s.wav "atrim=30:180"
cut until-100s.wav "atrim=0:100"
cut from-130s.wav "atrim=130:180"
ffmpeg -loglevel error -y -i feed.wav -filter_complex "[0]atrim=30:100[a];[0]atrim=130:180[b];[a][b]concat=n=2:v=0:a=1" -c:a pcm_s24le joined.wav
for f in first-30s after-30s joined; do
    "$render" "$f.wav" --json --no-picture --no-plot --no-csv --out "render-$f" >"$f.json"
done

# A midnight crossed, in one run.
"$log" feed.wav --start 2026-12-14T23:59:30 --out midnight
# The same feed stopped at 100 s and started again at 130 s.
"$log" until-100s.wav --start 2026-12-14T23:59:30 --out restart
"$log" from-130s.wav --start 2026-12-15T00:01:40 --out restart 2>restart.err
grep -q "took up the hour and the day" restart.err
# The clocks going forward (01:59:50 to 03:00:10) and back (02:59:50 summer time, then 02:00 again).
cut twenty-s.wav "atrim=0:20"
"$log" twenty-s.wav --start 2026-03-29T01:59:50+01:00 --out spring
"$log" twenty-s.wav --start 2026-10-25T02:59:50+02:00 --out autumn

# Dead air from 5 s to 17 s, told to a program of the user's (a script: run without a shell, its
# arguments as given).
ffmpeg -loglevel error -filter_complex "anoisesrc=d=5:c=pink:r=48000:a=0.2:seed=85[a];anullsrc=r=48000:cl=mono,atrim=0:12[b];
    anoisesrc=d=5:c=pink:r=48000:a=0.2:seed=86[c];[a][b][c]concat=n=3:v=0:a=1" -ac 2 -c:a pcm_s16le dead-air.wav
cat >tell.sh <<'SH'
#!/bin/sh
printf '%s|' "$@" >>told.txt
echo >>told.txt
SH
chmod +x tell.sh
printf '2026-12-14T12:00:00+01:00 <img src=x onerror=alert(1)> & "news"\n' >as-run.txt
"$log" dead-air.wav --start 2026-12-14T12:00:00 --out dead-air --name 'Radio 1; $(reboot)' --on-alarm ./tell.sh --schedule as-run.txt 2>dead-air.err

python3 - "$here" "$log" <<'PY'
import csv, json, subprocess, sys
sys.path.insert(0, sys.argv[1])
import day_page

def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))

def figures(name):
    return json.load(open(f"{name}.json"))["standard"]

def near(row, expected, what):
    for key, column in (("integrated_lufs", "integrated_lufs"), ("loudness_range_lu", "loudness_range_lu"),
                        ("max_momentary_lufs", "max_momentary_lufs"), ("max_short_term_lufs", "max_short_term_lufs"),
                        ("true_peak_dbtp", "true_peak_dbtp"), ("sample_peak_dbfs", "sample_peak_dbfs")):
        got, want = float(row[column]), expected[key]
        assert abs(got - want) <= 0.01, f"{what}: {column} {got} against kiv_render's {want:.4f}"

# Midnight: each day's folder holds its own seconds, its hour and its day.
before, after = rows("midnight/2026-12-14/seconds.csv"), rows("midnight/2026-12-15/seconds.csv")
assert len(before) == 30 and len(after) == 150, (len(before), len(after))
assert before[0]["time"] == "2026-12-14T23:59:30+01:00" and after[0]["time"] == "2026-12-15T00:00:00+01:00"
assert before[0]["short_term_lufs"] == "" and before[2]["short_term_lufs"] != "", "a short-term reading before 3 s of audio"
assert all(r["tenths"] == "10" for r in before + after)
old, new = rows("midnight/2026-12-14/periods.csv"), rows("midnight/2026-12-15/periods.csv")
assert [(r["period"], r["status"], r["start"]) for r in old] == [("hour", "complete", "2026-12-14T23:00:00+01:00"), ("day", "complete", "2026-12-14T00:00:00+01:00")], old
assert [(r["period"], r["status"]) for r in new] == [("hour", "stopped"), ("day", "stopped")], new
near(old[0], figures("first-30s"), "the hour before midnight")
near(new[0], figures("after-30s"), "the hour after midnight")

# The restart: the gap as a row, with why the first run ended, the hour's figures those of the
# audio that was there.
gaps = rows("restart/2026-12-15/gaps.csv")
assert [(g["start"], g["end"], g["length_s"], g["reason"]) for g in gaps] == \
    [("2026-12-15T00:01:10.000+01:00", "2026-12-15T00:01:40.000+01:00", "30.0", "stream ended")], gaps
last = [r for r in rows("restart/2026-12-15/periods.csv") if r["period"] == "hour"][-1]
assert last["measured_s"] == "120.0", last
near(last, figures("joined"), "the hour with a restart in it")

# The clocks changing: the offsets tell the hours apart, and no second is lost or doubled.
spring = rows("spring/2026-03-29/seconds.csv")
assert [r["time"] for r in spring[9:11]] == ["2026-03-29T01:59:59+01:00", "2026-03-29T03:00:00+02:00"], spring[9:11]
assert [(r["period"], r["start"]) for r in rows("spring/2026-03-29/periods.csv")] == \
    [("hour", "2026-03-29T01:00:00+01:00"), ("hour", "2026-03-29T03:00:00+02:00"), ("day", "2026-03-29T00:00:00+01:00")]
autumn = rows("autumn/2026-10-25/seconds.csv")
assert [r["time"] for r in autumn[9:11]] == ["2026-10-25T02:59:59+02:00", "2026-10-25T02:00:00+01:00"], autumn[9:11]
autumn_periods = rows("autumn/2026-10-25/periods.csv")
assert [(r["period"], r["start"], r["end"]) for r in autumn_periods] == [
    ("hour", "2026-10-25T02:00:00+02:00", "2026-10-25T02:00:00+01:00"),
    ("hour", "2026-10-25T02:00:00+01:00", "2026-10-25T03:00:00+01:00"),
    ("day", "2026-10-25T00:00:00+02:00", "2026-10-26T00:00:00+01:00")], autumn_periods
# The dead air raised after 10 s of it and cleared 5 s after it ended, in the log, on standard
# error and to the program, the feed's name an argument as it stands.
alarms = rows("dead-air/2026-12-14/alarms.csv")
assert [(a["alarm"], a["state"], a["time"], a["since"]) for a in alarms] == [
    ("silence", "raised", "2026-12-14T12:00:15.000+01:00", "2026-12-14T12:00:05.000+01:00"),
    ("silence", "cleared", "2026-12-14T12:00:22.000+01:00", "2026-12-14T12:00:17.000+01:00")], alarms
assert "alarm silence raised at 2026-12-14T12:00:15+01:00" in open("dead-air.err").read()
told = open("told.txt").read().splitlines()
# The last argument, the channel an alarm is of, is empty for dead air: it is the feed's.
assert told == ["silence|raised|2026-12-14T12:00:15.000+01:00|2026-12-14T12:00:05.000+01:00|-inf|Radio 1; $(reboot)||",
                "silence|cleared|2026-12-14T12:00:22.000+01:00|2026-12-14T12:00:17.000+01:00|-inf|Radio 1; $(reboot)||"], told

# Each day's report, made from its folder's tables: the day that ended and the one the feed
# stopped in, the restart's gap, the alarms, and text from outside shown as text.
for day, until, hours in (("2026-12-14", "Logged until 2026-12-15T00:00:00+01:00", ["23:00:00+01:00"]),
                          ("2026-12-15", "Logged until 2026-12-15T00:02:30+01:00", ["00:00:00+01:00"])):
    page = day_page.read(f"midnight/{day}/report.html")
    assert page.texts["until"].startswith(until), page.texts["until"]
    assert [r[0] for r in page.rows["hours"]] == hours, page.rows["hours"]
    assert not page.reloads, f"{day}: a day that is over reloads itself"
    assert len(page.pictures) == 1 and page.pictures[0].startswith(b"\x89PNG"), f"{day}: no plot"
    assert "default-src 'none'" in page.policy, page.policy
restart_page = day_page.read("restart/2026-12-15/report.html")
assert [r[3] for r in restart_page.rows["gaps"]] == ["stream ended"], restart_page.rows.get("gaps")
assert restart_page.rows["hours"][0][2] == "0:02:00", restart_page.rows["hours"]
# A period under way takes the place of the row an earlier run wrote when it stopped: the hour
# shows once, as far as it has got.
stopped = open("restart/2026-12-15/periods.csv").read().splitlines()[1]
assert ",stopped," in stopped and stopped.startswith("hour,"), stopped
subprocess.run([sys.argv[2], "--day-report", "restart/2026-12-15", "--so-far", stopped.replace(",stopped,", ",so far,")], check=True)
restart_page = day_page.read("restart/2026-12-15/report.html")
assert [(r[0], r[-1]) for r in restart_page.rows["hours"]] == [("00:00:00+01:00", "so far")], restart_page.rows["hours"]
assert restart_page.reloads and restart_page.texts["until"].startswith("Under way"), restart_page.texts["until"]
dead_air_page = day_page.read("dead-air/2026-12-14/report.html")
assert dead_air_page.texts["name"] == "Radio 1; $(reboot)", dead_air_page.texts["name"]
assert [r[2] for r in dead_air_page.rows["programmes"]] == ['<img src=x onerror=alert(1)> & "news"'], dead_air_page.rows["programmes"]
assert "script" not in dead_air_page.tags and dead_air_page.images == 1, "text from outside became markup"
assert [r[1:4] for r in dead_air_page.rows["alarms"]] == [["silence", "raised", "12:00:05+01:00"], ["silence", "cleared", "12:00:17+01:00"]], \
    dead_air_page.rows["alarms"]
print("kiv_log replay: midnight, restart, both clock changes, dead air and the day reports as expected")
PY
