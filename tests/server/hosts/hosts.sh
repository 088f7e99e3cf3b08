# One game across several hosts, on one machine: network namespaces made here, each a host with one link to a
# switch (a bridge in a namespace of its own), addressed in 127.77.0.0/24 only. Sourced by the several-hosts
# test and bench/hosts. Hosts: db (PostgreSQL, 127.77.0.10), app1..app3 (kumori-server, 127.77.0.11..13),
# lb (nginx balancing the apps, 127.77.0.20:8080) and client (127.77.0.30), where the load runs.
# Needs root, ip (iproute2), nginx and PostgreSQL. hosts_up sets HOSTS_WORK; hosts_down undoes everything.

HOSTS_PREFIX="kh$$"
HOSTS_NET="127.77.0"
HOSTS_PG_PORT=5432
HOSTS_APP_PORT=8765
HOSTS_LB_PORT=8080
declare -A HOSTS_ADDRESS=([db]=10 [app1]=11 [app2]=12 [app3]=13 [lb]=20 [client]=30)
declare -A HOSTS_PID=()
HOSTS_PGBIN="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"

hosts_ns() { echo "$HOSTS_PREFIX-$1"; }
hosts_addr() { echo "$HOSTS_NET.${HOSTS_ADDRESS[$1]}"; }
# hosts_exec HOST CMD...: runs CMD on that host.
hosts_exec() {
  local host="$1"
  shift
  ip netns exec "$(hosts_ns "$host")" "$@"
}

