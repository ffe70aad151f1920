#!/usr/bin/env bash
# The console's request guard over real HTTP against `orvane --serve`: Host, Origin and token
# checks with their exact refusals, methods per route, static-file traversal attempts, the
# headers of admitted and refused answers, and the token file kept the user's alone.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"

start_console
head -n1 "$dir/console.out" | grep -qx "Orvane local UI http://127.0.0.1:$port/" \
  || fail "first start-up line: $(head -n1 "$dir/console.out")"
sed -n 2p "$dir/console.out" | grep -qx "local token (header X-Velmo-Token): $data/web_token.txt" \
  || fail "second start-up line: $(sed -n 2p "$dir/console.out")"
grep -q "$token" "$dir/console.out" "$dir/console.err" && fail "the token was printed"
[ "${#token}" = 32 ] || fail "token length ${#token}"
[ "$(stat -c %a "$data/web_token.txt")" = 600 ] || fail "token file mode"

host_refused='{"error":"host not allowed"}'
origin_refused='{"error":"origin not allowed"}'
unauthorized='{"error":"unauthorized"}'
not_found='{"detail":"Not Found"}'
not_allowed='{"detail":"Method Not Allowed"}'
secure_headers=(-H "x-velmo-token: $token")

# Each row: method, path, expected status, expected body ("-": not compared), curl options.
check() {
  local method="$1" path="$2" want_status="$3" want_body="$4"; shift 4
  request "$method" "$path" "$@"
  [ "$status" = "$want_status" ] || fail "$method $path $*: status $status, not $want_status"
  if [ "$want_body" != - ] && [ "$(cat "$dir/body")" != "$want_body" ]; then
    fail "$method $path $*: body $(cat "$dir/body"), not $want_body"
  fi
  local cache; cache="$(header Cache-Control)"
  case "$want_status" in
    401|403)
      [ -z "$cache" ] || fail "$method $path $*: a refusal carries Cache-Control $cache" ;;
    *)
      [ "$cache" = no-store ] || fail "$method $path $*: Cache-Control '$cache'"
      [ "$(header X-Frame-Options)" = DENY ] || fail "$method $path $*: X-Frame-Options"
      [ "$(header Content-Security-Policy)" = "frame-ancestors 'none'" ] \
        || fail "$method $path $*: Content-Security-Policy" ;;
  esac
}

# Host: the name before the first ":" must be exactly localhost or 127.0.0.1.
check GET /api/status 200 - -H "Host: localhost"
check GET /api/status 200 - -H "Host: 127.0.0.1"
check GET /api/status 200 - -H "Host: 127.0.0.1:8765"
check GET /api/status 200 - -H "Host: localhost:9999"
check GET /api/status 403 "$host_refused" -H "Host:"
check GET /api/status 403 "$host_refused" -H "Host;"
check GET /api/status 403 "$host_refused" -H "Host: evil.example"
check GET /api/status 403 "$host_refused" -H "Host: LOCALHOST:8765"
check GET /api/status 403 "$host_refused" -H "Host: localhost.rebind.example"
check GET /api/status 403 "$host_refused" -H "Host: 127.0.0.1.nip.io:8765"
check GET /api/status 403 "$host_refused" -H "Host: [::1]:8765"
check GET /api/status 403 "$host_refused" -H "Host: evil.example" -H "Origin: http://evil.example"
check GET /static/console.css 403 "$host_refused" -H "Host: evil.example"

# Origin: absent or empty passes; otherwise http:// with one of the two names and a port.
check GET /api/status 200 - -H "Origin;"
check GET /api/status 200 - -H "Origin: http://127.0.0.1:8765"
check GET /api/status 200 - -H "Origin: http://localhost"
check GET /api/status 200 - -H "Origin: http://localhost:3000"
check GET /api/status 403 "$origin_refused" -H "Origin: null"
check GET /api/status 403 "$origin_refused" -H "Origin: https://localhost"
check GET /api/status 403 "$origin_refused" -H "Origin: file://localhost"
check GET /api/status 403 "$origin_refused" -H "Origin: http://localhost.evil.example"
check GET /api/status 403 "$origin_refused" -H "Origin: http://127.0.0.1.evil.example:8765"
check GET /api/status 403 "$origin_refused" -H "Origin: http://127.0.0.1:"
check GET /api/status 403 "$origin_refused" -H "Origin: http://127.0.0.1:80x"
check GET /api/status 403 "$origin_refused" -H "Origin: http://evil.example"
check POST /api/status 403 "$origin_refused" "${secure_headers[@]}" -H "Origin: http://evil.example"

