# The stand-in listing service (listing/fake-listing.js): a Blob service that makes up its containers from
# their names (MODE-COUNT-SIZE), for listings larger or stranger than the emulator holds.
# Exports VELLORA_TEST_LISTING=http://127.0.0.1:PORT/devstoreaccount1 (the emulator's account and key).

listing_start() {
  local port
  port="$(free_port)"
  start_background listing node "$VELLORA_SERVICES_DIR/listing/fake-listing.js" "$port"
  wait_for_port listing "$port"
  env_export VELLORA_TEST_LISTING "http://127.0.0.1:$port/devstoreaccount1"
}

listing_stop() {
  stop_background listing
}