# hosts_can: 0 when namespaces can be made here.
hosts_can() {
  [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null || return 1
  ip netns add "$HOSTS_PREFIX-probe" 2>/dev/null || return 1
  ip netns del "$HOSTS_PREFIX-probe"
}

hosts_up() {
  HOSTS_WORK="$(mktemp -d)"
  chmod 711 "$HOSTS_WORK"
  local sw host ns
  sw="$(hosts_ns switch)"
  ip netns add "$sw"
  ip -n "$sw" link add br0 type bridge
  ip -n "$sw" link set br0 up
  for host in "${!HOSTS_ADDRESS[@]}"; do
    ns="$(hosts_ns "$host")"
    ip netns add "$ns"
    ip link add "$HOSTS_PREFIX-$host" type veth peer name eth0 netns "$ns"
    ip link set "$HOSTS_PREFIX-$host" netns "$sw"
    ip -n "$sw" link set "$HOSTS_PREFIX-$host" master br0 up
    ip -n "$ns" link set lo up
    ip -n "$ns" link set eth0 up
    # Loopback-range addresses on a real link: only 127.0.0.1 stays local, the rest of 127/8 goes by eth0.
    ip netns exec "$ns" sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.eth0.route_localnet=1
    ip -n "$ns" route del local 127.0.0.0/8 dev lo table local
    ip -n "$ns" route replace local 127.0.0.1 dev lo table local
    ip -n "$ns" addr add "$(hosts_addr "$host")/24" dev eth0
  done
}

# hosts_kill NAME [SIGNAL]: a process started by hosts_start.
hosts_kill() {
  local pid="${HOSTS_PID[$1]:-}"
  [ -n "$pid" ] || return 0
  kill "-${2:-TERM}" "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset "HOSTS_PID[$1]"
}

hosts_down() {
  local name host
  for name in "${!HOSTS_PID[@]}"; do hosts_kill "$name" KILL; done
  if [ -n "${HOSTS_WORK:-}" ] && [ -d "$HOSTS_WORK/pg" ]; then
    hosts_exec db runuser -u nobody -- "$HOSTS_PGBIN/pg_ctl" -D "$HOSTS_WORK/pg" -m immediate -w stop \
      >/dev/null 2>&1 || true
  fi
  # Whatever a host still runs goes with it (a balancer's workers outlive a killed master).
  for host in "${!HOSTS_ADDRESS[@]}" switch; do
    ip netns pids "$(hosts_ns "$host")" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
    ip netns del "$(hosts_ns "$host")" 2>/dev/null || true
  done
  [ -n "${HOSTS_WORK:-}" ] && [ -z "${HOSTS_KEEP:-}" ] && rm -rf "$HOSTS_WORK"
}

# hosts_wait_http URL FROM: until URL answers from host FROM (10 s).
hosts_wait_http() {
  for _ in $(seq 1 200); do
    hosts_exec "$2" curl -s -o /dev/null -m 1 "$1" && return 0
    sleep 0.05
  done
  return 1
}

# The database host: a cluster of its own, durable commits, trusted from the hosts' network.
hosts_start_db() {
  local pg="$HOSTS_WORK/pg"
  mkdir -p "$pg" && chown nobody "$pg"
  runuser -u nobody -- "$HOSTS_PGBIN/initdb" -D "$pg" -U kumori -A trust -E UTF8 --no-sync --no-instructions \
    >/dev/null
  echo "host all all $HOSTS_NET.0/24 trust" >>"$pg/pg_hba.conf"
  hosts_exec db runuser -u nobody -- "$HOSTS_PGBIN/pg_ctl" -D "$pg" -l "$pg/pg.log" -w \
    -o "-c listen_addresses='$(hosts_addr db)' -c unix_socket_directories='$pg' -p $HOSTS_PG_PORT -c max_connections=300" \
    start >/dev/null
  hosts_exec db runuser -u nobody -- "$HOSTS_PGBIN/psql" -q -h "$pg" -p "$HOSTS_PG_PORT" -U kumori -d postgres \
    -c "CREATE DATABASE kumori" >/dev/null
}

hosts_db_uri() { echo "postgresql://kumori@$(hosts_addr db):$HOSTS_PG_PORT/kumori"; }

# hosts_psql SQL: one value from the database.
hosts_psql() {
  hosts_exec db runuser -u nobody -- "$HOSTS_PGBIN/psql" -qAt -h "$HOSTS_WORK/pg" -p "$HOSTS_PG_PORT" -U kumori \
    -d kumori -c "$1"
}

# hosts_start_app N SERVER: kumori-server on host appN, on the database host, its links pointing at the balancer.
hosts_start_app() {
  local n="$1" server="$2" config="$HOSTS_WORK/app.json"
  [ -f "$config" ] || python3 - "$config" "http://$(hosts_addr lb):$HOSTS_LB_PORT/side/velmora/" <<'PY'
import json, sys
json.dump({"public_base_url": sys.argv[2], "registration_items": 10000000, "register_rate": {"per_minute": 0},
           "database": {"pool_size": 32}}, open(sys.argv[1], "w"))
PY
  # Not through hosts_exec: $! must be the server itself, not a shell running it.
  ip netns exec "$(hosts_ns "app$n")" "$server" --bind "$(hosts_addr "app$n")" --port "$HOSTS_APP_PORT" --db "$(hosts_db_uri)" \
    --config "$config" >>"$HOSTS_WORK/app$n.out" 2>>"$HOSTS_WORK/app$n.err" &
  HOSTS_PID["app$n"]=$!
  hosts_wait_http "http://$(hosts_addr "app$n"):$HOSTS_APP_PORT/healthz" client
}

# hosts_start_lb N: nginx on the balancer host spreading the calls over app1..appN. A host that refuses a
# connection is passed over for 2 s; a call already sent to a host that died is not sent again (it is not
# idempotent): the client gets 502 and repeats it, as the app does.
hosts_start_lb() {
  local n="$1" dir="$HOSTS_WORK/lb$1" i upstreams=""
  mkdir -p "$dir/tmp"
  for i in $(seq 1 "$n"); do
    upstreams="$upstreams    server $(hosts_addr "app$i"):$HOSTS_APP_PORT max_fails=1 fail_timeout=2s;
"
  done
  cat >"$dir/nginx.conf" <<CONF
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log;
daemon off;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  upstream game {
$upstreams    keepalive 256;
  }
  server {
    listen $(hosts_addr lb):$HOSTS_LB_PORT;
    location / {
      proxy_pass http://game;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_next_upstream error timeout;
      proxy_connect_timeout 1s;
      proxy_read_timeout 20s;
    }
  }
}
CONF
  ip netns exec "$(hosts_ns lb)" nginx -p "$dir" -c "$dir/nginx.conf" >"$dir/out" 2>&1 &
  HOSTS_PID["lb$n"]=$!
  hosts_wait_http "http://$(hosts_addr lb):$HOSTS_LB_PORT/healthz" client
}

hosts_lb_base() { echo "http://$(hosts_addr lb):$HOSTS_LB_PORT/side/velmora/"; }
