#!/usr/bin/env python3
"""The far side of a pseudo-terminal, driven over JSON lines (see pty.mjs).

Prints {"path": <terminal path>} first. Then, on stdin:
  {"write": [bytes...]}  writes the bytes into the terminal; answers {"wrote": n}
  {"hangup": true}       closes both sides (the device goes away); answers {"hungup": true}
  {"pause": true}        stops reading the terminal (a line nobody reads); answers {"paused": true}
  {"resume": true}       reads it again; answers {"resumed": true}
On stdout, every read from the terminal: {"read": [bytes...]}.
Ends when stdin ends.
"""
import json
import os
import select
import sys
import threading
import tty

out_lock = threading.Lock()


def say(obj):
    with out_lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def main():
    master, slave = os.openpty()
    # Raw from the start, so nothing written before the far end configures
    # the line is echoed or translated. The slave side stays open here, so
    # the line lives on while the port is closed and opened again.
    tty.setraw(slave)
    closed = threading.Event()
    reading = threading.Event()
    reading.set()

    def pump():
        while not closed.is_set():
            if not reading.wait(0.1):
                continue
            try:
                ready, _, _ = select.select([master], [], [], 0.1)
                if not ready:
                    continue
                data = os.read(master, 65536)
            except OSError:
                return
            if data:
                say({"read": list(data)})

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    say({"path": os.ttyname(slave)})
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        cmd = json.loads(line)
        if "write" in cmd:
            data = bytes(cmd["write"])
            n = 0
            while n < len(data):
                n += os.write(master, data[n:])
            say({"wrote": n})
        elif cmd.get("pause"):
            reading.clear()
            say({"paused": True})
        elif cmd.get("resume"):
            reading.set()
            say({"resumed": True})
        elif cmd.get("hangup"):
            closed.set()
            reader.join()
            os.close(master)
            os.close(slave)
            say({"hungup": True})
    closed.set()


if __name__ == "__main__":
    main()
