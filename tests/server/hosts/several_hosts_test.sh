#!/usr/bin/env bash
# One game across several hosts: three kumori-server hosts on a PostgreSQL host behind nginx, in network
# namespaces made here. Players spend through the balancer while one server host is killed (SIGKILL) and
# brought back. Afterwards: every spend a player was told was done is in the ledger, no spend is there twice,
# each player's items and spend count match its ledger, and no player saw anything but calls made again.
#   several_hosts_test.sh KUMORI_SERVER
# Exits 77 (skipped) where namespaces cannot be made (not root, no iproute2) or nginx or PostgreSQL is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
server="${1:?usage: several_hosts_test.sh KUMORI_SERVER}"
. "$here/hosts.sh"

if ! hosts_can; then
  echo "several hosts: skipped, network namespaces cannot be made here (needs root and iproute2)"
  exit 77
fi
if ! command -v nginx >/dev/null || [ ! -x "$HOSTS_PGBIN/initdb" ]; then
  echo "several hosts: skipped, nginx or PostgreSQL is missing (scripts/setup installs them)"
  exit 77
fi
trap hosts_down EXIT

hosts_up
hosts_start_db
for i in 1 2 3; do hosts_start_app "$i" "$server"; done
hosts_start_lb 3

hosts_exec client python3 "$here/spend_client.py" "$(hosts_lb_base)" 24 10 "$HOSTS_WORK/result.json" &
client=$!
sleep 3
hosts_kill app2 KILL
sleep 3
hosts_start_app 2 "$server"
wait "$client"
# The host brought back serves through the balancer again.
back="$(hosts_exec client curl -s -o /dev/null -w '%{http_code}' "http://$(hosts_addr app2):$HOSTS_APP_PORT/healthz")"

hosts_psql "SELECT uid || ' ' || ref FROM ledger WHERE kind = 'consume'" >"$HOSTS_WORK/ledger.txt"
hosts_psql "SELECT u.uid || ' ' || u.item || ' ' || u.consume_count || ' ' || COALESCE(SUM(l.delta), 0)
            FROM users u LEFT JOIN ledger l ON l.uid = u.uid GROUP BY u.uid, u.item, u.consume_count" \
  >"$HOSTS_WORK/users.txt"

python3 - "$HOSTS_WORK" "$back" <<'PY'
import collections, json, sys
work, back = sys.argv[1], sys.argv[2]
result = json.load(open(f"{work}/result.json"))
rows = [line.split(" ", 1) for line in open(f"{work}/ledger.txt").read().split("\n") if line]
in_ledger = collections.Counter((uid, ref) for uid, ref in rows)
users = {}
for line in open(f"{work}/users.txt").read().split("\n"):
    if line:
        uid, item, count, total = line.split(" ")
        users[uid] = (int(item), int(count), int(total))
checks = []
def check(what, ok, detail=""):
    checks.append(ok)
    print(("ok     " if ok else "FAILED ") + what + (f": {detail}" if detail and not ok else ""))
acked = [(p["uid"], tx) for p in result["players"] for tx in p["acked"]]
lost = [a for a in acked if in_ledger[a] == 0]
twice = [k for k, n in in_ledger.items() if n > 1]
check(f"{len(acked)} acknowledged spends, none lost", bool(acked) and not lost, f"{len(lost)} lost, e.g. {lost[:3]}")
check("no spend in the ledger twice", not twice, str(twice[:3]))
wrong = []
for p in result["players"]:
    if p["uid"] is None or p["uid"] not in users:
        wrong.append(p["uid"])
        continue
    item, count, total = users[p["uid"]]
    spent = sum(1 for uid, _ in rows if uid == p["uid"])
    # Each player finished every spend it began: the ledger holds exactly its acknowledged ones.
    if not (spent == count == len(p["acked"]) and item == 10000000 - count and total == item):
        wrong.append((p["uid"], item, count, total, len(p["acked"])))
check("each player's items, spend count and ledger agree with what it was told", not wrong, str(wrong[:3]))
check("players saw only calls made again, no failure", not result["failures"], str(result["failures"][:3]))
check(f"the kill was felt: {result['retries']} calls made again", result["retries"] > 0)
check("the host brought back answers", back == "200", back)
passed = sum(checks)
print(f"{passed} passed, {len(checks) - passed} failed")
sys.exit(0 if all(checks) else 1)
PY
