#!/usr/bin/env bash
# The Debian package as Debian checks it and as a user meets it: built by scripts/package.sh,
# lintian's verdict (no error, no warning that is not overridden with its reason), installed
# with apt-get, the programs from PATH, our plug-ins found where hosts look for them, the
# manual pages and the completions, the unit verified by systemd-analyze and its command logging
# a feed; upgraded with an
# edited configuration kept; removed leaving no file of it; purged taking its configuration and
# never a log. Installing touches the machine: it runs as root (as CI does) and otherwise says
# why it cannot, and fails.
#
#   tests/package/package.sh <work folder>
set -euo pipefail
work=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
mkdir -p "$work/home"
if [[ $(id -u) -ne 0 ]]; then
    echo "package: installing the package needs root (CI runs the test command as root)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
fail() {
    echo "package: $*" >&2
    exit 1
}

bash "$source/scripts/package.sh" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; fail "scripts/package.sh failed"; }
version=$(cd "$source" && dpkg-parsechangelog -S Version)
deb=$(ls "$source"/build/package/kiv-zurur_"$version"_*.deb)

# Lintian: every tag of error or warning level fails, overridden ones apart.
if ! lintian --fail-on error,warning --display-level ">=warning" "$deb" >"$work/lintian.txt" 2>&1; then
    cat "$work/lintian.txt" >&2
    fail "lintian finds fault with the package"
fi
grep -E "^[EW]: " "$work/lintian.txt" >&2 && fail "lintian warns"

# A machine that has it already starts from none; a log there is never touched.
apt-get purge -y -q kiv-zurur >/dev/null 2>&1 || true
marker=/var/lib/kiv-log/package-test-$$/2026-12-14/seconds.csv
server=
# However the test ends, the machine is left without the package: an installed copy in the
# system's plug-in folders would otherwise be what later tests and hosts find.
cleanup() {
    if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; fi
    rm -rf "/var/lib/kiv-log/package-test-$$" /etc/kiv-log/package-test.conf
    local status
    status=$(dpkg-query -W -f='${Status}' kiv-zurur 2>/dev/null || true)
    if [[ $status == *" installed" || $status == *config-files ]]; then
        apt-get purge -y -q kiv-zurur >/dev/null 2>&1 || echo "package: could not purge kiv-zurur after the test" >&2
    fi
}
trap cleanup EXIT

apt-get install -y -q "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }
for program in kiv_render kiv_log kiv_host kiv-zurur; do
    [[ $(command -v "$program") == /usr/bin/$program ]] || fail "$program is not on PATH from /usr/bin"
done
# Outputs are read whole before they are searched: a search that stops at its first match would
# end the pipe under a program still writing, and the program's broken pipe fail the test.
help=$(kiv_render --help) || fail "kiv_render --help failed"
grep -q -- "--channel-order" <<<"$help" || fail "kiv_render --help does not name --channel-order"
help=$(kiv_log --help) || fail "kiv_log --help failed"
grep -q "Usage: kiv_log" <<<"$help" || fail "kiv_log --help gives no usage"
# The installed kiv_render at work: the demo, its report written.
(cd "$work" && kiv_render --out demo --no-picture >/dev/null) || fail "the installed kiv_render cannot run its demo"
[[ -s $work/demo/report.html ]] || fail "the installed kiv_render wrote no report"

# Our plug-ins where hosts look: the framework's scan of its default folders, with a home of
# nothing, so that only the system's folders hold them.
HOME=$work/home LV2_PATH= kiv_host --installed --seconds 1 >"$work/hosts.txt" 2>&1 || { cat "$work/hosts.txt" >&2; fail "kiv_host --installed"; }
grep -q "VST3: found /usr/lib/vst3/KIV ZURUR.vst3" "$work/hosts.txt" || fail "the VST3 was not found in /usr/lib/vst3: $(cat "$work/hosts.txt")"
grep -q "LV2: found urn:kiv:zurur" "$work/hosts.txt" || fail "the LV2 was not found: $(cat "$work/hosts.txt")"
(($(grep -c "pass-through: bit-identical" "$work/hosts.txt") == 2)) || fail "the installed plug-ins do not pass audio through: $(cat "$work/hosts.txt")"

# The manual pages and the completion.
for program in kiv_render kiv_log kiv_host kiv-zurur; do
    page=$(MANWIDTH=100 man "$program" 2>/dev/null) || fail "man $program failed"
    grep -q "^NAME" <<<"$page" || fail "man $program shows no page"
