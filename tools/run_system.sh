#!/bin/sh
# Builds the optimised tree and runs the system on its simulated switch, with the operator
# shell on this terminal.
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh
cmake --preset release
cmake --build --preset release
exec tools/sim_switch.sh build/release
