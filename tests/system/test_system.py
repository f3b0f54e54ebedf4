#!/usr/bin/env python3
"""quorvant-convert and the windows' whole-file path as a user meets them:
outputs that survive a power cut, signals that leave nothing behind, links
planted by another user, outputs no one else can read while they are being
written, owners and modes kept, and inputs that fail or shrink while read.

They run real processes on real file systems (loop devices, device-mapper),
with a second real user and real kernel settings, and so need root; what
the machine cannot do is skipped with the reason.

Usage: test_system.py QUORVANT-CONVERT WHOLE-BLOCK-CONVERT|none [GROUP|TEST ...]
  GROUP: durable, signals, links, privacy, reads (all when none is given);
  TEST: any unittest name, such as SignalTests.test_single_file.
"""

import importlib
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import system_harness  # noqa: E402

GROUPS = {
    "durable": "durability_tests",
    "signals": "signal_tests",
    "links": "link_tests",
    "privacy": "privacy_tests",
    "reads": "read_failure_tests",
}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    system_harness.CONVERT = os.path.abspath(sys.argv[1])
    system_harness.WHOLE_BLOCK = None if sys.argv[2] in ("", "none") else os.path.abspath(sys.argv[2])

    loader = unittest.TestLoader()
    suite = unittest.TestSuite()
    for selector in sys.argv[3:] or list(GROUPS):
        if selector in GROUPS:
            suite.addTests(loader.loadTestsFromModule(importlib.import_module(GROUPS[selector])))
            continue
        for module in map(importlib.import_module, GROUPS.values()):
            if hasattr(module, selector.split(".")[0]):
                suite.addTests(loader.loadTestsFromName(selector, module))
                break
        else:
            sys.exit("no test group or test named %s" % selector)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
