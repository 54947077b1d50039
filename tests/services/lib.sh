# Helpers for the *.service.sh files; sourced by services.sh.

# A free TCP port on the loopback interface.
free_port() {
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'
}

# Appends "export NAME=value" to the env file (values are quoted for the shell).
env_export() {
  printf 'export %s=%q\n' "$1" "$2" >> "$VELLORA_SERVICES_STATE/env"
  export "$1=$2"
}

# start_background NAME COMMAND...: runs the command in its own session, output to STATE/NAME.log,
# its process id in STATE/NAME.pid.
start_background() {
  local name="$1"; shift
  setsid "$@" > "$VELLORA_SERVICES_STATE/$name.log" 2>&1 < /dev/null &
  echo $! > "$VELLORA_SERVICES_STATE/$name.pid"
}

# wait_for_port NAME PORT [SECONDS]: waits until something accepts connections on 127.0.0.1:PORT,
# failing early when the process NAME has ended.
wait_for_port() {
  local name="$1" port="$2" limit="${3:-20}" pid
  pid="$(cat "$VELLORA_SERVICES_STATE/$name.pid")"
  local deadline=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$name ended before it answered; its output:" >&2
      cat "$VELLORA_SERVICES_STATE/$name.log" >&2 || true
      return 1
    fi
    sleep 0.1
  done
  echo "$name did not answer on port $port within $limit s; its output:" >&2
  cat "$VELLORA_SERVICES_STATE/$name.log" >&2 || true
  return 1
}

# stop_background NAME: ends the process started as NAME (and its session), waiting for it.
stop_background() {
  local name="$1" pidfile="$VELLORA_SERVICES_STATE/$1.pid" pid
  [ -f "$pidfile" ] || return 0
  pid="$(cat "$pidfile")"
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}
