#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the unit tests, the
# real-time guard, the render host, the host tests (the VST3 and LV2 in the framework's
# hosting classes, lv2_validate, jalv on a dummy JACK server, the windows under Xvfb, the host
# stress), then the same code under the sanitizers with a few minutes of fuzzing. Every tree's
# tests run even when an earlier tree's failed; the last lines then name each failing test with
# the first line of its report, and the command exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/lib/build.sh
source scripts/lib/test-report.sh

# KIV_TEST_DEADLINE (set by CI, see .ci/run): every test's own limit is cut to what is left.

# Everything, as shipped.
kiv_build build Release
kiv_ctest build

# The engine, the render host, the logger's feeds and endpoint, the built plug-ins and the fuzz targets again in a debug build
# with the framework's assertions and leak detector, under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer. It is a clang tree with libFuzzer's coverage so that one build of
# the framework serves the tests and the fuzz targets; the plain tree above is gcc's, so both
# compilers' warnings cover our code.
CC=clang CXX=clang++ KIV_CMAKE_ARGS="-DKIV_FUZZ=ON -DKIV_SANITIZE=address,undefined" kiv_build build-asan Debug \
    kiv_tests kiv_render_tests kiv_feed_tests kiv_serving_tests kiv_render kiv_host kiv_hosted_tests kiv_host_stress_tests kiv_thread_stress_tests \
    kiv_fuzz kiv_container_fuzz
kiv_ctest build-asan \
    -R '^(unit|render-host|feeds|serving|hosted-plugins|host-stress|thread-stress|fuzz|fuzz-containers)$'

# Every thread of ours under ThreadSanitizer: the audio and message threads together, and the
# programs' own, kiv_render's reading, plug-in, measuring and peak threads and its batches,
# kiv_log's writer, clock and endpoint.
CC=clang CXX=clang++ KIV_CMAKE_ARGS="-DKIV_SANITIZE=thread" kiv_build build-tsan RelWithDebInfo \
    kiv_thread_stress_tests kiv_render_tests kiv_render kiv_host kiv_feed_tests kiv_serving_tests kiv_log
kiv_ctest build-tsan -R '^(thread-stress|render-host|render-parallel|feeds|serving|kiv-log-replay)$'

test_summary
