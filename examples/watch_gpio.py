#!/usr/bin/env python3
"""Watches adapters come and go, and reads the GPIO inputs of each one that arrives.

    python3 examples/watch_gpio.py [--events N]

Runs until Ctrl-C, or until N hot-plug events have been seen.
"""
import argparse
import queue

import zorbelt


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--events", type=int, default=0, help="stop after N events (0: never)")
    args = parser.parse_args()

    events: "queue.Queue[tuple[int, bool]]" = queue.Queue()
    # The callback runs on the library's monitor thread: hand the event to the main thread and
    # make no adapter call there.
    with zorbelt.HotPlugWatch(lambda index, arrived: events.put((index, arrived))):
        print("watching; Ctrl-C ends", flush=True)
        seen = 0
        try:
            while args.events == 0 or seen < args.events:
                index, arrived = events.get()
                seen += 1
                if not arrived:
                    print(f"removed slot {index}", flush=True)
                    continue
                info = next((a for a in zorbelt.adapters() if a.index == index), None)
                serial = info.serial if info else "?"
                try:
                    with zorbelt.open(serial=serial) as adapter:
                        print(f"arrived slot {index} {serial}: GPIO inputs 0x{adapter.gpio_read():02X}",
                              flush=True)
                except zorbelt.ZorbeltError as error:
                    print(f"arrived slot {index} {serial}: {error}", flush=True)
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
