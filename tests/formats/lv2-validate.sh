#!/usr/bin/env bash
# Validates the built LV2 bundle's Turtle files against the installed LV2 standard (lv2-dev).
#
#   tests/formats/lv2-validate.sh <bundle.lv2>
set -euo pipefail
bundle=$1
output=$(lv2_validate "$bundle"/*.ttl 2>&1) || { echo "$output" | grep -v '^Skipping'; exit 1; }
echo "$output" | grep -v '^Skipping'
