#!/usr/bin/env bash
# Our programs and the displays they were not given. In a mount and network namespace of its own
# (so that its display :0 is nobody else's, and nobody else's :0 is seen):
# - with DISPLAY unset, kiv_render (a file, the demo, a batch, JSON only), kiv_host (a bundle of
#   each format, the editor rendered and found), kiv_log (a replay, whose day report is drawn by
#   a process of its own, and --day-report) and kiv_bench's window figure run while an X server
#   listens on :0, and that server must see no client at all; the pictures are still written;
# - with DISPLAY naming a server that another client holds grabbed (so it reads nothing from
#   anyone else), the same runs end as they do without one, and kiv_bench, which needs the
#   display for its window figure, gives up within its bound with a clear error.
#
# Needs a mount and network namespace (root, or user namespaces); skipped (status 77) without.
#
#   tests/programs/no-display.sh <kiv_render> <kiv_host> <kiv_log> <bundle.vst3> <bundle.lv2> <work folder> [<kiv_bench>]
set -euo pipefail
if [[ -z "${KIV_NO_DISPLAY_NAMESPACE:-}" ]]; then
    # Root gets the namespaces directly; anyone else through a user namespace of their own. A
    # machine that allows neither skips the test (status 77).
    user_namespace=()
    [[ $(id -u) -eq 0 ]] || user_namespace=(--user --map-root-user)
    if ! unshare "${user_namespace[@]}" --mount --net true 2>/dev/null; then
        echo "skipped: cannot make a mount and network namespace here"
        exit 77
    fi
    KIV_NO_DISPLAY_NAMESPACE=1 exec unshare "${user_namespace[@]}" --mount --net bash "$0" "$@"
fi
render=$(realpath "$1")
host=$(realpath "$2")
log=$(realpath "$3")
vst3=$(realpath "$4")
lv2=$(realpath "$5")
work=$6
bench=${7:+$(realpath "$7")}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export HOME=$work/home TZ=UTC
mkdir -p "$HOME"
# This namespace's own X sockets (its servers take no lock files, which stay the machine's):
# its :0 is the one started below, whatever runs on the machine's own :0.
mkdir -p /tmp/.X11-unix
if ! mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix 2>/dev/null; then
    echo "skipped: cannot mount a tmpfs here"
    exit 77
fi
status=0
fail() { echo "FAIL: $*"; status=1; }

python3 - <<'PY'
import math, struct, wave
with wave.open("tone.wav", "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
    w.writeframes(b"".join(struct.pack("<hh", int(8000 * math.sin(0.06 * n)), int(7000 * math.sin(0.06 * n))) for n in range(48000 * 4)))
PY
mkdir -p batch
cp tone.wav batch/one.wav
cp tone.wav batch/two.wav

# run NAME EXPECTED-STATUS COMMAND...: within 120 s, with the status expected.
run() {
    local name=$1 expected=$2 code=0
    shift 2
    timeout -k 5 120 "$@" >"$name.out" 2>&1 </dev/null || code=$?
    if [[ $code -eq 124 || $code -eq 137 ]]; then
        fail "$name did not end within 120 s"
    elif [[ $code -ne $expected ]]; then
        fail "$name exited with $code, not $expected: $(tail -n 3 "$name.out" | tr '\n' ' ')"
    else
        echo "$name: exit $code"
    fi
}

# Every program in every form, pictures included, in folder $1.
every_form() {
    local in=$1
    mkdir -p "$in"
    run "$in/render-file" 0 "$render" tone.wav --out "$in/render-file"
    run "$in/render-demo" 0 "$render" --out "$in/render-demo"
    run "$in/render-batch" 0 "$render" batch --out "$in/render-batch"
    run "$in/render-json" 0 "$render" tone.wav --json --no-picture --no-plot --no-html --no-csv --out "$in/render-json"
    run "$in/host-vst3" 0 "$host" "$vst3" --seconds 1
    run "$in/host-lv2" 0 "$host" "$lv2" --seconds 1
    run "$in/host-render-editor" 0 "$host" --render-editor "$in/editor.png" --seconds 1
    run "$in/host-find-editor" 0 "$host" --find-editor "$in/editor.png"
    run "$in/log-replay" 0 "$log" tone.wav --start 2026-12-14T12:00:00 --out "$in/log"
    run "$in/log-day-report" 0 "$log" --day-report "$in/log/2026-12-14"
    local picture
    for picture in render-file/editor.png render-file/loudness.png render-demo/editor.png editor.png log/2026-12-14/report.html; do
        [[ -s "$in/$picture" ]] || fail "$in: no $picture written"
    done
}

# An X server on :0 that logs every client it sees, and every program run with DISPLAY unset.
Xvfb :0 -nolock -nolisten tcp -audit 4 -fp built-ins >server-0.log 2>&1 &
server_0=$!
grabber=""
server_1=""
cleanup() {
    local pid
    for pid in $grabber $server_1 $server_0; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
for _ in $(seq 100); do
    [[ -S /tmp/.X11-unix/X0 ]] && break
    sleep 0.1
done
[[ -S /tmp/.X11-unix/X0 ]] || { echo "FAIL: the X server on :0 did not start"; cat server-0.log; exit 1; }

(
    unset DISPLAY
    every_form unset
    [[ -z "$bench" ]] || run unset/bench-window 0 "$bench" --benchmark_filter=editor_share --benchmark_min_time=0.01
    exit $status
) || status=1
if grep -q "connected" server-0.log; then
    fail "with DISPLAY unset, a program reached the X server on :0: $(grep connected server-0.log | head -n 3 | tr '\n' ' ')"
else
    echo "the X server on :0 saw no client"
fi

# A server on :1 held grabbed by a client of its own: it reads nothing from anyone else.
Xvfb :1 -nolock -nolisten tcp -fp built-ins >server-1.log 2>&1 &
server_1=$!
for _ in $(seq 100); do
    [[ -S /tmp/.X11-unix/X1 ]] && break
    sleep 0.1
done
DISPLAY=:1 python3 - >grabber.log 2>&1 <<'PY' &
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XGrabServer.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open :1")
x.XGrabServer(display)
x.XSync(display, 0)
print("grabbed", flush=True)
time.sleep(100000)
PY
grabber=$!
for _ in $(seq 100); do
    grep -q grabbed grabber.log 2>/dev/null && break
    sleep 0.1
done
grep -q grabbed grabber.log || { echo "FAIL: could not grab :1"; cat grabber.log; exit 1; }
if DISPLAY=:1 timeout 3 xdpyinfo >/dev/null 2>&1; then
    fail "the server on :1 answered another client: it is not grabbed"
fi

(
    export DISPLAY=:1
    every_form grabbed
    if [[ -n "$bench" ]]; then
        run grabbed/bench-window 1 "$bench" --benchmark_filter=editor_share --benchmark_min_time=0.01
        grep -q "kiv_bench: the X server on DISPLAY=:1 did not answer within" grabbed/bench-window.out ||
            fail "kiv_bench did not say why it gave up: $(cat grabbed/bench-window.out)"
    fi
    exit $status
) || status=1

[[ $status -eq 0 ]] && echo "no program reached a display it was not given, nor waited on one that did not answer"
exit $status
