#!/usr/bin/env bash
# Loads the built bundle in a real LV2 host and shows what it declares.
set -euo pipefail
build_dir=${1:-build}
export LV2_PATH="$(cd "$build_dir/lv2" && pwd)"
lv2info https://ostrevo.org/lv2/ostrevo
