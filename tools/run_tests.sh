#!/bin/sh
# Installs everything the tests need, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh test
cmake --preset debug
cmake --build --preset debug
# Twice as many tests as cores: most of a system test is waiting for a daemon or a peer.
ctest --preset debug -j "$(($(nproc) * 2))"
