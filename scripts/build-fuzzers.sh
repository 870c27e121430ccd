#!/usr/bin/env bash
# Builds the libFuzzer programs with clang into build/fuzz (fuzz/<name>_fuzz.cpp -> build/fuzz/fuzz/<name>_fuzz).
# Run one with its inputs as the starting corpus: build/fuzz/fuzz/sip_decode_fuzz fuzz/inputs/sip_decode
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKX_FUZZ=ON -DKX_TESTS=OFF -DKX_BENCH=OFF
cmake --build build/fuzz -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$@"
