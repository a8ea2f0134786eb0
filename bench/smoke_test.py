#!/usr/bin/env python3
"""The smoke harness tells a sound benchmark from each way one can fail: smoke_test.py PROGRAM,
the program built from smoke_check.cpp."""

import os
import subprocess
import sys
import unittest

HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "smoke.py")
PROGRAM = None

# family, the harness's exit code, what its output must say
CASES = [
    ("BM_Sound", 0, "1 benchmarks in"),
    ("BM_EndsWithError", 1, "failed: deliberate error"),
    ("BM_Crashes", 1, "crashed (SIGABRT)"),
    ("BM_Hangs", 1, "outlasted its bound of 3 s"),
    ("BM_ExitsWithThree", 1, "exited with 3"),
]


class SmokeHarnessTest(unittest.TestCase):
    def test_verdicts(self):
        for family, code, said in CASES:
            with self.subTest(family=family):
                run = subprocess.run([sys.executable, HARNESS, PROGRAM, "--limit", "3",
                                      "--filter", "^%s$" % family],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                self.assertIn(said, run.stdout)
                self.assertIn(family + ("" if family != "BM_Sound" else "/1"), run.stdout)

    def test_only_the_smallest_instance_of_a_family_is_chosen(self):
        listed = subprocess.run([sys.executable, HARNESS, PROGRAM, "--list"], capture_output=True,
                                text=True, timeout=60, check=True)
        self.assertEqual(listed.stdout.split(),
                         ["BM_Sound/1", "BM_EndsWithError", "BM_Crashes", "BM_Hangs", "BM_ExitsWithThree"])

    def test_shards_share_the_families_out(self):
        shards = []
        for index in range(2):
            listed = subprocess.run([sys.executable, HARNESS, PROGRAM, "--list", "--shard", str(index),
                                     "--shards", "2"], capture_output=True, text=True, timeout=60, check=True)
            shards.append(listed.stdout.split())
        self.assertEqual(sorted(shards[0] + shards[1]),
                         sorted(["BM_Sound/1", "BM_EndsWithError", "BM_Crashes", "BM_Hangs", "BM_ExitsWithThree"]))
        self.assertFalse(set(shards[0]) & set(shards[1]))


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
