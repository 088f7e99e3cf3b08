# Shared by the server benchmarks (sourced): the app's request body for wrk and the rows of one measurement.

# register_and_write_script BASE FILE [USERS]: registers USERS users (1 by default) at BASE and writes FILE, a wrk
# script posting their bodies in turn, each exactly as the app writes it (last value without CR LF).
register_and_write_script() {
  local base="$1" file="$2" users="${3:-1}" answer uid token bodies=""
  local boundary="MPFD-00000000000000000000000000000000000bench"
  for _ in $(seq 1 "$users"); do
    answer="$(curl -s -F app_ver=1 -F platform=Android -F model=bench -F platform_ver=14 "${base}user/register.php")"
    read -r uid token < <(printf '%s' "$answer" | python3 -c \
      'import json,sys; p=json.load(sys.stdin)["profile"]; print(p["uid"], p["token"])')
    bodies="$bodies  body(\"$uid\", \"$token\"),
"
  done
  cat >"$file" <<LUA
local b = "$boundary"
local function part(name, value) return "--" .. b .. "\r\nContent-Disposition: form-data; name=\"" .. name .. "\"\r\n\r\n" .. value end
local function body(uid, token)
  return "\r\n\r\n" .. part("product_id", "2") .. "\r\n" .. part("uid", uid) .. "\r\n" .. part("token", token) .. "\r\n--" .. b .. "--\r\n"
end
local bodies = {
$bodies}
wrk.method = "POST"
wrk.headers["MIME-Version"] = "1.0"
wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. b
wrk.body = bodies[1]
local turn = 0
if #bodies > 1 then
  request = function()
    turn = turn % #bodies + 1
    return wrk.format(nil, nil, nil, bodies[turn])
  end
end
LUA
}

# wrk latency text (e.g. 812.00us, 3.41ms, 1.20s) in milliseconds.
to_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n = n; else if (v ~ /s$/) n *= 1000
    printf "%.2f", n }'
}

# wrk's threads: enough that wrk is not what caps a fast server on loopback (2 topped out near 240 k requests/s).
wrk_threads="${KUMORI_BENCH_WRK_THREADS:-8}"

# measure LABEL URL SCRIPT TARGET [CONNECTIONS] [P99_TARGET]: wrk with $wrk_threads threads (at most one a
# connection) and 64 (or CONNECTIONS) connections for $duration; prints the rows and leaves the numbers in
# last_rps and last_p99_ms.
measure() {
  local label="$1" url="$2" script="$3" target="$4" connections="${5:-64}" p99_target="${6:-}"
  local out rps p99 errors threads="$wrk_threads"
  [ "$threads" -gt "$connections" ] && threads="$connections"
  out="$(wrk -t"$threads" -c"$connections" -d"$duration" --latency -s "$script" "$url")"
  rps="$(printf '%s\n' "$out" | awk '/^Requests\/sec:/ { printf "%d", $2 }')"
  p99="$(printf '%s\n' "$out" | awk '$1 == "99%" { print $2 }')"
  errors="$(printf '%s\n' "$out" | awk '
    /Non-2xx or 3xx responses:/ { printf "%s non-2xx; ", $NF }
    /Socket errors:/ { sub(/.*Socket errors: /, ""); printf "socket %s", $0 }')"
  last_rps="${rps:-0}"
  last_p99_ms="$(to_ms "${p99:-0}")"
  echo "| $label requests per second | ${rps:-?} | ${target} |"
  echo "| $label p99 latency | $last_p99_ms ms | $p99_target |"
  if [ -n "$errors" ]; then echo "| $label errors | $errors | 0 |"; fi
}

# ratio A B: A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }'; }

# free_port: a TCP port on 127.0.0.1 no one listens on now.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# start_nginx DIR PORT: Debian's nginx serving the files of DIR/html on 127.0.0.1:PORT as the peer: one worker
# a core, no access log, keep-alive as the game server's (1000 requests), POSTs answered with the file too.
# Sets nginx_pid; 1 when nginx is missing or did not start.
start_nginx() {
  local dir="$1" port="$2" nginx
  nginx="$(command -v nginx || echo /usr/sbin/nginx)"
  [ -x "$nginx" ] || return 1
  mkdir -p "$dir/tmp"
  # Its workers drop root for nobody: they must reach the files.
  chmod a+x "$(dirname "$dir")" && chmod -R a+rX "$dir/html"
  cat >"$dir/nginx.conf" <<CONF
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $dir/html;
    default_type "application/json; charset=utf-8";
    location / { error_page 405 =200 \$uri; }
  }
}
CONF
  "$nginx" -p "$dir" -c "$dir/nginx.conf" >"$dir/out" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.05
  done
  return 1
}

