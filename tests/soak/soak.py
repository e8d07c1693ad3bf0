#!/usr/bin/env python3
"""The soak's driver: runs inside scripts/sandbox, started by scripts/soak.

The daemon runs under libfaketime with the rate in $SANDBOX_OUT/faketime.rc.
Quiet stretches run at FAST, where the loop's sleep is all but gone; every
fault is injected and answered at SLOW, where the shell commands of a
recovery add little to the simulated pauses. The daemon's stdout and the
simulated watchdog's events share one file (both append), so the order of
lines and feeds in it is the order in which they happened, and the feeds
carry the kernel's monotonic clock (WDGSIM_CLOCK=real: libfaketime's own
jumps when the rate changes).

Simulated time is what the camera would have lived through: at SLOW the
real time between two feeds times SLOW, which is the daemon's (faked)
clock; at FAST, and across a change of rate, one loop period per pass. At
FAST the daemon's clock runs ahead of that, since each pass's real cost is
multiplied by the rate, and a quiet pass costs the camera far less.
"""
import argparse
import os
import random
import re
import signal
import subprocess
import sys
import time
from typing import NamedTuple

OUT = os.environ["SANDBOX_OUT"]
BUILD = os.environ["APPWARDEN_BUILD"]
RATE_FILE = os.path.join(OUT, "faketime.rc")
EVENTS = os.path.join(OUT, "wdg.log")
WDG_CONTROL = os.path.join(OUT, "wdgsim.control")
REBOOT_LOG = os.path.join(OUT, "reboot.log")
DEVID = "/mnt/flash/productinfo/deviceid.txt"
CONTROL = "/tmp/camsim"
FILLER = "/tmp/.soak-filler"

SLOW, FAST = 10, 100000
LOOP_MS = 2000
PAUSE_SLACK_MS = 50  # the feeds' stamps are whole real milliseconds
# The longest gap between two feeds that any pass allows (doc/contributing.md,
# "The longest gap between two feeds"): 29 s of fixed pauses with the loop's
# sleep, plus 2 s for its shell commands and scans.
GAP_BOUND_MS = 31000
PLAIN_PAUSE_MS = 7000  # resetapp's 5 s, then the loop's 2 s
MEDIA_PAUSE_MS = 10000  # 2 + 0.5 + 0.5 + 1 + 2 + 1 + 1 s, then the loop's 2 s
KEPT_SHM_KEY = 0x02015406
ASAN_SLACK_KB = 512
SAMPLE_READINGS = 4
SAMPLE_SPACING_S = 0.03  # longer than a quiet pass's work, shorter than its sleep
PLACEHOLDER = b"KT4471Q-NONE"
MEDIA = ("corvad", "pelnix")
DEAD_TAG = {"corvad": 1216, "pelnix": 1285}
RUNAPP = [
    "in runapp, cmd = /mnt/flash/Server/mediaserver/pelnix & ",
    "in runapp, cmd = /mnt/flash/Server/LINUX/corvad & ",
    "in runapp, cmd = /mnt/flash/Server/LINUX/webs & ",
]
FEED = re.compile(r"^\d+ (\d+) (open|close|keepalive|reject)$")
PID = re.compile(r"pid = \d+")


class Sample(NamedTuple):
    fds: int
    anonymous: int  # kB, what the checks compare
    private_dirty: int  # kB, shown beside it

    def held(self):
        return self.fds, self.anonymous

    def __str__(self):
        return f"{self.fds} descriptors, {self.anonymous} kB anonymous ({self.private_dirty} kB Private_Dirty)"


class Abort(Exception):
    pass


