#!/bin/sh
# Installs what building and running the simulated switch needs, builds only the daemons, the
# simulated peers and the operator shell (optimised), and runs the simulated switch with the
# operator shell on this terminal.
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh run
cmake --preset run
cmake --build --preset run --target sim_switch
exec tools/sim_switch.sh build/run