# measure_spends LABEL BASE WORK [USERS] [TARGET] [P99_TARGET]: real spends, USERS (64) users each on its own
# wrk thread and connection, so its answers come in the order of its calls and each consume_unmanaged.php call
# sends the deal token the previous answer gave. Prints the rows; leaves spends/s in last_spends, p99 in
# last_p99_ms.
measure_spends() {
  local label="$1" base="$2" work="$3" spenders="${4:-64}" target="${5:-}" p99_target="${6:-}"
  local boundary="MPFD-00000000000000000000000000000000000bench" answer u t deal out ok refused secs p99
  echo "users = {" >"$work/users.lua"
  for _ in $(seq 1 "$spenders"); do
    answer="$(curl -s -F app_ver=1 -F platform=Android -F model=bench -F platform_ver=14 "${base}user/register.php")"
    read -r u t < <(printf '%s' "$answer" | python3 -c \
      'import json,sys; p=json.load(sys.stdin)["profile"]; print(p["uid"], p["token"])')
    deal="$(curl -s -F product_id=2 -F uid="$u" -F token="$t" "${base}item/get_item.php" | python3 -c \
      'import json,sys; print(json.load(sys.stdin)["deal_token"])')"
    echo "  {\"$u\", \"$t\", \"$deal\"}," >>"$work/users.lua"
  done
  echo "}" >>"$work/users.lua"
  cat >"$work/spend.lua" <<LUA
dofile("$work/users.lua")
local b = "$boundary"
local threads = {}
local next_user = 1
function setup(thread)
  local u = users[next_user]
  next_user = next_user + 1
  thread:set("uid", u[1]); thread:set("token", u[2]); thread:set("deal", u[3]); thread:set("id", next_user)
  table.insert(threads, thread)
end
local function part(name, value) return "--" .. b .. "\r\nContent-Disposition: form-data; name=\"" .. name .. "\"\r\n\r\n" .. value end
n, ok, refused = 0, 0, 0
function request()
  n = n + 1
  local body = "\r\n\r\n" .. part("product_id", "2") .. "\r\n" .. part("uid", uid) .. "\r\n" .. part("token", token)
    .. "\r\n" .. part("deal_token", deal) .. "\r\n" .. part("transaction_id", "bench-" .. id .. "-" .. n) .. "\r\n--" .. b .. "--\r\n"
  return wrk.format("POST", nil, {["MIME-Version"] = "1.0", ["Content-Type"] = "multipart/form-data; boundary=" .. b}, body)
end
function response(status, headers, body)
  local nextDeal = body:match('"next_deal_token":"(%x+)"')
  if nextDeal then deal = nextDeal end
  if status == 200 and body:find('"result":"success"', 1, true) then ok = ok + 1 else refused = refused + 1 end
end
function done(summary, latency, requests)
  local total_ok, total_refused = 0, 0
  for _, t in ipairs(threads) do total_ok = total_ok + t:get("ok"); total_refused = total_refused + t:get("refused") end
  io.write(string.format("spends_ok %d\nspends_refused %d\nseconds %.3f\n", total_ok, total_refused, summary.duration / 1e6))
end
LUA
  out="$(wrk -t"$spenders" -c"$spenders" -d"$duration" --latency -s "$work/spend.lua" "${base}item/consume_unmanaged.php")"
  ok="$(awk '/^spends_ok/ {print $2}' <<<"$out")"
  refused="$(awk '/^spends_refused/ {print $2}' <<<"$out")"
  secs="$(awk '/^seconds/ {print $2}' <<<"$out")"
  p99="$(printf '%s\n' "$out" | awk '$1 == "99%" { print $2 }')"
  last_spends="$(awk -v o="${ok:-0}" -v s="${secs:-1}" 'BEGIN { printf "%d", o / s }')"
  last_p99_ms="$(to_ms "${p99:-0}")"
  echo "| $label real spends (consume_unmanaged.php, ${spenders} users) per second | $last_spends | $target |"
  echo "| $label real spends p99 latency | $last_p99_ms ms | $p99_target |"
  echo "| $label real spends refused | ${refused:-?} | 0 |"
}
