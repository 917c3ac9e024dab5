#!/usr/bin/env python3
"""The shipped init and ueventd files: sound by the init language's rules,
and giving each deliverable what it needs at boot."""

import fnmatch
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import initrc_check  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COMPASSD_RC = os.path.join(ROOT, "compassd/daemon/compassd.rc")
PROXCAL_RC = os.path.join(ROOT, "proxcal/proxcal.rc")
HANDSET_RC = os.path.join(ROOT, "device/init.handset.rc")
UEVENTD_RC = os.path.join(ROOT, "device/ueventd.rc")
# Published as symbols only; the lights modules never write them.
UNWRITTEN_LED_ATTRIBUTES = {"grppwm", "grpfreq"}
# The power module only reads the governor's name.
READ_ONLY_CPUFREQ = {"/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor"}


def sysfs_paths(*sources):
    """Every /sys path literal in the given sources (string pieces joined)."""
    found = set()
    for src in sources:
        with open(os.path.join(ROOT, src), encoding="utf-8") as f:
            text = f.read()
        for m in re.finditer(r'"(/sys/[^"]+)"', text):
            found.add(m.group(1))
    return found


def led_files_written():
    paths = sysfs_paths("lights/platform_lights.cpp", "lights/board_lights.cpp")
    return sorted(p for p in paths if os.path.basename(p) not in UNWRITTEN_LED_ATTRIBUTES)


def cpufreq_files_written():
    return sorted(sysfs_paths("power/power.cpp") - READ_ONLY_CPUFREQ)


class Parsed:
    def __init__(self):
        self.checker = initrc_check.Checker(
            initrc_check.read_aid_names(), initrc_check.read_capability_names()
        )
        self.compassd = self.checker.parse_rc(COMPASSD_RC)
        self.proxcal = self.checker.parse_rc(PROXCAL_RC)
        self.handset = self.checker.parse_rc(HANDSET_RC)
        self.ueventd, self.ueventd_faults = self.checker.parse_ueventd(UEVENTD_RC)

    def service(self, rc, name):
        return rc.services[name]

    def option(self, svc, name):
        return svc.options.get(name, [None])[0]

    def commands(self, rc, trigger):
        return [ln.words for a in rc.actions if a.triggers == [trigger] for ln in a.commands]

    def ueventd_for(self, path, attr=None):
        """The last matching ueventd line wins, as in ueventd."""
        hit = None
        for e in self.ueventd:
            if e["attr"] == attr and fnmatch.fnmatchcase(path, e["path"]):
                hit = e
        return hit


P = Parsed()


class ShippedFilesAreSound(unittest.TestCase):
    def test_no_faults(self):
        faults = P.compassd.faults + P.proxcal.faults + P.handset.faults + P.ueventd_faults
        self.assertEqual(faults, [])


class CompassdService(unittest.TestCase):
    def test_long_running_confined_service(self):
        svc = P.service(P.compassd, "compassd")
        user = P.option(svc, "user")[0]
        groups = P.option(svc, "group")
        node = P.ueventd_for("/dev/qrn5310_dev")
        relabelled = {a for c in P.commands(P.compassd, "post-fs-data") if c[0] == "restorecon" for a in c[1:]}
        cases = [
            ("installed on the vendor side", svc.path, "/vendor/bin/compassd"),
            ("no arguments", svc.args, []),
            ("started with the main class", P.option(svc, "class"), ["main"]),
            ("restarted when it exits", "oneshot" in svc.options, False),
            ("started at boot", "disabled" in svc.options, False),
            ("not a reason to reboot", "critical" in svc.options, False),
            ("not root", user != "root", True),
            ("every capability dropped", P.option(svc, "capabilities"), []),
            ("may create in /data/misc (system:misc 01771)", "misc" in groups, True),
            ("owns the node", node and node["user"], user),
            ("node read-write for the owner", node and node["mode"] & 0o600, 0o600),
            ("node closed to everyone else", node and node["mode"] & 0o007, 0),
            ("files of older builds relabelled", relabelled >= {"/data/misc/qrnd_set.txt", "/data/misc/qrnd_set.txt.tmp"}, True),
        ]
        for name, got, want in cases:
            with self.subTest(name):
                self.assertEqual(got, want)


