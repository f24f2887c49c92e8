"""Whether calls release the GIL, for the tests."""

import sys
import threading
import time


def assert_each_releases_the_gil(calls):
    """With a long switch interval the interpreter does not take the GIL from
    this thread by itself: a ticker thread runs only while a call releases it.
    Each call is made up to 200 times, until the ticker has run."""
    ticks = [0]
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.0002)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(30.0)
    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        time.sleep(0.01)
        for call in calls:
            before = ticks[0]
            for _ in range(200):
                call()
                if ticks[0] != before:
                    break
            assert ticks[0] != before
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
