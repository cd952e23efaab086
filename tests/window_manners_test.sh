#!/usr/bin/env bash
# The windows as a window manager sees them: the program runs on its own Xvfb display under
# openbox (or metacity, GNOME's classic window manager), and xprop reads what the program asked
# for (window type, transient owner, size hints, the frame's buttons) and what the window
# manager grants (_NET_WM_ALLOWED_ACTIONS). The help, info and error windows
# are dialogs transient for the main window; no window can be maximised or resized. A memory
# limit the program cannot keep shows the error box alone and ends with status 2.
#   window_manners_test.sh TESSARO_EXE [openbox|metacity]
set -euo pipefail

readonly exe=$1
export TESSARO_WM=${2:-openbox}
source "$(dirname "${BASH_SOURCE[0]}")/openbox_display.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Waits for a visible window with exactly this title other than those given, prints its id.
window_named() {
  local title=$1; shift
  # Up to 30 s: a loaded machine (the sanitizer build beside it) starts the program slowly.
  for _ in $(seq 300); do
    for id in $(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null); do
      local known=0
      for other in "$@"; do [ "$id" = "$other" ] && known=1; done
      ((known)) || { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}

# Waits until openbox has managed the window (it then sets the allowed actions).
allowed_actions() {
  for _ in $(seq 100); do
    local actions
    actions=$(xprop -id "$1" _NET_WM_ALLOWED_ACTIONS 2>/dev/null)
    case $actions in *"="*) echo "$actions"; return 0 ;; esac
    sleep 0.1
  done
  return 1
}

# The buttons a window asks its frame for, from its Motif hints (the functions and decorations
# that GNOME's, KDE's and Xfce's window managers draw buttons from): the main window close and
# minimise, every dialog close alone, and none of them maximise. A window that declares no
# functions leaves every button to the window manager.
readonly kMwmHintsFunctions=1 kMwmHintsDecorations=2 kMwmFuncAll=1 kMwmFuncMinimise=8 kMwmFuncMaximise=16
readonly kMwmFuncClose=32 kMwmDecorAll=1 kMwmDecorMinimise=32 kMwmDecorMaximise=64
check_frame_buttons() {
  local name=$1 id=$2 minimise=$3
  local hints flags functions decorations
  hints=$(xprop -id "$id" _MOTIF_WM_HINTS | sed -n 's/.* = //p' | tr -d ' ')
  echo "$name: _MOTIF_WM_HINTS = $hints"
  IFS=, read -r flags functions decorations _ <<<"$hints"
  [ -n "$flags" ] || { fail "$name has no Motif hints"; return; }
  ((flags & kMwmHintsFunctions && flags & kMwmHintsDecorations)) ||
    { fail "$name leaves its buttons to the window manager"; return; }
  ((functions & kMwmFuncAll)) && fail "$name offers every function"
  ((functions & kMwmFuncMaximise || decorations & (kMwmDecorMaximise | kMwmDecorAll))) &&
    fail "$name asks for a maximise button"
  ((functions & kMwmFuncClose)) || fail "$name cannot be closed from its frame"
  local offered=0
  ((functions & kMwmFuncMinimise || decorations & kMwmDecorMinimise)) && offered=1
  [ "$offered" = "$minimise" ] || fail "$name: minimise offered $offered, wanted $minimise"
}

