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

# measure LABEL URL SCRIPT TARGET [CONNECTIONS]: wrk with 2 threads and 64 (or CONNECTIONS) connections for
# $duration; prints the rows.
measure() {
  local label="$1" url="$2" script="$3" target="$4" connections="${5:-64}"
  local out rps p99 errors
  out="$(wrk -t2 -c"$connections" -d"$duration" --latency -s "$script" "$url")"
  rps="$(printf '%s\n' "$out" | awk '/^Requests\/sec:/ { printf "%d", $2 }')"
  p99="$(printf '%s\n' "$out" | awk '$1 == "99%" { print $2 }')"
  errors="$(printf '%s\n' "$out" | awk '
    /Non-2xx or 3xx responses:/ { printf "%s non-2xx; ", $NF }
    /Socket errors:/ { sub(/.*Socket errors: /, ""); printf "socket %s", $0 }')"
  echo "| $label requests per second | ${rps:-?} | ${target} |"
  echo "| $label p99 latency | $(to_ms "${p99:-0}") ms | |"
  if [ -n "$errors" ]; then echo "| $label errors | $errors | 0 |"; fi
}
