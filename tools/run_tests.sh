#!/bin/sh
# Installs everything the tests need, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh test
cmake --preset debug
cmake --build --preset debug
ctest --preset debug -j "$(nproc)"
