# Helpers for the scenarios on the emulated camera. Every line meant for the
# host starts with "@@ [uptime] "; the host reads the serial console.

uptime_s() { cut -d' ' -f1 /proc/uptime; }
mark() { echo "@@ [$(uptime_s)] $*"; }

# A provisioned camera: the device id opens the gate for pelnix.
provision() {
	mkdir -p /mnt/flash/productinfo
	echo "SN0001 CAM0001" >/mnt/flash/productinfo/deviceid.txt
}

# Waits up to $2 seconds for a process named $1 other than pid $3, and
# prints its pid.
wait_new_pid() {
	i=0
	while [ "$i" -lt "$2" ]; do
		for p in $(pidof "$1"); do
			[ "$p" != "${3:-}" ] && { echo "$p"; return 0; }
		done
		sleep 1
		i=$((i + 1))
	done
	return 1
}

# Every close of the armed watchdog without the magic character pings it
# and leaves a kernel line: the uptime of every feed, one a line.
feed_times() {
	dmesg | awk '/watchdog did not stop!/ { t = substr($0, 2, index($0, "]") - 2); gsub(/ /, "", t); print t }'
}

# Waits up to 60 s for the feed count to reach $1.
wait_feeds() {
	i=0
	while [ "$(feed_times | wc -l)" -lt "$1" ] && [ "$i" -lt 600 ]; do
		usleep 100000
		i=$((i + 1))
	done
}

# Runs the integrator's check of the camera, appwarden-check, and hands its
# lines to the host as "@@ check LABEL: LINE", its exit status last.
camera_check() {
	appwarden-check >/tmp/check.out 2>&1
	rc=$?
	while IFS= read -r line; do echo "@@ check $1: $line"; done </tmp/check.out
	echo "@@ check $1: status $rc"
}

# The spacing of the feeds. Optional window: feed_gaps FROM TO, in seconds
# of uptime.
feed_gaps() {
	feed_times | awk -v from="${1:-0}" -v to="${2:-1e9}" '{
		t = $1 + 0
		if (t < from || t > to) next
		if (n++ && t - last > max) { max = t - last; at = last }
		last = t
	} END { printf "@@ feeds %d longest-gap %.6f s after %.3f s\n", n, max, at }'
}

# Every user access that an ARMv5 core cannot make (an unaligned word; on
# ARMv7 only the multi-word ones) traps, and the kernel counts it.
# The first few of the kernel's reports name the program and the address.
alignment() {
	mark "alignment user=$(awk '/^User:/ { print $2 }' /proc/cpu/alignment)"
	dmesg | grep 'Alignment trap' | head -n 5 | while read -r line; do mark "alignment-trap $line"; done
}

# The driver behind /dev/watchdog, from its sysfs class files: the camera
# SoC's driver prints nothing when it probes.
watchdog_driver() {
	w=/sys/class/watchdog/watchdog0
	dev=$(readlink "$w/device")
	[ -z "$dev" ] || printf '%s %s: ' "$(basename "$(readlink "$w/device/driver")")" "$(basename "$dev")"
	echo "$(cat "$w/identity"), timeout $(cat "$w/timeout") s"
}

# From now on only the watchdog can end this boot: marks the driver, its
# state and the uptime of the last keep-alive, then writes a kernel-stamped
# line every 0.1 s until the machine resets, so that the last one dates the
# reset.
await_watchdog_reset() {
	mark "watchdog-driver $(watchdog_driver)"
	# "active": the daemon's close left the watchdog running.
	mark "watchdog-state $(cat /sys/class/watchdog/watchdog0/state 2>/dev/null)"
	mark "last-feed $(feed_times | tail -n 1)"
	echo 8 >/proc/sys/kernel/printk
	i=0
	while [ "$i" -lt 1200 ]; do
		echo "@@ tick" >/dev/kmsg
		usleep 100000
		i=$((i + 1))
	done
	mark "no reset after 120 s"
}

# System V IPC ids: $1 is -m or -s; the kept segment is left out.
ipc_ids() {
	ipcs "$1" | awk '$1 ~ /^0x/ && $1 != "0x02015406" { print $2 }' | tr '\n' ' '
}

# The id of the kept segment.
kept_id() { ipcs -m | awk '$1 == "0x02015406" { print $2 }'; }

fifo_inode() { ls -i /tmp/fifo_read 2>/dev/null | awk '{ print $1 }'; }

# From now on every "sh -c" command (the daemon's system()) logs its begin
# and end to /tmp/commands.log, and a killall takes 5 s, so that a stop
# signal can land in the middle of one. The shell is wrapped, not killall:
# busybox's standalone shell runs its applets without a PATH lookup.
trace_shell_commands() {
	rm -f /bin/sh
	cat >/bin/sh <<'EOS'
#!/bin/busybox ash
[ "$1" = -c ] || exec /bin/busybox ash "$@"
echo "begin $2" >>/tmp/commands.log
case $2 in killall*) sleep 5 ;; esac
/bin/busybox ash -c "$2"
rc=$?
echo "end $2" >>/tmp/commands.log
exit $rc
EOS
	chmod 755 /bin/sh
}

# The daemon's pid: on a console that is a pipe its relay, a child of its
# own, runs under the same name.
daemon_pid() {
	all=" $(pidof appwarden) "
	for p in $all; do
		ppid=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$p/status" 2>/dev/null)
		case $all in *" $ppid "*) ;; *) echo "$p" ;; esac
	done
}

# The daemon's CPU time so far (user + system, in clock ticks of 10 ms) and
# its memory: "ticks=N Rss=N Private_Dirty=N Anonymous=N" (kB).
daemon_usage() {
	pid=$(daemon_pid)
	awk '{ printf "ticks=%d ", $14 + $15 }' "/proc/$pid/stat"
	awk '/^(Rss|Private_Dirty|Anonymous):/ { sub(":", "", $1); printf "%s=%s ", $1, $2 }' "/proc/$pid/smaps_rollup"
}
