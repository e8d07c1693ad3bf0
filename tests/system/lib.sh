#!/bin/bash
# Helpers for the system scenarios; runs inside the sandbox and then sources
# the scenario given as $1. The daemon's stdout and stderr go to
# $SANDBOX_OUT/stdout and $SANDBOX_OUT/stderr.
set -uo pipefail
OUT=$SANDBOX_OUT
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DAEMON=''
STATUS=''
FAILED=0

fail() { echo "FAIL: $*"; FAILED=1; }
ok() { echo "ok: $*"; }

start_daemon() {
	appwarden >"$OUT/stdout" 2>"$OUT/stderr" &
	DAEMON=$!
}

# The daemon's stdout with pids made comparable.
transcript() { sed -E 's/pid = [0-9]+/pid = N/' "$OUT/stdout" 2>/dev/null; }

# wait_for LINE [COUNT [SECONDS]]: until the transcript holds LINE (whole,
# with pids written as N) COUNT times.
wait_for() {
	local text=$1 count=${2:-1} secs=${3:-90} i
	for ((i = 0; i < secs * 10; i++)); do
		if [[ $(transcript | grep -cxF -- "$text") -ge $count ]]; then return 0; fi
		sleep 0.1
	done
	fail "timed out waiting for [$text] x$count"
	return 1
}

# stop_daemon [SIGNAL]: sends the signal and waits; the status is in STATUS.
stop_daemon() {
	kill -"${1:-TERM}" "$DAEMON"
	wait "$DAEMON"
	STATUS=$?
}

running() { pgrep -x "$1" >/dev/null; }

# expect_transcript EXPECTED_FILE
expect_transcript() {
	if diff -u "$1" <(transcript) >"$OUT/transcript.diff"; then
		ok "transcript matches $(basename "$1")"
	else
		fail "transcript differs from $(basename "$1")"
		cat "$OUT/transcript.diff"
	fi
}

expect_eq() { # WHAT EXPECTED ACTUAL
	if [[ $2 == "$3" ]]; then ok "$1"; else fail "$1: expected [$2], got [$3]"; fi
}

# segment KEY [TEXT]: the id of the System V shared-memory segment with that
# key and the text at its start, "none" when there is no such segment; with
# TEXT, writes it there first.
segment() {
	python3 - "$@" <<'EOP'
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmdt.argtypes = [ctypes.c_void_p]
seg = libc.shmget(int(sys.argv[1], 0), 0, 0)
if seg < 0:
    sys.exit(print("none"))
at = libc.shmat(seg, None, 0)
if len(sys.argv) > 2:
    ctypes.memmove(at, sys.argv[2].encode() + b"\0", len(sys.argv[2]) + 1)
print(seg, ctypes.string_at(at).decode())
libc.shmdt(at)
EOP
}

# An emulated static build has no simulated device: its feeds are seen as
# opens of /dev/watchdog in the emulator's syscall log (scripts/sandbox).
EMULATED=${APPWARDEN_EMULATOR:+1}
FEED_EVENT=keepalive
[[ -z $EMULATED ]] || FEED_EVENT=feed

feeds() {
	if [[ -f $OUT/wdg.log ]]; then grep -c " $FEED_EVENT\$" "$OUT/wdg.log"; else echo 0; fi
}

# The longest gap between two feeds, in milliseconds.
longest_feed_gap() {
	awk -v ev="$FEED_EVENT" '$3 == ev { if (last) { g = $2 - last; if (g > max) max = g } last = $2 } END { print max + 0 }' \
		"$OUT/wdg.log"
}

# shellcheck disable=SC1090
source "$1"
if [[ -n $DAEMON ]] && kill -0 "$DAEMON" 2>/dev/null; then stop_daemon KILL; fi
echo "--- stdout"; cat "$OUT/stdout" 2>/dev/null
echo "--- stderr"; cat "$OUT/stderr" 2>/dev/null
exit $FAILED
