#!/bin/sh
# Builds the optimised tree and runs the system on its simulated switch.
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh
cmake --preset release
cmake --build --preset release
exec build/release/tools/event_loop_demo
