# Sourced by the bridge's flood benchmarks: starts the real program without a display or sound in
# a temporary home, as the tests start it, and gives its address (URL), its pid (PROGRAM) and
# helpers. Needs BUILD and FLOOD set.

WORK=$(mktemp -d)
PROGRAM=""
cleanup() {
  [ -n "$PROGRAM" ] && kill -9 "$PROGRAM" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
mkdir -p "$WORK/home" "$WORK/xdg-data"
mkdir -m 700 "$WORK/runtime"

# The program keeps the descriptor limit a user's session gives it.
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$WORK/home" XDG_DATA_HOME="$WORK/xdg-data" \
  XDG_RUNTIME_DIR="$WORK/runtime" PULSE_SERVER="unix:$WORK/no-sound-server" \
  "$BUILD/src/velmorin" >"$WORK/stdout" 2>"$WORK/stderr" &
PROGRAM=$!

died() {
  echo "run: the program ended $1" >&2
  tail -20 "$WORK/stderr" >&2
  PROGRAM=""
  exit 1
}

URL=""
for _ in $(seq 300); do
  URL=$(sed -n 's/^\[Shell\] main: //p' "$WORK/stdout" | head -n 1)
  [ -n "$URL" ] && break
  kill -0 "$PROGRAM" 2>/dev/null || died "before printing its address"
  sleep 0.1
done
[ -n "$URL" ] || { echo "run: no address from the program in 30 s" >&2; exit 1; }

# Until a command is answered again (at most 30 s), so that one case's leftovers stay out of the next.
settle() {
  sleep 2
  for _ in $(seq 30); do
    kill -0 "$PROGRAM" 2>/dev/null || died "after $1"
    "$FLOOD" --url "$URL" --attack none --seconds 1 | grep -q ' asked=[1-9][0-9]* lost=0 failed=0 ' && return
  done
  echo "note: commands still unanswered 30 s after $1"
}

# What the program holds: resident memory, descriptors, threads.
holds() {
  echo "program holds: $(awk '/^VmRSS/ {print $2 " kB resident"}' "/proc/$PROGRAM/status"), $(ls "/proc/$PROGRAM/fd" | wc -l) descriptors, $(ls "/proc/$PROGRAM/task" | wc -l) threads"
}
