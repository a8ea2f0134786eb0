#!/usr/bin/env python3
"""Fails when a C++ line changed on this branch is not formatted as .clang-format says.

"Changed" means the lines that differ between the working tree and a base commit, with renames
followed (a moved file counts only for the lines that changed in it):
  - IDEALOOM_FORMAT_BASE=<commit> when set;
  - else the merge base of HEAD with origin/main (what a clean CI clone knows of main), else with a
    local main;
  - on main itself, where that base is HEAD, the parent commit (the check covers the last commit).
Without any base (a shallow clone of one commit) there is nothing to compare: the check passes
with a message. Only changed lines are checked, so code that predates the format rules does not
fail it. Runs clang-format --dry-run -Werror with --lines for each changed file.
"""

import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["app", "tests", "bench", "runner", "fuzz"]


def git(*args):
    result = subprocess.run(["git", *args], cwd=ROOT, capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else None


def base_commit():
    named = os.environ.get("IDEALOOM_FORMAT_BASE")
    if named:
        return named
    head = git("rev-parse", "HEAD")
    for main in ("origin/main", "main"):
        if git("rev-parse", "-q", "--verify", main + "^{commit}"):
            base = git("merge-base", "HEAD", main)
            if base and base != head:
                return base
            if base:
                break
    return git("rev-parse", "-q", "--verify", "HEAD~1^{commit}")


def changed_lines(base):
    diff = git("diff", "-U0", "-M", "--no-color", "--diff-filter=AMR", base, "--",
               *[f"{folder}/*.cpp" for folder in FOLDERS], *[f"{folder}/*.h" for folder in FOLDERS])
    ranges = {}
    current = None
    for line in (diff or "").splitlines():
        if line.startswith("+++ "):
            current = line[6:] if line.startswith("+++ b/") else None
        elif line.startswith("@@") and current:
            match = re.match(r"@@ -\S+ \+(\d+)(?:,(\d+))? @@", line)
            start, count = int(match.group(1)), int(match.group(2) or "1")
            if count:
                ranges.setdefault(current, []).append((start, start + count - 1))
    return ranges


def main():
    tool = shutil.which("clang-format-14") or shutil.which("clang-format")
    if not tool:
        print("check_format: clang-format not found, skipping", file=sys.stderr)
        return 0
    base = base_commit()
    if not base:
        print("check_format: no base commit to compare with, skipping")
        return 0
    faults = 0
    for path, ranges in sorted(changed_lines(base).items()):
        lines = [f"--lines={a}:{b}" for a, b in ranges]
        result = subprocess.run([tool, "--dry-run", "-Werror", *lines, path], cwd=ROOT,
                                capture_output=True, text=True)
        if result.returncode != 0:
            faults += 1
            sys.stdout.write(result.stderr)
    short = git("rev-parse", "--short", base) or base
    if faults:
        print(f"check_format: {faults} file(s) with unformatted changed lines since {short}; "
              f"clang-format -i --lines=... fixes them")
        return 1
    print(f"check_format: the lines changed since {short} are formatted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
