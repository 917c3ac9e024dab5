#!/usr/bin/env python3
"""Planted faults in the device policy fail its build or its check: a
forbidden rule through the platform's neverallow, the rest through the
assertions. Exit status 77 when the platform policy or a tool is missing."""

import os
import shutil
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sepolicy_check  # noqa: E402

DEVICE = os.path.join(sepolicy_check.ROOT, "device", "sepolicy")
UEVENTD = os.path.join(sepolicy_check.ROOT, "device", "ueventd.rc")
PLATFORM = sepolicy_check.find_platform()

# (name, file, text to replace or None to append, new text, part of a fault)
PLANTS = [
    ("compassd writes system files", "compassd.te", None,
     "allow compassd system_file:file write;", "neverallow"),
    ("compassd writes other data files", "compassd.te", None,
     "allow compassd system_data_file:file { open write };", "neverallow"),
    ("unknown type in file_contexts", "file_contexts", None,
     "/data/misc/other u:object_r:no_such_file:s0", "setfiles -c"),
    ("proxcal reads compassd's calibration", "proxcal.te", None,
     "allow proxcal compassd_data_file:file { open read };", "proxcal must not"),
    ("compassd may ptrace", "compassd.te", None,
     "allow compassd self:process ptrace;", "compassd must not"),
    ("compassd holds a capability", "compassd.te", None,
     "allow compassd self:capability dac_override;", "compassd must not"),
    ("compassd writes another device", "compassd.te", None,
     "allow compassd input_device:chr_file { open write };", "compassd reaches input_device"),
    ("an app writes the LEDs", "system_server.te", None,
     "allow untrusted_app sysfs_leds:file { open write };", "untrusted_app reaches sysfs_leds"),
    ("node rule dropped", "compassd.te",
     "allow compassd qrn5310_device:chr_file { getattr open read write ioctl };", "",
     "compassd may not ioctl open read write qrn5310_device"),
    ("temporary name unlabelled", "file_contexts", "qrnd_set\\.txt(\\.tmp)?", "qrnd_set\\.txt",
     "/data/misc/qrnd_set.txt.tmp is labelled system_data_file"),
    ("temporary name gets the generic label", "compassd.te",
     'type_transition compassd system_data_file:file compassd_data_file "qrnd_set.txt.tmp";', "",
     "no transition compassd system_data_file:file -> compassd_data_file qrnd_set.txt.tmp"),
    ("LED folder of genfs_contexts moved", "genfs_contexts", "/devices/platform/leds-pmic/leds",
     "/devices/platform/leds/leds", "from genfs_contexts, not sysfs_leds"),
]


def outcome(plant):
    name, fname, old, new, _ = plant
    with tempfile.TemporaryDirectory() as tmp:
        dev = os.path.join(tmp, "sepolicy")
        shutil.copytree(DEVICE, dev)
        path = os.path.join(dev, fname)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if old is None:
            text += "\n" + new + "\n"
        else:
            assert old in text, f"{name}: nothing to replace"
            text = text.replace(old, new)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        out = os.path.join(tmp, "out")
        os.mkdir(out)
        build = sepolicy_check.Build(PLATFORM, dev, out)
        return [build.error] if build.error else sepolicy_check.check(build, UEVENTD)


class PlantedFaults(unittest.TestCase):
    def test_shipped_policy_passes(self):
        with tempfile.TemporaryDirectory() as out:
            build = sepolicy_check.Build(PLATFORM, DEVICE, out)
            self.assertIsNone(build.error)
            self.assertEqual(sepolicy_check.check(build, UEVENTD), [])

    def test_each_planted_fault_fails(self):
        with ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(outcome, PLANTS))
        for plant, faults in zip(PLANTS, results):
            with self.subTest(plant[0]):
                self.assertTrue(any(plant[4] in f for f in faults), faults)


if __name__ == "__main__":
    why = sepolicy_check.missing_prerequisite(PLATFORM)
    if why:
        print(why)
        sys.exit(sepolicy_check.SKIP)
    unittest.main()
