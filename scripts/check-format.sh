#!/usr/bin/env bash
# Fails when a C++ source differs from the house style in .clang-format. With arguments, checks
# only those files; otherwise every tracked source.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
    printf '%s\n' "$@" | grep -E '\.(cpp|h)$' | xargs -r clang-format --dry-run -Werror
else
    git ls-files '*.cpp' '*.h' | xargs -r -P "$(nproc)" -n 50 clang-format --dry-run -Werror
fi
