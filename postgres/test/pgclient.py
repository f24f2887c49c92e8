"""Runs SQL through psql on the server that PGHOST and friends name (the
CI's temporary cluster): no client library needed."""

import subprocess
import time


def psql(sql, *, check=True):
    """Runs `sql`; returns (rows as lists of strings, stderr, seconds)."""
    start = time.perf_counter()
    result = subprocess.run(
        ["psql", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1", "-f", "-"],
        input=sql, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if check and result.returncode != 0:
        raise RuntimeError(f"psql failed:\n{result.stderr}\nSQL:\n{sql[:2000]}")
    rows = [line.split("\t") for line in result.stdout.splitlines() if line]
    return rows, result.stderr, seconds


def value(sql):
    rows, _, _ = psql(sql)
    return rows[-1][0]


def error_of(sql):
    """The SQLSTATE, message and detail of the error that `sql` raises."""
    wrapped = f"""\\set VERBOSITY verbose
{sql}"""
    _, stderr, seconds = psql(wrapped, check=False)
    return stderr, seconds
