"""How the tests written in Python end, as test_script.sh has it for those
in shell. ctest puts this folder on Python's path (Testing.cmake); by hand,
run a test with PYTHONPATH=tests/support."""

import sys


def finish(faults, summary):
    """Ends the test: each fault on standard error and status 1, or else
    the summary of what held and status 0."""
    for fault in faults:
        print("FAILED:", fault, file=sys.stderr)
    if not faults:
        print(summary)
    sys.exit(1 if faults else 0)
