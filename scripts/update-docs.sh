#!/usr/bin/env bash
# Regenerates the README's pictures from the demo, as scripts/run.sh renders it. The test
# command checks that the committed pictures still match what the build renders.
set -euo pipefail
cd "$(dirname "$0")/.."
renderer=${1:-build/kiv_render}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$renderer" --out "$scratch" >/dev/null
cp "$scratch/editor-at-2.50s.png" docs/demo-editor-2.5s.png
cp "$scratch/editor-at-8.50s.png" docs/demo-editor-8.5s.png
cp "$scratch/loudness.png" docs/demo-loudness.png
echo "updated docs/demo-editor-2.5s.png, docs/demo-editor-8.5s.png, docs/demo-loudness.png"
