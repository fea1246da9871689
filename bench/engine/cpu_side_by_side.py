#!/usr/bin/env python3
# Processor time (user + system) of two commands, run in turn round by round;
# the best round of each and their ratio. On a busy machine wall time says
# little, processor time still compares the two.
# Usage: cpu_side_by_side.py RUNS -- A... -- B...
import os
import subprocess
import sys


def cpu(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit(f"{cmd[0]} failed ({status})")
    return usage.ru_utime + usage.ru_stime


def main():
    args = sys.argv[1:]
    if len(args) < 4 or args[1] != "--" or "--" not in args[2:]:
        sys.exit("usage: cpu_side_by_side.py RUNS -- A... -- B...")
    runs = int(args[0])
    rest = args[2:]
    cut = rest.index("--")
    a, b = rest[:cut], rest[cut + 1:]
    best_a = best_b = float("inf")
    for r in range(runs):
        for cmd in ((a, b) if r % 2 == 0 else (b, a)):
            t = cpu(cmd)
            if cmd is a:
                best_a = min(best_a, t)
            else:
                best_b = min(best_b, t)
    print(f"{best_a:.3f} {best_b:.3f} {best_b / best_a:.3f}")


main()