def processes():
    """(pid, name, state, parent pid) of every process now in /proc."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        close = stat.rindex(b")")
        fields = stat[close + 2 :].split()
        yield int(entry), stat[stat.index(b"(") + 1 : close], fields[0], int(fields[1])


def pids_of(name):
    return [pid for pid, comm, state, _ in processes() if comm == name.encode() and state != b"Z"]


def write_atomic(path, data):
    tmp = path + ".new"
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, path)


def remove_any(path):
    if os.path.isdir(path) and not os.path.islink(path):
        os.rmdir(path)
    elif os.path.lexists(path):
        os.unlink(path)


def gate_of(data):
    """Whether the daemon watches pelnix with this device id file: its second
    word (one that begins in the first 4 KiB, at most 63 bytes, up to a NUL)
    is a real id."""
    words = re.finditer(rb"\S+", data)
    second = next(words, None) and next(words, None)
    if second is None or second.start() >= 4096:
        return False
    word = second.group()[:63].split(b"\0")[0]
    return len(word) >= 3 and word != PLACEHOLDER


class Soak:
    def __init__(self, args):
        self.rng = random.Random(args.seed)
        self.hours = args.days * 24 + args.hours
        self.mean_gap_h = args.mean_gap
        self.violations = []
        self.log = open(EVENTS, "a+b")
        self.log.seek(0)
        self.pending = b""
        self.offset = 0  # of the next unread byte
        # feeds
        self.feeds = 0
        self.rejects = 0
        self.last_ts = None
        self.sim_ms = 0  # simulated time at the last feed
        self.checked_from = None  # feeds from this index on are at SLOW
        self.longest_gap = 0
        self.longest_gap_what = ""
        # the fault under way
        self.fault = None
        self.mark = 0  # file offset of the injection
        self.after = []  # (feeds since the injection, line)
        self.after_ts = []  # real-time stamps of the feeds since the injection
        self.last_real = time.monotonic()
        # the model of what the daemon knows
        self.gate = False
        self.running = {"syslogd": True, "corvad": True, "webs": True, "pelnix": False}
        self.count = dict.fromkeys(("syslogd", "corvad", "pelnix", "webs"), 0)
        self.pelnix_known = False
        self.pelnix_unseen = False
        self.orphans = []  # pids of pelnix killed while unwatched: their IPC stays
        # tallies
        self.kinds = {}
        self.recoveries = 0
        self.reboots_expected = 0
        self.first_hour = None
        self.burst = None
        self.rate = SLOW
        self.slept_slow = 0  # passes in a row that slept at SLOW
        self.last_sample = None
        self.moves = []

    # --- reading the shared log ---
    def violation(self, text):
        self.violations.append(text)
        print(f"VIOLATION at {self.sim_h():.2f} h: {text}", flush=True)

    def sim_h(self):
        return self.sim_ms / 3.6e6

    def pump(self):
        data = self.log.read()
        if not data:
            return False
        self.pending += data
        while True:
            nl = self.pending.find(b"\n")
            if nl < 0:
                break
            line = self.pending[:nl].decode("utf-8", "replace")
            start = self.offset
            self.pending = self.pending[nl + 1 :]
            self.offset += nl + 1
            self.take(start, line)
        self.last_real = time.monotonic()
        return True

    def take(self, start, line):
        m = FEED.match(line)
        if m:
            if m.group(2) in ("keepalive", "reject"):
                self.feed(int(m.group(1)), start)
                if m.group(2) == "reject":
                    self.rejects += 1
            return
        if not line.strip():
            return
        if self.fault is None:
            self.violation(f"unasked line: {line!r}")
            return
        if start >= self.mark:
            self.after.append((len(self.after_ts), PID.sub("pid = N", line)))
        else:
            self.violation(f"line before the fault {self.fault}: {line!r}")

    def feed(self, ts, start):
        if self.last_ts is not None:
            scaled = (ts - self.last_ts) * SLOW
            slept_slow = scaled >= LOOP_MS - PAUSE_SLACK_MS
            self.slept_slow = self.slept_slow + 1 if slept_slow else 0
            gap = LOOP_MS
            if self.checked_from is not None and self.feeds > self.checked_from:
                gap = scaled
                if gap > self.longest_gap:
                    self.longest_gap = gap
                    self.longest_gap_what = self.fault or "quiet"
                if gap > GAP_BOUND_MS:
                    self.violation(f"feed gap {gap} ms in {self.fault or 'quiet'}")
                if not slept_slow:
                    self.violation(f"feed gap {gap} ms, shorter than the loop's sleep, in {self.fault or 'quiet'}")
            self.sim_ms += gap
        self.feeds += 1
        self.last_ts = ts
        if self.fault is not None and start >= self.mark:
            self.after_ts.append(ts)

    def wait(self, done, what, real_limit=120.0):
        """Reads the log until done() holds; stops the soak if the daemon
        falls silent or done() takes longer than real_limit seconds."""
        began = time.monotonic()
        while not done():
            if not self.pump():
                now = time.monotonic()
                if now - self.last_real > 20:
                    raise Abort(f"no feed for 20 s of real time ({what})")
                if now - began > real_limit:
                    raise Abort(f"timed out: {what}")
                time.sleep(0.002 if self.rate == SLOW else 0.02)

    def wait_feeds(self, n, what="feeds"):
        target = self.feeds + n
        self.wait(lambda: self.feeds >= target, what)

    def set_rate(self, rate):
        self.pump()
        write_atomic(RATE_FILE, f"+0 x{rate}\n".encode())
        self.rate = rate
        if rate == SLOW:
            # libfaketime may follow the file a few passes late (more so
            # under load): wait for two passes in a row that slept at the
            # slow rate, and check from there on.
            self.slept_slow = 0
            self.wait(lambda: self.slept_slow >= 2, "the slow rate", 20)
            self.checked_from = self.feeds
        else:
            self.checked_from = None

    # --- faults ---
    def begin(self, kind):
        self.kinds[kind] = self.kinds.get(kind, 0) + 1
        self.set_rate(SLOW)
        self.pump()
        self.fault = kind
        self.after = []
        self.inject_mark()

    def end(self, quiet_passes=2):
        # The recovery is over: its program is found again, and nothing more
        # may be printed.
        first = len(self.after)
        self.wait_feeds(quiet_passes, f"quiet passes after {self.fault}")
        for _, line in self.after[first:]:
            self.violation(f"{self.fault}: line after the recovery: {line!r}")
        # Which fault moved the descriptors or the memory, if one does.
        now = self.sample()
        if self.last_sample is not None and now.held() != self.last_sample.held():
            self.moves.append(f"{self.last_sample} -> {now} at {self.sim_h():.2f} h after {self.fault}")
        self.last_sample = now
        self.fault = None

    def lines(self):
        return [line for _, line in self.after]

    def inject_mark(self):
        """From here on, lines and feeds count as the answer to the fault."""
        self.pump()
        for _, line in self.after:
            self.violation(f"{self.fault}: line before the injection: {line!r}")
        self.mark = os.fstat(self.log.fileno()).st_size
        self.after = []
        self.after_ts = []

    def expect_lines(self, expected, what):
        got = self.lines()
        if got != expected:
            self.violation(f"{what}: expected {expected}, got {got}")
            return False
        return True

    def wait_for_line(self, line, passes, what):
        self.wait(
            lambda: line in self.lines() or len(self.after_ts) > passes,
            what,
        )
        if line not in self.lines():
            self.violation(f"{what}: no [{line}] within {passes} passes; got {self.lines()}")
            return False
        return True

    def banner(self, name, n):
        return f"softwatchdog time meet, reset [{name}], it has been reset {n} times since system boot."

    def dead(self, name, n):
        return f"== {name} dead:{n} failedlimit:2   softwdg_watch: {DEAD_TAG[name]} =="

    def check_timeline(self, name, misses, pause_ms, consecutive):
        """The first reset at the pass that misses the program for the
        misses-th time, so that misses - 1 feeds or, if the fault struck
        during a pass, misses feeds come between; a failed reset retried in
        the next pass; every reset pass at least its fixed pauses long."""
        at = [i for i, line in self.after if line.startswith(f"softwatchdog time meet, reset [{name}]")]
        if not at:
            return
        if not misses - 1 <= at[0] <= misses:
            self.violation(f"{self.fault}: first reset of {name} after {at[0]} feeds, not {misses - 1} or {misses}")
        if consecutive and any(b - a != 1 for a, b in zip(at, at[1:])):
            self.violation(f"{self.fault}: the resets of {name} were not one per pass: feeds {at}")
        for i in at:
            if 0 < i < len(self.after_ts):
                gap = (self.after_ts[i] - self.after_ts[i - 1]) * SLOW
                if gap < pause_ms - PAUSE_SLACK_MS:
                    self.violation(f"{self.fault}: the pass that reset {name} took {gap} ms, under {pause_ms}")

    def expect_plain(self, name):
        ok = self.wait_for_line(f"reset [{name}] success, pid = N.", 8, f"{self.fault}: {name}")
        if ok:
            self.expect_lines([self.banner(name, self.count[name]), f"reset [{name}] success, pid = N."], self.fault)
            self.check_timeline(name, 2, PLAIN_PAUSE_MS, False)
        self.count[name] += 1
        self.running[name] = True
        self.recoveries += 1

    def expect_media(self, name, failures=0):
        before = self.count[name]
        expected = [self.dead(name, 1), self.dead(name, 2), self.dead(name, 3), self.banner(name, before + 1)] + RUNAPP
        for i in range(1, failures + 1):
            expected.append(f"reset [{name}] failed for {i} times.")
            if i >= 10:
                expected += [
                    f"reset [{name}] failed consecutively for 10 times, reboot system.",
                    "[sandbox] reboot requested; nothing rebooted",
                    "system reboot by watchdog",
                ]
                self.reboots_expected += 1
            expected += [self.dead(name, 3), self.banner(name, before + 1 + i)] + RUNAPP
        expected.append(f"reset [{name}] success, pid = N.")
        ok = self.wait_for_line(expected[-1], 8 + failures, f"{self.fault}: {name}")
        if ok:
            self.expect_lines(expected, self.fault)
            self.check_timeline(name, 3, MEDIA_PAUSE_MS, True)
        resets = failures + 1
        self.count[name] += resets
        self.count["webs"] += resets
        if name == "pelnix":
            self.count["corvad"] += 1
            self.pelnix_known = True
            self.pelnix_unseen = False
        elif self.gate:
            self.count["pelnix"] += resets
        elif self.pelnix_known:
            self.pelnix_unseen = True
        for p in ("corvad", "pelnix", "webs"):
            self.running[p] = True
        self.orphans = []
        self.recoveries += 1

    def expect_nothing(self, passes=4):
        self.wait_feeds(passes, f"{self.fault}: passes")
        self.expect_lines([], self.fault)

    def kill(self, name, sig, failures=0):
        pids = pids_of(name)
        if len(pids) != 1:
            self.violation(f"{self.fault}: {len(pids)} processes named {name}")
            if not pids:
                return
        self.inject_mark()
        os.kill(pids[0], sig)
        self.running[name] = False
        if name == "pelnix" and not self.gate:
            self.orphans.append(pids[0])
            self.wait(lambda: not pids_of("pelnix"), "pelnix gone")
            self.expect_nothing()
        elif name in MEDIA:
            self.expect_media(name, failures)
        else:
            self.expect_plain(name)

    def victims(self):
        return [p for p in ("syslogd", "corvad", "pelnix", "webs") if self.running[p]]

    def fault_kill(self, sig=signal.SIGKILL, name=None):
        name = name or self.rng.choice(self.victims())
        self.begin("SIGKILL" if sig == signal.SIGKILL else "SIGTERM")
        self.kill(name, sig)
        self.end()

    def fault_noterm(self):
        # A media reset must take down a program that ignores SIGTERM.
        killers = ["corvad"] + (["pelnix"] if self.gate and self.running["pelnix"] else [])
        killer = self.rng.choice(killers)
        stubborn = self.rng.choice([p for p in ("corvad", "pelnix", "webs") if p != killer and self.running[p]])
        self.begin("ignores SIGTERM")
        old = pids_of(stubborn)
        write_atomic(f"{CONTROL}/{stubborn}", b"noterm\n")
        self.wait(lambda: all(self.ignores_term(p) for p in old), f"{stubborn} ignoring SIGTERM", 5)
        self.kill(killer, signal.SIGKILL)
        os.unlink(f"{CONTROL}/{stubborn}")
        if set(old) & set(pids_of(stubborn)):
            self.violation(f"{self.fault}: {stubborn} survived the media reset")
        self.end()

    @staticmethod
    def ignores_term(pid):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("SigIgn:"):
                        return int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)) != 0
        except OSError:
            return True
        return False

    def fault_failing_starts(self, k=None):
        k = k or self.rng.randint(1, 12)
        self.begin("corvad fails 1-9 starts" if k < 10 else "corvad fails 10-12 starts (reboot requests)")
        write_atomic(f"{CONTROL}/corvad", f"fail {k}\n".encode())
        old_reboots = self.reboot_requests()
        self.kill("corvad", signal.SIGKILL, failures=k)
        want = max(0, k - 9)
        if self.reboot_requests() - old_reboots != want:
            self.violation(f"{self.fault}: {self.reboot_requests() - old_reboots} reboot requests, not {want}")
        if os.path.exists(f"{CONTROL}/corvad"):
            self.violation(f"{self.fault}: corvad did not fail {k} times")
        self.end()

    @staticmethod
    def reboot_requests():
        try:
            with open(REBOOT_LOG) as f:
                return sum(1 for _ in f)
        except OSError:
            return 0

    def fault_device_id(self, kind=None):
        kind = kind or self.rng.choice(["valid", "valid", "absent", "placeholder", "short", "garbage", "fifo", "directory",
                                "/dev/zero", "huge"])
        self.begin(f"device id: {kind}")
        os.makedirs(os.path.dirname(DEVID), exist_ok=True)
        self.inject_mark()
        remove_any(DEVID)
        contents = {
            "valid": lambda: f"SN{self.rng.randint(0, 9999):04d} ID{self.rng.randint(0, 999999):06d}\n".encode(),
            "placeholder": lambda: b"SN0001 " + PLACEHOLDER + b"\n",
            "short": lambda: b"SN0001 AB\n",
            "garbage": lambda: bytes(self.rng.choice(b" \t\n\0abcXYZ-\xff") for _ in range(self.rng.randint(1, 80))),
            "huge": lambda: b"x" * (1 << 20),
        }
        gate = False  # anything but a regular file closes it
        if kind in contents:
            data = contents[kind]()
            write_atomic(DEVID, data)
            gate = gate_of(data)
        elif kind == "fifo":
            os.mkfifo(DEVID)
        elif kind == "directory":
            os.mkdir(DEVID)
        elif kind == "/dev/zero":
            os.symlink("/dev/zero", DEVID)
        opened = gate and not self.gate
        self.gate = gate
        if opened and not self.running["pelnix"]:
            self.expect_media("pelnix")
        else:
            if opened:
                if self.pelnix_known and self.pelnix_unseen:
                    self.count["pelnix"] += 1
                self.pelnix_known = True
                self.pelnix_unseen = False
            self.expect_nothing()
        self.end()

    def fault_watchdog_refuses(self):
        passes = self.rng.randint(1, 10)
        self.begin("watchdog refuses")
        self.inject_mark()
        before = self.rejects
        write_atomic(WDG_CONTROL, b"reject\n")
        self.wait_feeds(passes)
        os.unlink(WDG_CONTROL)
        self.wait_feeds(2)
        refused = self.rejects - before
        if refused < passes:
            self.violation(f"{self.fault}: {refused} feeds refused, expected at least {passes}")
        self.expect_lines(["fail to feed zq7702 watchdog!"] * refused, self.fault)
        self.end()

    def fault_tmp_full(self):
        self.begin("/tmp full")
        subprocess.run(["dd", "if=/dev/zero", f"of={FILLER}", "bs=64k"], stderr=subprocess.DEVNULL, check=False)
        st = os.statvfs("/tmp")
        if st.f_bavail != 0:
            self.violation(f"{self.fault}: /tmp not full ({st.f_bavail} blocks free)")
        self.kill(self.rng.choice(self.victims()), signal.SIGKILL)
        os.unlink(FILLER)
        self.end()

    def fault_burst(self):
        # Short-lived processes come and go through this fault and the quiet
        # stretch after it, so that thousands of scans meet them.
        self.begin("burst of short-lived processes")
        self.burst = subprocess.Popen(["bash", "-c", "while :; do /bin/true; done"], start_new_session=True)
        self.kill(self.rng.choice(self.victims()), signal.SIGKILL)
        self.end()

    def stop_burst(self):
        if self.burst is not None:
            os.killpg(self.burst.pid, signal.SIGKILL)
            self.burst.wait()
            self.burst = None

    def fault_crowd(self):
        n = self.rng.randint(1000, 3000)
        self.begin("a few thousand extra processes")
        crowd = subprocess.Popen([os.path.join(BUILD, "crowd"), str(n)], stdout=subprocess.PIPE)
        if crowd.stdout.readline() != b"ready\n":
            self.violation("crowd did not start")
        # The restarted program comes behind the crowd, so every scan walks
        # all of it. A plain program: a media reset's killall over thousands
        # of processes costs real time, which the slow rate would turn into
        # seconds that the camera, with its usual few dozen, never spends.
        victim = self.rng.choice(["webs", "syslogd"])
        self.kill(victim, signal.SIGKILL)
        self.wait_feeds(3)
        crowd.terminate()
        crowd.wait()
        self.end()

    FAULTS = [
        ("fault_kill", 22),
        ("fault_sigterm", 10),
        ("fault_noterm", 8),
        ("fault_failing_starts", 12),
        ("fault_device_id", 18),
        ("fault_watchdog_refuses", 8),
        ("fault_tmp_full", 7),
        ("fault_burst", 8),
        ("fault_crowd", 7),
    ]

    def fault_sigterm(self):
        self.fault_kill(signal.SIGTERM)

    def warm_up(self):
        """One fault of every kind before the first hour's sample, so that
        what the C library sets up at first use (glibc's perror, say, opens
        a stream on the heap the first time a keep-alive is refused) is in
        the baseline, and only growth over the run counts."""
        self.fault_kill(signal.SIGKILL, "syslogd")
        self.fault_kill(signal.SIGTERM, "webs")
        self.fault_kill(signal.SIGKILL, "corvad")
        self.fault_device_id("valid")
        self.fault_kill(signal.SIGKILL, "pelnix")
        self.fault_noterm()
        self.fault_failing_starts(2)
        self.fault_device_id("fifo")
        self.fault_device_id("/dev/zero")
        self.fault_watchdog_refuses()
        self.fault_tmp_full()
        self.fault_burst()
        self.stop_burst()
        self.fault_crowd()

    # --- the whole run ---
    def sample(self):
        """The descriptors and the daemon's own memory, in kB: its anonymous
        pages (heap, stack, data written to). Private_Dirty, which the
        summary shows beside it, also counts the executable's pages while
        the page cache holds them dirty: a freshly linked binary stays so
        until the kernel writes it back (up to dirty_expire_centisecs,
        10 minutes here), and that moved it by 20 kB mid-run in CI.

        A pass holds a descriptor open for a few milliseconds (a /proc
        directory, the device id file, the watchdog), so one reading can
        catch it; the least of a few readings, SAMPLE_SPACING_S apart,
        cannot, while a leak stays in all of them."""
        pid = self.daemon.pid
        readings = []
        for i in range(SAMPLE_READINGS):
            if i:
                time.sleep(SAMPLE_SPACING_S)
            fds = len(os.listdir(f"/proc/{pid}/fd"))
            kb = {}
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key in ("Anonymous", "Private_Dirty"):
                        kb[key] = int(rest.split()[0])
            readings.append(Sample(fds, kb["Anonymous"], kb["Private_Dirty"]))
        return Sample(*(min(column) for column in zip(*readings)))

    def start(self):
        os.makedirs(CONTROL, exist_ok=True)
        # A small /tmp, so that filling it costs little memory.
        subprocess.run(["mount", "-o", "remount,size=16m", "/tmp"], check=True)
        out = os.open(EVENTS, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        err = open(os.path.join(OUT, "stderr"), "ab")
        self.daemon = subprocess.Popen(["appwarden"], stdout=out, stderr=err,
                                       env=dict(os.environ, WDGSIM_CLOCK="real"))
        os.close(out)
        self.fault = "start"
        self.mark = 0
        self.wait(lambda: ">>>>>> start [webs] success, pid = N.<<<<<<" in self.lines(), "the start")
        self.wait_feeds(3, "the first feeds")
        self.checked_from = self.feeds
        self.fault = None

    def run(self):
        self.start()
        end = int(self.hours * 3.6e6)
        self.warm_up()
        due = self.sim_ms
        while True:
            due += int(self.rng.expovariate(1 / self.mean_gap_h) * 3.6e6)
            if due >= end:
                break
            self.set_rate(FAST)
            self.wait(lambda: self.sim_ms >= due, "the next fault", real_limit=3600)
            self.stop_burst()
            if self.first_hour is None and self.sim_ms >= 3.6e6:
                self.set_rate(SLOW)
                self.first_hour = self.sample()
            names = [n for n, _ in self.FAULTS]
            weights = [w for _, w in self.FAULTS]
            getattr(self, self.rng.choices(names, weights)[0])()
        self.set_rate(FAST)
        self.wait(lambda: self.sim_ms >= end, "the end", real_limit=3600)
        self.stop_burst()
        self.set_rate(SLOW)
        self.wait_feeds(2)
        if self.first_hour is None:
            self.first_hour = self.sample()
        self.final = self.sample()
        self.check_end()
        self.stop()

    def sanitized(self):
        with open(f"/proc/{self.daemon.pid}/maps") as f:
            return "libasan" in f.read()

    def check_end(self):
        if self.sanitized():
            # ASan's runtime dirties and releases its own allocator and
            # shadow pages as it goes (a few hundred kB either way), so only
            # growth beyond that counts; the plain build's soak holds the
            # daemon's memory exactly.
            if (self.final.fds != self.first_hour.fds
                    or self.final.anonymous > self.first_hour.anonymous + ASAN_SLACK_KB):
                self.violation(f"descriptors or memory grew: {self.first_hour} after the first hour, "
                               f"{self.final} at the end (ASan: {ASAN_SLACK_KB} kB allowed)")
        elif self.final.held() != self.first_hour.held():
            self.violation(f"descriptors or memory moved: {self.first_hour} after the first hour, {self.final} at the end")
        for pid, _, state, parent in processes():
            if state == b"Z" and parent == self.daemon.pid:
                self.violation(f"zombie child {pid} of the daemon")
        live = {p: pids_of(p) for p in ("syslogd", "corvad", "pelnix", "webs")}
        for p, pids in live.items():
            if len(pids) != (1 if self.running[p] else 0):
                self.violation(f"at the end {p} has {len(pids)} processes; expected running={self.running[p]}")
        owners = set(live["corvad"] + live["pelnix"] + self.orphans)
        with open("/proc/sysvipc/shm") as f:
            rows = [line.split() for line in f.readlines()[1:]]
        segments = [r for r in rows if int(r[0]) != KEPT_SHM_KEY]
        if not any(int(r[0]) == KEPT_SHM_KEY for r in rows):
            self.violation("the kept segment is gone")
        for r in segments:
            if int(r[4]) not in owners:
                self.violation(f"shared memory {r[1]} of pid {r[4]}, which is no live media program")
        with open("/proc/sysvipc/sem") as f:
            sems = len(f.readlines()) - 1
        if len(segments) != len(owners) or sems != len(owners):
            self.violation(f"IPC: {len(segments)} segments and {sems} semaphore sets for {len(owners)} media programs")

    def stop(self):
        self.fault = "stop"
        self.mark = os.fstat(self.log.fileno()).st_size
        self.after = []
        self.daemon.send_signal(signal.SIGTERM)
        try:
            status = self.daemon.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.violation("the daemon did not stop within 10 s after SIGTERM")
            self.daemon.kill()
            status = self.daemon.wait()
        self.pump()
        if status != 0:
            self.violation(f"exit status {status} after SIGTERM")
        if not self.lines() or self.lines()[0] != "signal SIGTERM. ":
            self.violation(f"stop lines: {self.lines()[:2]}")

    def summary(self, seed, began):
        days = self.sim_ms / 8.64e7
        print("--- soak summary")
        print(f"seed: {seed}")
        real = time.monotonic() - began
        print(f"simulated: {days:.2f} days ({days * 24:.1f} h) in {real:.0f} s of real time ({self.sim_ms / 1000 / real:.0f} x)")
        print(f"passes: {self.feeds} ({self.rejects} feeds refused by the watchdog)")
        print(f"faults: {sum(self.kinds.values())}")
        for kind, n in sorted(self.kinds.items()):
            print(f"  {n:5d}  {kind}")
        print(f"recoveries: {self.recoveries}")
        print(f"reboot requests: {self.reboot_requests()} (expected {self.reboots_expected})")
        print(f"longest feed gap: {self.longest_gap} ms ({self.longest_gap_what}; bound {GAP_BOUND_MS} ms)")
        print(f"after the first hour: {self.first_hour}")
        print(f"at the end: {getattr(self, 'final', None)}")
        print(f"reset counts: {self.count}")
        for move in self.moves:
            print(f"moved: {move}")
        print(f"violations: {len(self.violations)}")


def main():
    ap = argparse.ArgumentParser(description="soak the daemon with faults over simulated time")
    ap.add_argument("--days", type=float, default=0)
    ap.add_argument("--hours", type=float, default=0)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--mean-gap", type=float, default=3.0, help="mean simulated hours between faults")
    args = ap.parse_args()
    if args.days == 0 and args.hours == 0:
        args.days = 1
    if args.seed is None:
        args.seed = int.from_bytes(os.urandom(4), "little")
    print(f"seed: {args.seed} (scripts/soak --seed {args.seed} repeats this schedule)", flush=True)
    began = time.monotonic()
    soak = Soak(args)
    try:
        soak.run()
    except Abort as e:
        soak.violation(str(e))
    finally:
        soak.stop_burst()
        if getattr(soak, "daemon", None) and soak.daemon.poll() is None:
            soak.daemon.kill()
    soak.summary(args.seed, began)
    return 1 if soak.violations else 0


if __name__ == "__main__":
    sys.exit(main())