# Token: any method but GET, HEAD and OPTIONS under /api/. A POST to a GET route that passes
# the guard is answered 405 by the router.
check POST /api/status 401 "$unauthorized"
check POST /api/status 405 "$not_allowed" -H "x-velmo-token: $token"
check POST /api/status 405 "$not_allowed" -H "x-velmo-token: $token" -d '{"a": 1}'
check POST /api/status 401 "$unauthorized" -d ''
check POST /api/status 405 "$not_allowed" -H "X-Velmo-Token: $token"
check POST /api/status 405 "$not_allowed" -b "velmo_token=$token"
check POST /api/status 405 "$not_allowed" -b "other=1; velmo_token=$token"
check POST /api/status 405 "$not_allowed" -H "x-velmo-token: $token" -b "velmo_token=wrong"
check POST /api/status 405 "$not_allowed" -H "x-velmo-token;" -b "velmo_token=$token"
check POST /api/status 401 "$unauthorized" -H "x-velmo-token: wrong" -b "velmo_token=$token"
check POST /api/status 401 "$unauthorized" -H "x-velmo-token: ${token}x"
check POST /api/status 401 "$unauthorized" -H "x-velmo-token: ${token:0:31}"
check POST /api/status 401 "$unauthorized" -H "x-velmo-token;"
check POST /api/status 401 "$unauthorized" -b "velmo_token="
check PUT /api/anything 401 "$unauthorized"
check DELETE /api/status 401 "$unauthorized"
check PATCH /api/status 401 "$unauthorized"
check OPTIONS /api/status 405 "$not_allowed"
check POST / 405 "$not_allowed"
# The guard sees the decoded path, as the router does.
check POST /api%2Fstatus 401 "$unauthorized"
check POST /%61pi/status 401 "$unauthorized"
check POST /api/%73tatus 405 "$not_allowed" "${secure_headers[@]}"

# Methods per route: HEAD only for static files; unknown paths 404.
check GET /docs 404 "$not_found"
check GET /redoc 404 "$not_found"
check GET /openapi.json 404 "$not_found"
check GET /api/nothing-here 404 "$not_found"
check HEAD /api/status 405 -
check HEAD / 405 -
check HEAD /nothing-here 404 -
check HEAD /static/console.css 200 -
check POST /static/console.css 405 "$not_allowed"
check GET / 200 -
check GET /api/profile/active 200 -
check GET /api/workbooks 200 '{"workbooks":[]}'

# Static files: only regular files inside the static folder.
check GET /static/console.css 200 -
[ "$(header Content-Type)" = "text/css; charset=utf-8" ] || fail "css type $(header Content-Type)"
cmp -s "$dir/body" "$build/app/web/static/console.css" || fail "css content"
for path in /static /static/ /static//console.css /static/./console.css \
            /static/../templates/index.html /static/%2e%2e/templates/index.html \
            /static/..%2Ftemplates%2Findex.html /static/%2E%2E%2F%2E%2E%2Forvane \
            '/static/..\templates\index.html' /static/..%5Ctemplates%5Cindex.html \
            /static/console.css%00.png /static/c:console.css /static/missing.css \
            /static/../../orvane; do
  check GET "$path" 404 "$not_found"
done

# A handler's answer that passes the guard is compact UTF-8 JSON.
request GET /api/status
[ "$(header Content-Type)" = application/json ] || fail "status type $(header Content-Type)"
grep -q '"state":"STOPPED","watcher_pid":null' "$dir/body" || fail "status body $(cat "$dir/body")"

# The token file is the user's alone: one that others may read is made so at the next start,
# its token kept; one that belongs to another user is refused (as root only: others cannot
# give a file away).
stop_console
old_token="$token"
chmod 0644 "$data/web_token.txt"
start_console
[ "$(stat -c %a "$data/web_token.txt")" = 600 ] || fail "token file mode after start: $(stat -c %a "$data/web_token.txt")"
[ "$token" = "$old_token" ] || fail "the token changed"
stop_console
if [ "$(id -u)" = 0 ]; then
  chown 65534:65534 "$data/web_token.txt"
  expect_status 1 env ORVANE_CONSOLE_PORT="$port" "$build/orvane" --serve
  grep -qx "orvane: The file belongs to another user: '$data/web_token.txt'" "$dir/err" \
    || fail "another user's token file: $(cat "$dir/err")"
  [ "$(stat -c %u "$data/web_token.txt")" = 65534 ] || fail "another user's token file was replaced"
fi
echo ok
