# Sourced by the window tests that need a real window manager: checks the tools (status 77
# without them), makes the folder $work that goes at exit with every process listed in $pids,
# and starts an Xvfb display of a number nobody uses (chosen by Xvfb itself) with openbox on it,
# exported as DISPLAY. OPENBOX_SCREEN sizes its screen (1280x1024 unless set); TESSARO_WM=metacity
# starts GNOME's classic window manager instead, whose frames draw their buttons from the
# windows' Motif hints.
readonly window_manager=${TESSARO_WM:-openbox}
case $window_manager in
  openbox) window_manager_command=(openbox) ;;
  metacity) window_manager_command=(metacity --no-composite) ;;
  *) echo "unknown window manager $window_manager" >&2; exit 2 ;;
esac
for tool in Xvfb "$window_manager" xprop xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 "${OPENBOX_SCREEN:-1280x1024}x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "SKIP: Xvfb did not start"; cat "$work/xvfb.log"; exit 77; }
export DISPLAY=:$(head -1 "$work/display")
"${window_manager_command[@]}" >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" ||
  { echo "SKIP: $window_manager did not start"; cat "$work/openbox.log"; exit 77; }
