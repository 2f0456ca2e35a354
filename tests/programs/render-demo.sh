#!/usr/bin/env bash
# The demo as the README's first command renders it: the run succeeds, writes its pictures,
# plot and table, the editor is found in its picture, and the README's pictures are what
# this build renders (scripts/update-docs.sh refreshes them).
set -euo pipefail
renderer=$1 host=$2 out=$3
docs="$(dirname "$0")/../../docs"
rm -rf "$out"
"$renderer" --out "$out"
for f in editor.png editor-at-2.50s.png editor-at-8.50s.png loudness.png readings.csv; do
    [[ -s "$out/$f" ]] || { echo "missing $out/$f"; exit 1; }
done
"$host" --find-editor "$out/editor-at-2.50s.png"
cmp "$out/editor-at-2.50s.png" "$docs/demo-editor-2.5s.png"
cmp "$out/editor-at-8.50s.png" "$docs/demo-editor-8.5s.png"
cmp "$out/loudness.png" "$docs/demo-loudness.png"
echo "the README's pictures match this build's render"
