#!/usr/bin/env python3
"""zorbelt.exe ui under Wine with a virtual adapter, reached from the Linux side over HTTP.

Usage: ui_serves.py RUN_UNDER_WINE BIN_DIR RUN_DIR ZORBELT_EXE

Starts the console as a user would (through the runner, one adapter plugged), reads the address
it prints, and asks it, as the page does, for the adapters, the flash's ID and a GPIO write; a
request without the token is refused. Ends the run with Ctrl-C.
"""
import json
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


def main():
    runner, bin_dir, run_dir, exe = sys.argv[1:5]
    started = time.time()
    # The run's stderr goes to a file: what Wine leaves running for a moment after the runner
    # has ended must not hold the caller's output open.
    log = tempfile.TemporaryFile(mode="w+")
    run = subprocess.Popen(
        [runner, "--bin", bin_dir, "--plug", "ZB000001", run_dir, exe, "ui"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, text=True)
    try:
        line = run.stdout.readline()  # the console's address, once it serves
        print(f"address after {time.time() - started:.1f} s", file=sys.stderr)
        m = re.match(r"^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$", line.strip())
        if not m:
            sys.exit(f"zorbelt.exe ui printed no address: {line!r} (exit {run.poll()})")
        base, token = f"http://127.0.0.1:{m.group(1)}", m.group(2)

        def ask(path, body=None, with_token=True):
            request = urllib.request.Request(base + path, data=body, method="POST" if body else "GET")
            if with_token:
                request.add_header("Cookie", f"zorbelt_token={token}")
            if body:
                request.add_header("Content-Type", "application/json")
            try:
                with urllib.request.urlopen(request, timeout=60) as reply:
                    return reply.status, json.loads(reply.read() or b"{}")
            except urllib.error.HTTPError as e:
                return e.code, json.loads(e.read() or b"{}")

        failures = []

        def check(what, ok, detail):
            if not ok:
                failures.append(f"{what}: {detail}")

        status, doc = ask("/api/adapters", with_token=False)
        check("no token", status == 403, (status, doc))
        status, doc = ask("/api/adapters")
        serials = [a.get("serial") for a in doc.get("adapters", [])]
        check("adapters", status == 200 and "ZB000001" in serials, (status, doc))
        status, doc = ask("/api/adapters/ZB000001/flash/id")
        check("flash id", status == 200 and doc.get("jedec_id") == "EF 40 18", (status, doc))
        status, doc = ask("/api/adapters/ZB000001/gpio/write", json.dumps({"a": 5, "b": 6}).encode())
        check("gpio write", status == 200 and doc.get("outputs") == [5, 6], (status, doc))
        status, doc = ask("/api/adapters/ZB000001/spi/xfer", json.dumps({"hex": "9F zz"}).encode())
        check("bad hex", status == 400 and "not hex" in doc.get("error", ""), (status, doc))
        status, page = 0, ""
        request = urllib.request.Request(base + "/", headers={"Cookie": f"zorbelt_token={token}"})
        with urllib.request.urlopen(request, timeout=60) as reply:
            status, page = reply.status, reply.read().decode()
        check("page", status == 200 and "Zorbelt console" in page, status)
        if failures:
            sys.exit("\n".join(failures))
        print(f"zorbelt.exe ui served the console under Wine ({time.time() - started:.1f} s)")
    finally:
        run.send_signal(signal.SIGINT)
        run.wait(timeout=120)
        run.stdout.close()
        log.seek(0)
        sys.stderr.write(log.read())


if __name__ == "__main__":
    main()
