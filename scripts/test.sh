#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the unit tests, the
# real-time safety test and the host tests (the VST3 and LV2 in the framework's hosting
# classes, lv2_validate, jalv on a dummy JACK server, and the windows under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/build.sh
kiv_build
ctest --test-dir build --output-on-failure
