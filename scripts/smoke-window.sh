#!/usr/bin/env bash
# Smoke test of the real window: starts build/bin/tarravel under Xvfb with throwaway XDG
# folders, checks the window's title and size, closes it as a user would (WM_DELETE_WINDOW) and
# expects exit status 0.  Usage: scripts/smoke-window.sh [--screenshot FILE.png]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--inside" ]; then
  bin=$2 shot=$3
  "$bin" 2>"$TMPROOT/stderr.txt" &
  pid=$!
  win=""
  for _ in $(seq 1 100); do
    win=$(xdotool search --onlyvisible --name '^Tarravel$' 2>/dev/null | head -n1 || true)
    [ -n "$win" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "smoke-window: the program exited early"; cat "$TMPROOT/stderr.txt"; exit 1; }
    sleep 0.2
  done
  [ -n "$win" ] || { echo "smoke-window: no window titled Tarravel"; kill "$pid"; exit 1; }

  title=$(xdotool getwindowname "$win")
  info=$(xwininfo -id "$win")
  width=$(awk '/^ *Width:/ {print $2}' <<<"$info")
  height=$(awk '/^ *Height:/ {print $2}' <<<"$info")
  echo "smoke-window: window \"$title\" ${width}x${height}"
  status=0
  [ "$title" = "Tarravel" ] || { echo "smoke-window: wrong title"; status=1; }
  [ "$width" = 1320 ] && [ "$height" = 840 ] || { echo "smoke-window: wrong size"; status=1; }
  # Xvfb has no window manager to enforce it, so check the hint the window gives one.
  hints=$(xprop -id "$win" WM_NORMAL_HINTS)
  grep -q "minimum size: 940 by 600" <<<"$hints" || { echo "smoke-window: no 940x600 minimum: $hints"; status=1; }
  xprop -id "$win" _NET_WM_STATE | grep -q MAXIMIZED && { echo "smoke-window: maximised"; status=1; }

  # Asks the window $1 to close, the way a window manager does when the user clicks its close box.
  close_window() {
    python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

display = x.XOpenDisplay(None)
window = int(sys.argv[1])
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
event.xclient.data[1] = 0  # CurrentTime
x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XFlush(display)
x.XCloseDisplay(display)
PY
  }

  # A second start on the same data brings this window forward (or, with no session bus to
  # reach it by, says the program is already running) and ends with no window or file of its own.
  list_files() { find "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" -path '*/webview' -prune -o -type f -print | sort; }
  list_files >"$TMPROOT/before.txt"
  # Once as it comes, and once with no session bus to reach the running copy by.
  for bus in as-it-comes "unix:path=$TMPROOT/no-bus"; do
  second=0 box=""
  if [ "$bus" = as-it-comes ]; then
    timeout 20 "$bin" 2>"$TMPROOT/second.txt" &
  else
    DBUS_SESSION_BUS_ADDRESS=$bus timeout 20 "$bin" 2>"$TMPROOT/second.txt" &
  fi
  second_pid=$!
  # With no copy to hand over to, the second start says so in a message box, closed here as
  # the player would.
  for _ in $(seq 1 50); do
    kill -0 "$second_pid" 2>/dev/null || break
    box=$(xdotool search --onlyvisible --name '^Tarravel$' 2>/dev/null | grep -vx "$win" | head -n1 || true)
    if [ -n "$box" ]; then
      echo "smoke-window: a second start showed a message box"
      sleep 0.5
      close_window "$box"
      break
    fi
    sleep 0.2
  done
  wait "$second_pid" || second=$?
  if [ "$second" = 0 ]; then
    echo "smoke-window: a second start handed over to the running window"
  elif [ "$second" = 1 ] && grep -qx "Tarravel is already running" "$TMPROOT/second.txt"; then
    echo "smoke-window: a second start said the program is already running"
  else
    echo "smoke-window: a second start ended with status $second:"; cat "$TMPROOT/second.txt"; status=1
  fi
  if [ "$second" = 1 ] && [ -z "$box" ]; then echo "smoke-window: no message box"; status=1; fi
  done
  windows=$(xdotool search --onlyvisible --name '^Tarravel$' 2>/dev/null | wc -l)
  [ "$windows" = 1 ] || { echo "smoke-window: $windows windows after a second start"; status=1; }
  list_files | diff "$TMPROOT/before.txt" - || { echo "smoke-window: a second start wrote files"; status=1; }

  # Let the page render, then keep a picture of it if asked.
  sleep 3
  if [ -n "$shot" ]; then
    import -window root "$shot" || echo "smoke-window: screenshot failed"
  fi

  # Ask the window to close, the way a window manager does when the user clicks the close box.
  close_window "$win"

  code=0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "smoke-window: the window did not close"
    kill -9 "$pid"
    exit 1
  fi
  wait "$pid" || code=$?
  echo "smoke-window: exit status $code"
  [ "$code" = 0 ] || { cat "$TMPROOT/stderr.txt"; status=1; }
  # The web view keeps its storage in its own folder under the local data folder, and a start
  # with no stores writes none (only the lock that keeps a second copy off them).
  [ -d "$XDG_DATA_HOME/com.tarravel.app/webview" ] || { echo "smoke-window: no web view data folder"; status=1; }
  [ -f "$XDG_CONFIG_HOME/com.tarravel.app/running.lock" ] || { echo "smoke-window: no lock beside the stores"; status=1; }
  stores=$(find "$XDG_CONFIG_HOME/com.tarravel.app" -type f ! -name running.lock 2>/dev/null | head -n 3)
  [ -z "$stores" ] || { echo "smoke-window: files written at start-up: $stores"; status=1; }
  exit $status
fi

bin=${TARRAVEL_BIN:-build/bin/tarravel}
shot=""
if [ "${1:-}" = "--screenshot" ]; then shot=$(realpath -m "$2"); fi
[ -x "$bin" ] || { echo "smoke-window: $bin is not built (make build)"; exit 1; }
bin=$(realpath "$bin")

TMPROOT=$(mktemp -d)
trap 'rm -rf "$TMPROOT"' EXIT
export TMPROOT
export XDG_CONFIG_HOME=$TMPROOT/config XDG_DATA_HOME=$TMPROOT/data XDG_CACHE_HOME=$TMPROOT/cache
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
# The program talks to the real services; send any such request to a closed loopback port
# through the standard proxy variables, so a test run never reaches an outside host.
for v in http_proxy https_proxy all_proxy HTTPS_PROXY ALL_PROXY; do export "$v=http://127.0.0.1:9"; done
unset no_proxy NO_PROXY
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

# Without a display the application cannot be built: a fatal text and a non-zero status.
set +e
out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$bin" 2>&1 >/dev/null)
code=$?
set -e
if [ "$code" = 0 ] || [[ "$out" != "error while running tarravel: "* ]]; then
  echo "smoke-window: without a display expected a fatal error, got status $code: $out"
  exit 1
fi

timeout -k 10 120 xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" --inside "$bin" "$shot"
echo "smoke-window: passed"