# Checks one window; `kind` is "main" or "dialog".
check_window() {
  local name=$1 id=$2 kind=$3 main=${4:-}
  local props actions
  props=$(xprop -id "$id" _NET_WM_WINDOW_TYPE WM_TRANSIENT_FOR WM_NORMAL_HINTS)
  actions=$(allowed_actions "$id") || { fail "$name: openbox never managed the window"; return; }
  echo "--- $name (0x$(printf %x "$id"))"
  echo "$props"
  echo "$actions"
  case $actions in *MAXIMIZE*) fail "$name can be maximised" ;; esac
  case $actions in *ACTION_RESIZE*) fail "$name can be resized" ;; esac
  local min max
  min=$(sed -n 's/.*minimum size: //p' <<<"$props")
  max=$(sed -n 's/.*maximum size: //p' <<<"$props")
  [ -n "$min" ] && [ "$min" = "$max" ] || fail "$name: its fixed size is no size hint ($min / $max)"
  if [ "$kind" = main ]; then
    check_frame_buttons "$name" "$id" 1
    grep -q "_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL" <<<"$props" ||
      fail "$name is no normal window"
    case $actions in *MINIMIZE*) ;; *) fail "$name cannot be minimised" ;; esac
  else
    check_frame_buttons "$name" "$id" 0
    # openbox gives every dialog a minimise button whatever its hints say (it ignores Motif's
    # minimise and maximise functions on purpose); window managers that follow the hints offer
    # a dialog close alone.
    if [ "$window_manager" != openbox ]; then
      case $actions in *MINIMIZE*) fail "$name can be minimised" ;; esac
    fi
    case $actions in *ACTION_CLOSE*) ;; *) fail "$name cannot be closed from its frame" ;; esac
    grep -q "_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG" <<<"$props" ||
      fail "$name is no dialog"
    grep -qi "WM_TRANSIENT_FOR(WINDOW): window id # $(printf 0x%x "$main")\$" <<<"$props" ||
      fail "$name is not transient for the main window"
  fi
}

# A folder with one broken bitmap, whose conversion brings up the error box.
mkdir "$work/bilder"
printf 'BM\0\0\0\0\0\0\0\0' >"$work/bilder/kaputt.bmp"
# On the X server, whatever platform the suite runs the other window tests on (offscreen).
(cd "$work/bilder" && QT_QPA_PLATFORM=xcb exec "$exe") >"$work/tessaro.log" 2>&1 &
pids+=($!)

main=$(window_named Tessaro) || { fail "the main window never appeared"; cat "$work/tessaro.log"; exit 1; }
check_window "main window" "$main" main
# The broken file selected from the keyboard (focus starts on the source drive box; two tabs
# lead to the file list) and converted: the error box comes up.
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key Tab Tab ctrl+a alt+j
box=$(window_named Tessaro "$main") || fail "the failed conversion showed no error box"
if [ -n "${box:-}" ]; then
  check_window "error box" "$box" dialog "$main"
  xdotool key Return
fi

xdotool windowactivate --sync "$main" 2>/dev/null || true

xdotool key alt+h
help=$(window_named Hilfe) || fail "Alt+H showed no help window"
[ -n "${help:-}" ] && check_window "help window" "$help" dialog "$main"

xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key alt+i
info=$(window_named Info) || fail "Alt+I showed no info window"
if [ -n "${info:-}" ]; then
  check_window "info window" "$info" dialog "$main"
  xdotool key Return
fi

# A memory limit the program cannot keep is said in the error box before any window opens;
# closing it ends the program with the usage status, as tessaro-batch exits.
(cd "$work/bilder" && TESSARO_MEMORY_LIMIT_MIB=abc QT_QPA_PLATFORM=xcb exec "$exe") \
  >"$work/limit.log" 2>&1 &
limit_pid=$!
pids+=("$limit_pid")
refusal=
for _ in $(seq 300); do
  for id in $(xdotool search --onlyvisible --name '^Tessaro$' 2>/dev/null); do
    xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $limit_pid\$" && refusal=$id
  done
  [ -n "$refusal" ] && break
  sleep 0.1
done
if [ -z "$refusal" ]; then
  fail "a bad TESSARO_MEMORY_LIMIT_MIB showed no error box"
else
  xprop -id "$refusal" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG ||
    fail "a bad TESSARO_MEMORY_LIMIT_MIB opened a window that is no error box"
  xdotool windowactivate --sync "$refusal" 2>/dev/null || true
  xdotool key Return
fi
status=0
for _ in $(seq 100); do kill -0 "$limit_pid" 2>/dev/null || break; sleep 0.1; done
wait "$limit_pid" || status=$?
[ "$status" -eq 2 ] || fail "a bad TESSARO_MEMORY_LIMIT_MIB ended with status $status, not 2"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all windows keep their manners"
