# Shell helpers for scripts that drive the window on a private X server.
# Sourced; the script defines `fail MESSAGE` and sets `timeout_s` (seconds a
# step may wait), `work` (its scratch folder) and `app_pid` (the window's
# process, or empty while none runs).

# Polls a condition (a command) every 0.1 s until it holds or time runs out;
# gives up at once when the window's process is gone.
wait_for() {
  local what="$1"; shift
  for _ in $(seq $((timeout_s * 10))); do
    "$@" && return 0
    [ -z "$app_pid" ] || kill -0 "$app_pid" 2>/dev/null || fail "quorvant exited while waiting for $what"
    sleep 0.1
  done
  fail "timed out after ${timeout_s}s waiting for $what"
}

# Starts Xvfb (1024x768, large enough for the batch window and the file
# dialogs over it) on a free display it picks itself, sets xvfb_pid and
# exports DISPLAY once the server accepts connections.
start_x_server() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  display_known() { [ -s "$work/display" ]; }
  wait_for "Xvfb to start" display_known
  DISPLAY=":$(head -n1 "$work/display")"
  export DISPLAY
  server_answers() { xdotool getmouselocation >/dev/null 2>&1; }
  wait_for "Xvfb to accept connections" server_answers
}
