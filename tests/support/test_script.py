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


def skip(why):
    """Ends the test as skipped, saying why: status 77, each test's
    SKIP_RETURN_CODE, as test_script.sh's skip."""
    print(f"skipped: {why}")
    sys.exit(77)


def fail(why):
    """Ends the test at its fault, on standard error with status 1, as
    test_script.sh's fail."""
    print(f"FAILED: {why}", file=sys.stderr)
    sys.exit(1)
