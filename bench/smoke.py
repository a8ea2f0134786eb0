#!/usr/bin/env python3
"""Runs every benchmark family of a Google Benchmark program once, at its smallest size.

The smallest size is the family's first registered instance (every family registers its smallest
argument set first). Each instance runs alone in a process of its own, in a scratch home and
temporary folder, for as few iterations as the benchmark allows, within a time bound. An instance
fails when it ends with an error (SkipWithError: this Google Benchmark still exits with 0, so the
error is read from its JSON report), crashes, exits with another code than 0 or outlasts its bound.

    smoke.py PROGRAM [--shard I --shards N] [--limit SECONDS] [--filter REGEX] [--list]

--shard/--shards run every N-th family, from the I-th on, so that several such runs share the
work; --filter keeps the families whose name the expression finds.
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

# The characters that Google Benchmark's filter (a POSIX extended expression) reads as operators.
_REGEX_SPECIAL = set(".[]()*+?{}|^$\\")


def exact_filter(name):
    return "^" + "".join("\\" + c if c in _REGEX_SPECIAL else c for c in name) + "$"


def smallest_instances(program, env):
    listed = subprocess.run([program, "--benchmark_list_tests=true"], env=env, capture_output=True,
                            text=True, timeout=120, check=True)
    first = {}
    for line in listed.stdout.splitlines():
        name = line.strip()
        if name and " " not in name:
            first.setdefault(name.split("/", 1)[0], name)
    return list(first.values())


def tail(text, lines=30):
    return "\n".join(text.rstrip().splitlines()[-lines:])


def run_one(program, name, limit, env):
    """Runs one instance; returns (verdict, seconds, output), the verdict None when it passed."""
    with tempfile.TemporaryDirectory(prefix="idealoom-bench-") as scratch:
        report = os.path.join(scratch, "report.json")
        run_env = dict(env)
        for key, folder in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"),
                            ("XDG_DATA_HOME", "home/.local/share"), ("XDG_CACHE_HOME", "home/.cache"),
                            ("TMPDIR", "tmp")):
            path = os.path.join(scratch, folder)
            os.makedirs(path, exist_ok=True)
            run_env[key] = path
        command = [program, "--benchmark_filter=" + exact_filter(name), "--benchmark_min_time=0",
                   "--benchmark_repetitions=1", "--benchmark_out=" + report,
                   "--benchmark_out_format=json"]
        started = time.monotonic()
        process = subprocess.Popen(command, env=run_env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, errors="replace",
                                   start_new_session=True)
        try:
            output, _ = process.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
            return "outlasted its bound of %g s" % limit, time.monotonic() - started, output
        seconds = time.monotonic() - started
        if process.returncode < 0:
            return "crashed (%s)" % signal.Signals(-process.returncode).name, seconds, output
        if process.returncode != 0:
            return "exited with %d" % process.returncode, seconds, output
        try:
            with open(report, encoding="utf-8") as file:
                runs = json.load(file).get("benchmarks", [])
        except (OSError, ValueError) as error:
            return "left no readable report (%s)" % error, seconds, output
        if not runs:
            return "did not run", seconds, output
        for run in runs:
            if run.get("error_occurred"):
                return "failed: " + run.get("error_message", "(no message)"), seconds, output
        return None, seconds, output


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--shard", type=int, default=0)
    parser.add_argument("--shards", type=int, default=1)
    parser.add_argument("--limit", type=float, default=300, help="seconds one instance may take")
    parser.add_argument("--filter", default="", help="keep the families this expression finds")
    parser.add_argument("--list", action="store_true", help="name the instances and run none")
    args = parser.parse_args()

    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    families = [n for n in smallest_instances(args.program, env) if re.search(args.filter, n.split("/")[0])]
    chosen = families[args.shard::args.shards]
    if args.list:
        print("\n".join(chosen))
        return 0
    failed = []
    started = time.monotonic()
    for index, name in enumerate(chosen, 1):
        verdict, seconds, output = run_one(args.program, name, args.limit, env)
        print("[%2d/%d] %-6s %7.1f s  %s" % (index, len(chosen), "ok" if verdict is None else "FAILED",
                                             seconds, name), flush=True)
        if verdict is not None:
            failed.append(name)
            print("         %s; its last output:\n%s" % (verdict, tail(output)), flush=True)
    print("%d benchmarks in %.1f s, %d failed%s" % (len(chosen), time.monotonic() - started, len(failed),
                                                    "".join("\n  " + n for n in failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
