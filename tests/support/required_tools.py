"""The tool rule of the Python tests: a missing tool skips the test, except where tools are required
(ZARN_REQUIRE_TOOLS=1, as in CI), where it fails it."""

import os
import unittest


def require(missing):
    """Raises for the named missing tools (none: returns)."""
    if not missing:
        return
    if os.environ.get("ZARN_REQUIRE_TOOLS") == "1":
        raise AssertionError(f"required tools missing: {', '.join(missing)}")
    raise unittest.SkipTest(f"tools missing: {', '.join(missing)}")
