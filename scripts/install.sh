#!/usr/bin/env bash
# Builds the plug-ins and installs them for the current user: the VST3 bundle to ~/.vst3,
# the LV2 bundle to ~/.lv2. Installs the build dependencies first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/lib/build.sh
kiv_build build Release KivZurur_VST3 KivZurur_LV2 KivZurur_Standalone

artefacts="build/KivZurur_artefacts/Release"
install_bundle() {
    local from=$1 to_dir=$2
    mkdir -p "$to_dir"
    rm -rf "$to_dir/$(basename "$from")"
    cp -R "$from" "$to_dir/"
    echo "installed $to_dir/$(basename "$from")"
}
install_bundle "$artefacts/VST3/KIV ZURUR.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/KIV ZURUR.lv2" "$HOME/.lv2"
echo "standalone app: $PWD/$artefacts/Standalone/KIV ZURUR"
