# The fake identity provider and Microsoft Graph (identity/server.js), one Node process on two loopback
# ports. Tokens are signed with VELLORA_TEST_TOKEN_KEY (exported by services.sh before any service starts).
#
# Exports VELLORA_TEST_IDP (the authority: http://127.0.0.1:PORT), VELLORA_TEST_GRAPH (the Graph endpoint),
# VELLORA_TEST_TENANT_ID, VELLORA_TEST_CLIENT_ID and VELLORA_TEST_USER_OID (the signed-in user's object id).

identity_start() {
  local idp_port graph_port
  env_export VELLORA_TEST_TENANT_ID "5d7c0e3a-9b1f-4e2d-8c6a-1f0e2d3c4b5a"
  env_export VELLORA_TEST_CLIENT_ID "c3a1e5f7-2b4d-4f6a-8e0c-9d1b3f5a7c9e"
  env_export VELLORA_TEST_USER_OID "8e2f4a6c-1d3b-4c5e-9f7a-0b2d4f6e8a1c"
  idp_port="$(free_port)"
  graph_port="$(free_port)"
  while [ "$graph_port" = "$idp_port" ]; do graph_port="$(free_port)"; done
  start_background identity node "$VELLORA_SERVICES_DIR/identity/server.js" "$idp_port" "$graph_port"
  wait_for_port identity "$idp_port"
  wait_for_port identity "$graph_port"
  env_export VELLORA_TEST_IDP "http://127.0.0.1:$idp_port"
  env_export VELLORA_TEST_GRAPH "http://127.0.0.1:$graph_port"
}

identity_stop() {
  stop_background identity
}
