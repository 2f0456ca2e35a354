#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the unit tests, the
# real-time safety test and the host tests (the VST3 and LV2 in the framework's hosting
# classes, lv2_validate, jalv on a dummy JACK server, and the windows under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/build.sh

# Everything, as shipped.
kiv_build build Release
ctest --test-dir build --output-on-failure

# The unit tests again with the framework's assertions and leak detector compiled in.
kiv_build build-debug Debug kiv_tests kiv_realtime_tests
ctest --test-dir build-debug --output-on-failure -R '^(unit|realtime)$'
