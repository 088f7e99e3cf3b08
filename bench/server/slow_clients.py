#!/usr/bin/env python3
# Keeps N loopback connections busy sending a request head one header line every
# INTERVAL seconds, never finishing it, and opens a new one for each the server
# closes; stops after SECONDS.   slow_clients.py PORT N INTERVAL SECONDS
import socket
import sys
import time

port, count, interval, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
head = b"POST /side/velmora/user/init.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"


def fresh():
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=1)
        s.setblocking(False)
        s.send(head)
        return s
    except OSError:
        return None


conns = [fresh() for _ in range(count)]
end = time.time() + seconds
line = 0
while time.time() < end:
    time.sleep(interval)
    line += 1
    for i, s in enumerate(conns):
        try:
            if s is None:
                raise OSError
            s.send(b"X-Slow-%d: 1\r\n" % line)
        except OSError:
            if s is not None:
                s.close()
            conns[i] = fresh()
for s in conns:
    if s is not None:
        s.close()
