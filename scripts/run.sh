#!/usr/bin/env bash
# The main job on a fresh machine: installs the build dependencies, builds everything,
# installs the plug-ins for the current user (VST3 to ~/.vst3, LV2 to ~/.lv2) and runs the
# analyser offline on its built-in demo, writing the editor pictures, the loudness plot and
# the readings table into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
source scripts/lib/build.sh
kiv_build build Release
build/kiv_render --out out
