#!/usr/bin/env bash
# Builds the optimised phone program as ./run starts it (Release, no tests or benchmarks) into build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
# Compiler cache hits across fresh clones of the repository.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Configured once: the build itself runs CMake again when a CMake file changes, so a start with
# nothing changed builds and links nothing.
if [ ! -f build/release/build.ninja ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BENCH=OFF -DKX_TESTS=OFF
fi
cmake --build build/release -j "$(nproc)"
