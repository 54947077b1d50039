# Azurite, the Blob service emulator, twice: plain HTTP for calls authorised by a SAS, and HTTPS with
# token checks (--oauth basic) for Get User Delegation Key. The HTTPS instance uses a self-signed
# certificate made here for 127.0.0.1 and the account's host name.
#
# Exports VELLORA_TEST_AZURITE_BLOB, VELLORA_TEST_AZURITE_HTTPS (account endpoints in path style:
# http(s)://127.0.0.1:PORT/devstoreaccount1), VELLORA_TEST_CA, and when the host name resolves to
# 127.0.0.1, VELLORA_TEST_AZURITE_BLOB_HOST / VELLORA_TEST_AZURITE_HTTPS_HOST (the same accounts in
# product style: http(s)://devstoreaccount1.blob.vellora.test:PORT).

AZURITE_ACCOUNT_HOST=devstoreaccount1.blob.vellora.test

azurite_hosts_entry() {
  grep -qE "^[[:space:]]*127\.0\.0\.1[[:space:]].*\b${AZURITE_ACCOUNT_HOST//./\\.}\b" /etc/hosts 2>/dev/null && return 0
  if [ "$(id -u)" -eq 0 ]; then
    # Added once: AzCopy tells blob sources by their host name, so it needs a real-looking one.
    {
      [ -z "$(tail -c1 /etc/hosts 2>/dev/null)" ] || echo
      printf '127.0.0.1 %s\n' "$AZURITE_ACCOUNT_HOST"
    } >> /etc/hosts 2>/dev/null || true
  fi
  grep -qE "^[[:space:]]*127\.0\.0\.1[[:space:]].*\b${AZURITE_ACCOUNT_HOST//./\\.}\b" /etc/hosts 2>/dev/null
}

azurite_start() {
  local dir="$VELLORA_SERVICES_STATE/azurite"
  local bin="$VELLORA_SERVICES_DIR/node_modules/azurite/dist/src/blob/main.js"
  mkdir -p "$dir/http" "$dir/https"

  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" -subj "/CN=$AZURITE_ACCOUNT_HOST" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:$AZURITE_ACCOUNT_HOST" \
    -addext "extendedKeyUsage=serverAuth" > "$dir/openssl.log" 2>&1
  env_export VELLORA_TEST_CA "$dir/cert.pem"

  local common=(--blobHost 127.0.0.1 --silent --disableTelemetry --blobKeepAliveTimeout 30)
  local http_port https_port
  http_port="$(free_port)"
  start_background azurite-http node "$bin" "${common[@]}" --blobPort "$http_port" --location "$dir/http"
  https_port="$(free_port)"
  start_background azurite-https node "$bin" "${common[@]}" --blobPort "$https_port" --location "$dir/https" \
    --oauth basic --cert "$dir/cert.pem" --key "$dir/key.pem"
  wait_for_port azurite-http "$http_port"
  wait_for_port azurite-https "$https_port"

  env_export VELLORA_TEST_AZURITE_BLOB "http://127.0.0.1:$http_port/devstoreaccount1"
  env_export VELLORA_TEST_AZURITE_HTTPS "https://127.0.0.1:$https_port/devstoreaccount1"
  if azurite_hosts_entry; then
    env_export VELLORA_TEST_AZURITE_BLOB_HOST "http://$AZURITE_ACCOUNT_HOST:$http_port"
    env_export VELLORA_TEST_AZURITE_HTTPS_HOST "https://$AZURITE_ACCOUNT_HOST:$https_port"
  else
    echo "note: no hosts entry for $AZURITE_ACCOUNT_HOST (needs root once); tests that need it will skip" >&2
  fi
}

azurite_stop() {
  stop_background azurite-https
  stop_background azurite-http
}
