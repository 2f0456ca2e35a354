#!/usr/bin/env bash
# Drives Ardour 7 headless, as a user's session would run the plug-in: a 48 kHz session on
# the Dummy backend with a stereo and a mono track (strict I/O) per format (none, VST3, LV2),
# each playing the same region of a known signal; every track bounced before its fader and
# exported through the master bus on its own, and compared sample by sample with the track
# without the plug-in (the Lua and Python files beside this one). Ardour gets a private home, config and cache folder.
#
#   tests/formats/ardour/ardour.sh <bundle.vst3> <bundle.lv2> <work folder>
set -euo pipefail
vst3=$(realpath "$1")
lv2=$(realpath "$2")
work=$3
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work/home/.vst3" "$work/home/.config/ardour7/scripts" "$work/home/.cache" "$work/lv2" "$work/exports"
work=$(realpath "$work")
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
# The system's LV2 folder holds the standard's class definitions, which name the LV2's class.
export LV2_PATH="$work/lv2:/usr/lib/lv2"
# Ardour 7.3's AVX-512 routines that mix and copy buffers step towards an alignment that two
# buffers 16 or 32 bytes apart never reach, without counting what is left, and write up to 7
# floats past the end: in an export, past the master channel's buffer, which corrupts the heap
# (an abort on a later free, in one export of two on a machine with AVX-512; later Ardour counts
# what is left). Ardour takes its CPU's features from ARDOUR_FPU_FLAGS when it is set: what it
# would find itself (flush-to-zero, denormals-are-zero, SSE, SSE2, AVX and FMA where the CPU
# has them), without AVX-512, so that it mixes with its AVX routines.
fpu_flags=$((0x1 | 0x2 | 0x4 | 0x8))
grep -qw avx /proc/cpuinfo && fpu_flags=$((fpu_flags | 0x10))
grep -qw fma /proc/cpuinfo && fpu_flags=$((fpu_flags | 0x40))
export ARDOUR_FPU_FLAGS=$fpu_flags
# Ardour 7.3 adds its port resampler's latency (16 samples at the default quality) to a port
# once the backend reports the port's hardware connection, which the Dummy backend does from its
# own thread some 10 ms after the session loads. An export that took the master bus's
# alignment before that report (0.3 ms before the export starts) then has its tracks start 16
# samples early: the first 16 samples missing, in about one export in 300, with or without a
# plug-in. The resampler serves only vari-speed and a backend at another rate, neither of which
# this session has: at quality 0 its latency is 0, and the late report changes nothing.
cat >"$XDG_CONFIG_HOME/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour><Config><Option name="port-resampler-quality" value="0"/></Config></Ardour>
XML
ln -s "$vst3" "$HOME/.vst3/"
ln -s "$lv2" "$work/lv2/"
cp "$here/kiv_test_signal.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"

# Ardour 7.3 indexes a new VST3 bundle only through its scanner; without an index entry the
# plug-in stays "new" and cannot be inserted.
echo "== scanning the VST3"
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/$(basename "$vst3")"

echo "== building the session"
seconds=10
export KIV_SESSION_DIR="$work/session"
KIV_SECONDS=$seconds timeout 300 ardour7-lua "$here/build.lua"

# Headless Lua cannot set the session range, which the export covers: write it into the
# session file, in Ardour 7's superclock units (282,240,000 a second).
superclock_end=$((seconds * 282240000))
sed -i "s#<Locations/>#<Locations><Location id=\"999999\" name=\"session\" start=\"a0\" end=\"a$superclock_end\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/></Locations>#" \
    "$KIV_SESSION_DIR/daw.ardour"
grep -q IsSessionRange "$KIV_SESSION_DIR/daw.ardour" || { echo "FAIL: cannot set the session range"; exit 1; }

echo "== reopening the session and bouncing every track"
timeout 300 ardour7-lua "$here/bounce.lua"

echo "== exporting each track through the master bus"
for snapshot in "$work"/session/export-*.ardour; do
    name=$(basename "$snapshot" .ardour)
    out="$work/exports/$name.wav"
    if ! timeout 300 ardour7-export -b float -o "$out" "$work/session" "$name" >"$work/exports/$name.log" 2>&1 || [[ ! -s "$out" ]]; then
        echo "FAIL: cannot export $name: $(tail -n 1 "$work/exports/$name.log")"
        exit 1
    fi
done

echo "== comparing with the tracks without the plug-in"
python3 "$here/compare.py" "$work/session" "$work/exports"