class ProxcalRun(unittest.TestCase):
    def test_runs_once_with_r_after_data_is_mounted(self):
        svc = P.service(P.proxcal, "proxcal")
        user = P.option(svc, "user")[0]
        groups = P.option(svc, "group")
        post_fs_data = P.commands(P.proxcal, "post-fs-data")
        mkdir = [c for c in post_fs_data if c[:2] == ["mkdir", "/data/misc/prox"]]
        start_at = post_fs_data.index(["start", "proxcal"]) if ["start", "proxcal"] in post_fs_data else -1
        qmi = P.ueventd_for("/dev/smdcntl0")
        cases = [
            ("installed on the vendor side", svc.path, "/vendor/bin/proxcal"),
            ("run with -r", svc.args, ["-r"]),
            ("runs once", "oneshot" in svc.options, True),
            ("not started by its class", "disabled" in svc.options, True),
            ("started on post-fs-data", start_at >= 0, True),
            ("not root", user != "root", True),
            ("every capability dropped", P.option(svc, "capabilities"), []),
            ("threshold folder made before the start", bool(mkdir) and post_fs_data.index(mkdir[0]) < start_at, True),
            ("folder owned by proxcal's user", mkdir and mkdir[0][3], user),
            ("folder writable by its owner", mkdir and int(mkdir[0][2], 8) & 0o700, 0o700),
            ("folder closed to others", mkdir and int(mkdir[0][2], 8) & 0o007, 0),
            ("QMI channel open to proxcal's group", qmi and qmi["group"] in groups, True),
            ("QMI channel read-write for the group", qmi and qmi["mode"] & 0o060, 0o060),
        ]
        for name, got, want in cases:
            with self.subTest(name):
                self.assertEqual(got, want)


def writable_by_system(owner, group, mode):
    return (owner == "system" and mode & 0o200) or (group == "system" and mode & 0o020)


class ModuleFilesWritableBySystemServer(unittest.TestCase):
    def test_led_files(self):
        files = led_files_written()
        self.assertGreaterEqual(len(files), 10)
        for path in files:
            name, attr = os.path.dirname(path), os.path.basename(path)
            with self.subTest(path):
                by_class = P.ueventd_for(name, attr)
                self.assertIsNotNone(by_class, "no /sys/class line")
                self.assertTrue(writable_by_system(by_class["user"], by_class["group"], by_class["mode"]))
                # Older ueventd matches only /sys/devices/...: a line for the
                # same attribute must cover the LED class devices there too.
                by_device = [
                    e for e in P.ueventd
                    if e["attr"] == attr and e["path"].startswith("/sys/devices/")
                    and os.path.dirname(e["path"]).endswith("/leds")
                    and fnmatch.fnmatchcase(os.path.dirname(e["path"]) + "/" + os.path.basename(name), e["path"])
                    and writable_by_system(e["user"], e["group"], e["mode"])
                ]
                self.assertTrue(by_device, "no /sys/devices line")

    def test_cpufreq_files(self):
        files = cpufreq_files_written()
        self.assertEqual(len(files), 11)
        boot = P.commands(P.handset, "boot")
        for path in files:
            with self.subTest(path):
                chown = [c for c in boot if c[0] == "chown" and c[-1] == path]
                chmod = [c for c in boot if c[0] == "chmod" and c[-1] == path]
                self.assertTrue(chown and chmod, "not set on boot")
                owner, group = chown[-1][1], chown[-1][2] if len(chown[-1]) == 4 else None
                self.assertTrue(writable_by_system(owner, group, int(chmod[-1][1], 8)))


if __name__ == "__main__":
    unittest.main()
