#!/usr/bin/env python3
"""sysmd start-up time and idle memory.

Starts the built sysmd in a fresh scratch system root (no peers, or the simulated interface
daemon and data-plane process with --peers), measures the time from exec to the
first answered show-socket request ("show version"), then the resident memory (VmRSS) after it
has idled for a second, and ends it with SIGINT. Prints the median and range over --runs.

  bench/sysmd_startup.py --build build/release [--runs 20] [--peers]
"""
from mcdbd_startup import main

if __name__ == "__main__":
    main("sysmd")
