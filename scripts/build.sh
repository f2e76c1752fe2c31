#!/usr/bin/env bash
# Builds the project. Usage: scripts/build.sh [build-folder] [extra CMake arguments...]
# Default folder: build-release (optimised, for running the application and benchmarks).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The tests and benchmarks need packages of their own, unless this build
# leaves both out (as scripts/run.sh does).
left_out=
for arg in "$@"; do
  case $arg in -DVELMORA_TESTS=OFF | -DVELMORA_BENCH=OFF) left_out+=" $arg" ;; esac
done
case $left_out in *TESTS*BENCH* | *BENCH*TESTS*) "$here/scripts/install-deps.sh" ;; *) "$here/scripts/install-deps.sh" --tests ;; esac
dir=${1:-build-release}
[ $# -gt 0 ] && shift
case "$dir" in /*) ;; *) dir="$here/$dir" ;; esac
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
elif [ $# -gt 0 ]; then
  cmake -S "$here" -B "$dir" "$@"
fi
cmake --build "$dir"
