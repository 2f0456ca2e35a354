#!/usr/bin/env bash
# Installs everything the build, the tests and the host tests need on Debian 12, then the
# framework, JUCE 8.0.6, which Debian 12 does not ship: scripts/setup-juce.sh builds it once into a
# cache outside the clone. Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake pkg-config clang-format
    # the framework's source package and the libraries its modules link (Debian's framework
    # takes the image codecs and zlib from the system)
    dpkg-dev patch
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libflac-dev libsndfile1-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    fonts-dejavu-core
    # the SHA-256 that kiv_render's reports give of each file
    libssl-dev
    # kiv_log's command line, and its word to systemd that it is alive (the unit checked by
    # systemd-analyze)
    libcli11-dev libsystemd-dev systemd
    # kiv_log's read-only HTTP endpoint, and the monitoring server and rule checker its tests use
    libmicrohttpd-dev prometheus
    # the time zones whose days and hours the logs follow, and the tests' clock changes
    tzdata
    # JSON read strictly: a target file's repeated key is found, not silently replaced
    nlohmann-json3-dev
    # unit tests, fuzzing and benchmarks
    googletest libgtest-dev libbenchmark-dev libebur128-dev clang libclang-rt-14-dev
    # real hosts for the host tests
    jackd2 jalv xvfb twm x11-apps xdotool netpbm lv2-dev sordi
    # the test sessions' own key, and the X tools the load script shows its windows with
    xauth x11-utils
    # where a test that ran out of time was waiting: every thread's stack
    gdb
    # a real DAW, driven headless: its Lua session tool and export utility
    ardour binutils python3
    # docs/kiv_render.md's recipe for spreading kiv_render over machines
    parallel
    # the peer the benchmarks time kiv_render against: its ebur128 filter
    ffmpeg
    # a real browser for the report pages, driven over its DevTools protocol
    chromium python3-websocket
    # the Debian package (scripts/package.sh), checked as Debian checks it, and its manual pages
    debhelper lintian man-db bash-completion
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    echo "setup: all ${#packages[@]} packages present"
else
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # jackd2 asks whether to enable real-time priority; answer it up front so the install never blocks.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

bash "$(dirname "$0")/setup-juce.sh"
