# Sourced by end-to-end scripts after simdesk_daemon.bash: a throw-away test CA trusted through
# SSL_CERT_FILE, an orvane-adminsim process serving HTTPS for "localhost" with it, and a device
# identity in the data folder whose secret the double knows.
# Defines start_adminsim, admin_control and the variables admin_url, admin_public_key,
# device_id; start_adminsim must run before the console starts.

# The first JSON string or number member NAME of a one-line JSON object in FILE.
json_member() {
  sed -n "s/.*\"$1\": *\"\{0,1\}\([^\",}]*\).*/\1/p" "$2" | head -n1
}

# Starts the double: makes the CA and the server certificate, waits for the ready file, writes
# device.json and machine.json (the secret in the development form) and registers the device.
start_adminsim() {
  local ca="$dir/ca"
  mkdir -p "$ca"
  (
    cd "$ca"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj /CN=test-ca -keyout ca.key -out ca.pem \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
      >server.ext
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost \
      -keyout server.key -out server.csr
    openssl x509 -req -days 2 -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
      -extfile server.ext -out server.pem
  ) >/dev/null 2>&1 || fail "test CA"
  export SSL_CERT_FILE="$ca/ca.pem"
  unset SSL_CERT_DIR http_proxy https_proxy HTTPS_PROXY ALL_PROXY all_proxy

  "$build/orvane-adminsim" --cert "$ca/server.pem" --key "$ca/server.key" \
    --ready-file "$dir/adminsim.json" >"$dir/adminsim.out" 2>&1 &
  adminsim=$!
  console_pids+=("$adminsim")
  for _ in $(seq 400); do [ -s "$dir/adminsim.json" ] && break; sleep 0.025; done
  [ -s "$dir/adminsim.json" ] || fail "adminsim did not start: $(cat "$dir/adminsim.out")"
  admin_url="https://localhost:$(json_member port "$dir/adminsim.json")"
  admin_control="http://127.0.0.1:$(json_member control_port "$dir/adminsim.json")"
  admin_public_key="$(json_member public_key "$dir/adminsim.json")"

  device_id="$(cat /proc/sys/kernel/random/uuid)"
  local secret
  secret="$(head -c 32 /dev/urandom | base64 | tr '+/' '-_')"
  mkdir -p "$data"
  printf '{"machine_id": "%s", "device_id": "%s", "credential_blob": "%s", "credential_protection": "plaintext_dev"}\n' \
    "$device_id" "$device_id" "$secret" >"$data/device.json"
  printf '{"machine_id": "%s", "send_input_x": 0.5, "send_input_y": 0.9}\n' "$device_id" \
    >"$data/machine.json"
  admin_control /control/device "{\"device_id\": \"$device_id\", \"secret\": \"$secret\"}"
}

# admin_control PATH [JSON]: a control request to the double (POST with a body, else GET); its
# answer is left in $dir/admin_answer.
admin_control() {
  local how=()
  [ $# -ge 2 ] && how=(-X POST -H 'Content-Type: application/json' --data-binary "$2")
  local got
  got="$(curl -s -o "$dir/admin_answer" -w '%{http_code}' "${how[@]}" "$admin_control$1")"
  [ "$got" = 200 ] || fail "adminsim control $1: $got $(cat "$dir/admin_answer")"
}
