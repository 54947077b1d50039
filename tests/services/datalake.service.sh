# The fake Data Lake endpoint (datalake/fake-datalake.js): List Paths and Get Access Control over a tree
# that tests load through its admin calls. Exports VELLORA_TEST_DATALAKE=http://127.0.0.1:PORT/
# (tokens are checked with VELLORA_TEST_TOKEN_KEY, which services.sh exports before this starts).

datalake_start() {
  local port
  port="$(free_port)"
  start_background datalake node "$VELLORA_SERVICES_DIR/datalake/fake-datalake.js" "$port"
  wait_for_port datalake "$port"
  env_export VELLORA_TEST_DATALAKE "http://127.0.0.1:$port/"
}

datalake_stop() {
  stop_background datalake
}
