#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the unit tests, the
# real-time guard, the render host, the host tests (the VST3 and LV2 in the framework's
# hosting classes, lv2_validate, jalv on a dummy JACK server, the windows under Xvfb, the host
# stress), then the same code under the sanitizers with a few minutes of fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/lib/build.sh

# Everything, as shipped.
kiv_build build Release
ctest --test-dir build --output-on-failure

# The engine, the render host, the built plug-ins and the fuzz targets again in a debug build
# with the framework's assertions and leak detector, under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer. It is a clang tree with libFuzzer's coverage so that one build of
# the framework serves the tests and the fuzz targets; the plain tree above is gcc's, so both
# compilers' warnings cover our code.
CC=clang CXX=clang++ KIV_CMAKE_ARGS="-DKIV_FUZZ=ON -DKIV_SANITIZE=address,undefined" kiv_build build-asan Debug \
    kiv_tests kiv_render_tests kiv_render kiv_host kiv_hosted_tests kiv_host_stress_tests kiv_thread_stress_tests \
    kiv_fuzz kiv_container_fuzz
ctest --test-dir build-asan --output-on-failure \
    -R '^(unit|render-host|hosted-plugins|host-stress|thread-stress|fuzz|fuzz-containers)$'

# The audio and message threads together under ThreadSanitizer.
CC=clang CXX=clang++ KIV_CMAKE_ARGS="-DKIV_SANITIZE=thread" kiv_build build-tsan RelWithDebInfo kiv_thread_stress_tests
ctest --test-dir build-tsan --output-on-failure -R '^thread-stress$'
