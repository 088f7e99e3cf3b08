#!/usr/bin/env python3
"""Players spending through the balancer, each call made again until it is answered, as the app does.

spend_client.py BASE USERS SECONDS OUT

Every player registers, asks for its deal token, then spends one item after another until SECONDS have passed,
each spend with a transaction id of its own and the deal token the previous answer gave. A call without an
answer, or with an error status (a balancer's 502 while a host is down), is made again, the same call, every
50 ms (at most 400 times). An answer of status 200 that refuses the spend is a failure. OUT gets, as JSON, each
player's uid and the transaction ids of the spends it was told were done, the count of calls made again and the
failures."""
import http.client
import json
import sys
import threading
import time
import urllib.parse

BOUNDARY = "MPFD-00000000000000000000000000000000000hosts"


def body(fields):
    parts = ["\r\n\r\n"]
    for i, (name, value) in enumerate(fields):
        parts.append(f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}')
        if i + 1 < len(fields):
            parts.append("\r\n")
    parts.append(f"\r\n--{BOUNDARY}--\r\n")
    return "".join(parts).encode()


class Player(threading.Thread):
    def __init__(self, base, until, shared):
        super().__init__(daemon=True)
        self.url = urllib.parse.urlsplit(base)
        self.until = until
        self.shared = shared
        self.conn = None
        self.uid = None
        self.acked = []

    def call(self, endpoint, fields):
        data = body(fields)
        for _ in range(400):
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection(self.url.hostname, self.url.port, timeout=20)
                self.conn.request("POST", self.url.path + endpoint, data,
                                  {"Content-Type": "multipart/form-data; boundary=" + BOUNDARY})
                res = self.conn.getresponse()
                text = res.read()
                if res.status == 200:
                    return json.loads(text)
            except (OSError, http.client.HTTPException):
                self.conn = None
            with self.shared["lock"]:
                self.shared["retries"] += 1
            time.sleep(0.05)
        raise RuntimeError(endpoint + ": no answer after 400 attempts")

    def fail(self, what):
        with self.shared["lock"]:
            self.shared["failures"].append(what)

    def run(self):
        try:
            reg = self.call("user/register.php", [("app_ver", "1"), ("platform", "Android"), ("model", "hosts")])
            self.uid, token = reg["profile"]["uid"], reg["profile"]["token"]
            who = [("token", token), ("uid", self.uid)]
            deal = self.call("item/get_item.php", who + [("product_id", "2")])["deal_token"]
            n = 0
            while time.monotonic() < self.until:
                tx = f"{self.uid}-{n}"
                answer = self.call("item/consume_unmanaged.php",
                                   who + [("product_id", "2"), ("transaction_id", tx), ("deal_token", deal)])
                if answer.get("result") != "success":
                    self.fail(f"{tx}: {answer}")
                    return
                self.acked.append(tx)
                deal = answer["next_deal_token"]
                n += 1
        except Exception as e:  # a player that gave up is a failure, never a crash of the others
            self.fail(f"{self.uid}: {e}")


def main():
    base, users, seconds, out = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    shared = {"lock": threading.Lock(), "retries": 0, "failures": []}
    until = time.monotonic() + seconds
    players = [Player(base, until, shared) for _ in range(users)]
    for p in players:
        p.start()
    for p in players:
        p.join()
    json.dump({"players": [{"uid": p.uid, "acked": p.acked} for p in players],
               "retries": shared["retries"], "failures": shared["failures"]}, open(out, "w"))
    spent = sum(len(p.acked) for p in players)
    print(f"spends acknowledged {spent}, calls made again {shared['retries']}, failures {len(shared['failures'])}")


if __name__ == "__main__":
    main()