done
page=$(man kiv_log 2>/dev/null) || fail "man kiv_log failed"
grep -q -- "--channel-order" <<<"$page" || fail "man kiv_log does not hold its --help"
completed=$(bash -c 'source /usr/share/bash-completion/completions/kiv_render; COMP_WORDS=(kiv_render --tar); COMP_CWORD=1; _kiv_render; echo "${COMPREPLY[*]}"')
[[ $completed == --target ]] || fail "the completion completes --tar to \"$completed\", not --target"

# The unit as installed, with the example's configuration for an instance.
cp /etc/kiv-log/example.conf /etc/kiv-log/package-test.conf
verified=$(systemd-analyze verify kiv-log@package-test.service 2>&1) || fail "systemd-analyze: $verified"
[[ -z $verified ]] || fail "systemd-analyze finds fault with the installed unit: $verified"
rm /etc/kiv-log/package-test.conf
# A feed logged by the installed unit's own command (no systemd runs here to start it): ffmpeg
# decoding a stream into kiv_log, as the instance's configuration says, into its state folder.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=997:duration=4:sample_rate=48000" -c:a pcm_s16le "$work/feed.wav"
command=$(sed -n "s/^ExecStart=\/bin\/sh -c '\(.*\)'$/\1/p" /usr/lib/systemd/system/kiv-log@.service)
[[ -n $command ]] || fail "the installed unit has no ExecStart of the shape the test knows"
mkdir -p "$work/state"
# The stream from an HTTP server on the loopback address, as a station's would come.
python3 -c 'import http.server, os, socketserver, sys
os.chdir(sys.argv[1])
server = socketserver.TCPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
print(server.server_address[1], flush=True)
server.serve_forever()' "$work" >"$work/port" 2>/dev/null &
server=$!
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.1; done
[[ -s $work/port ]] || fail "the test's HTTP server did not start"
KIV_LOG_URL="http://127.0.0.1:$(cat "$work/port")/feed.wav" KIV_LOG_OPTIONS="--target ebu-r128" STATE_DIRECTORY="$work/state" \
    timeout 60 /bin/sh -c "${command//%i/package-test}" 2>"$work/unit.err" || { cat "$work/unit.err" >&2; fail "the unit's command did not log the feed"; }
kill "$server"
rows=$(cat "$work"/state/*/seconds.csv | grep -c "^20" || true)
((rows >= 3)) || fail "the unit's command logged $rows seconds of a 4 s feed"

# An upgrade keeps an edited configuration: the next build is this one with a higher version.
echo "# edited by the station" >>/etc/kiv-log/example.conf
next=$work/next
dpkg-deb -R "$deb" "$next"
sed -i "s/^Version: .*/Version: $version+next/" "$next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$next" "$work/kiv-zurur_next.deb" >/dev/null
apt-get install -y -q "$work/kiv-zurur_next.deb" >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log" >&2; fail "the upgrade failed"; }
[[ $(dpkg-query -W -f='${Version}' kiv-zurur) == "$version+next" ]] || fail "the upgrade did not take"
grep -q "# edited by the station" /etc/kiv-log/example.conf || fail "the upgrade replaced the edited /etc/kiv-log/example.conf"

# Removed: no file of it left but its configuration; purged: that too, never a log.
dpkg-query -L kiv-zurur >"$work/files.txt"
mkdir -p "$(dirname "$marker")"
echo "time,tenths" >"$marker"
apt-get remove -y -q kiv-zurur >/dev/null 2>&1 || fail "apt-get remove failed"
while IFS= read -r path; do
    [[ -f $path || -L $path ]] || continue
    [[ $path == /etc/kiv-log/example.conf ]] && continue
    fail "apt-get remove left $path"
done <"$work/files.txt"
[[ -f /etc/kiv-log/example.conf ]] || fail "apt-get remove took the configuration, which only purge takes"
apt-get purge -y -q kiv-zurur >/dev/null 2>&1 || fail "apt-get purge failed"
[[ ! -e /etc/kiv-log/example.conf ]] || fail "apt-get purge left /etc/kiv-log/example.conf"
[[ -f $marker ]] || fail "apt-get purge took a log under /var/lib/kiv-log"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes; lintian: $(grep -c . "$work/lintian.txt" || true) lines; installed, found by hosts, upgraded, removed and purged as expected"
