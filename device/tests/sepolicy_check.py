#!/usr/bin/env python3
"""Builds the device policy on top of the Android platform policy and checks
the rules and labels that confine the handset's programs.

The build follows the platform release's recipe (its README): the platform's
and then the device's file of each name, in a fixed order, through m4, then
checkpolicy -M -c 30, so the platform's neverallow rules hold. file_contexts
(platform's, then the device's) is checked with setfiles -c; labels are
looked up with selabel_lookup, rules with sesearch.

Usage: sepolicy_check.py [--platform DIR] [--device DIR] [--ueventd FILE]
Exit status 0 when all holds, 1 with one line per fault, 77 when the platform
policy or a tool is missing (skipped).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SKIP = 77
TOOLS = ("m4", "checkpolicy", "setfiles", "selabel_lookup", "sesearch")

# The release's order of policy sources; "*.te" is all of the platform's .te
# files, then all of the device's.
SOURCE_ORDER = [
    "security_classes", "initial_sids", "access_vectors", "global_macros",
    "neverallow_macros", "mls_macros", "mls", "policy_capabilities", "te_macros",
    "attributes", "ioctl_defines", "ioctl_macros", "*.te", "roles", "users",
    "initial_sid_contexts", "fs_use", "genfs_contexts", "port_contexts",
]
M4_DEFINES = ["-D", "mls_num_sens=1", "-D", "mls_num_cats=1024", "-D", "target_build_variant=user"]


def find_platform():
    """The platform policy: $HANDSET_SEPOLICY_PLATFORM, else
    shared/android-sepolicy/platform beside the clone (or its parent, for a
    worktree)."""
    env = os.environ.get("HANDSET_SEPOLICY_PLATFORM")
    if env:
        return env
    here = os.path.dirname(ROOT)
    for _ in range(3):
        cand = os.path.join(here, "shared", "android-sepolicy", "platform")
        if os.path.isdir(cand):
            return cand
        here = os.path.dirname(here)
    return os.path.join(os.path.dirname(ROOT), "shared", "android-sepolicy", "platform")


def policy_sources(platform, device):
    files = []
    for name in SOURCE_ORDER:
        if name == "*.te":
            for d in (platform, device):
                files += sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith(".te"))
            continue
        for d in (platform, device):
            p = os.path.join(d, name)
            if os.path.isfile(p):
                files.append(p)
    return files


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


class Build:
    """One built policy: policy, file_contexts and the build's error text."""

    def __init__(self, platform, device, out):
        self.policy = os.path.join(out, "sepolicy")
        self.file_contexts = os.path.join(out, "file_contexts")
        self.error = None
        self.conf = conf = os.path.join(out, "policy.conf")
        m4 = run(["m4", *M4_DEFINES, "-s", *policy_sources(platform, device)])
        if m4.returncode != 0:
            self.error = "m4: " + m4.stderr.strip()
            return
        with open(conf, "w", encoding="utf-8") as f:
            f.write(m4.stdout)
        cp = run(["checkpolicy", "-M", "-c", "30", "-o", self.policy, conf])
        if cp.returncode != 0:
            self.error = "checkpolicy: " + (cp.stderr + cp.stdout).strip()
            return
        with open(self.file_contexts, "w", encoding="utf-8") as out_fc:
            for d in (platform, device):
                with open(os.path.join(d, "file_contexts"), encoding="utf-8") as f:
                    out_fc.write(f.read().rstrip("\n") + "\n")
        sf = run(["setfiles", "-c", self.policy, self.file_contexts])
        if sf.returncode != 0:
            self.error = "setfiles -c: " + (sf.stderr + sf.stdout).strip()

    def _load_rules(self):
        """All allow and type_transition rules, the attribute map and the
        genfs labels, read once (each sesearch run loads the whole policy)."""
        if hasattr(self, "_allow"):
            return
        out = run(["sesearch", "-A", "-T", self.policy])
        if out.returncode != 0:
            raise RuntimeError(out.stderr.strip())
        self._allow = [
            (m.group(1), m.group(2), m.group(3), set(m.group(4).strip("{} ").split()))
            for m in re.finditer(r"^allow (\S+) (\S+):(\S+) (\{[^}]*\}|\S+);", out.stdout, re.M)
        ]
        self._transitions = re.findall(
            r'^type_transition (\S+) (\S+):(\S+) (\S+?)(?: "?([^";\s]*)"?)?;', out.stdout, re.M
        )
        # Attribute members and genfs labels, from the policy's source as m4
        # expanded it (the same as seinfo reads back, without loading the
        # policy once more).
        with open(self.conf, encoding="utf-8") as f:
            conf = f.read()
        self._genfs = re.findall(r"^genfscon sysfs (\S+)\s+u:object_r:([^:]+):s0", conf, re.M)
        self._members = {}  # attribute -> its types
        declared = re.finditer(r"^type\s+(\w+)(?:\s+alias\s+[^,;]+)?((?:\s*,\s*\w+)*)\s*;", conf, re.M)
        added = re.finditer(r"^typeattribute\s+(\w+)\s+([\w,\s]+);", conf, re.M)
        for m in (*declared, *added):
            for attribute in re.findall(r"\w+", m.group(2)):
                self._members.setdefault(attribute, set()).add(m.group(1))

    def _covers(self, name, wanted):
        return wanted is None or name == wanted or wanted in self._members.get(name, ())

    def rules(self, source=None, target=None, classes=(), perms=()):
        """Allow rules as (source, target, class, perms) that reach the
        given source and target types (directly or through an attribute),
        in one of the classes, with any of the permissions."""
        self._load_rules()
        return [
            r for r in self._allow
            if self._covers(r[0], source) and self._covers(r[1], target)
            and (not classes or r[2] in classes) and (not perms or r[3] & set(perms))
        ]

    def transitions(self, source, target, cls):
        self._load_rules()
        return [
            (new, name) for s, t, c, new, name in self._transitions
            if self._covers(s, source) and self._covers(t, target) and c == cls
        ]

    def label(self, path):
        out = run(["selabel_lookup", "-b", "file", "-f", self.file_contexts, "-k", path])
        m = re.search(r"u:object_r:([^:]+):s0", out.stdout)
        return m.group(1) if m else None

    def genfs_label(self, sys_path):
        """The genfscon sysfs label of a /sys path: the longest matching prefix."""
        self._load_rules()
        rel = sys_path[len("/sys"):]
        best, label = -1, None
        for prefix, name in self._genfs:
            if (rel == prefix or rel.startswith(prefix.rstrip("/") + "/")) and len(prefix) > best:
                best, label = len(prefix), name
        return label


# What each program's job needs: (source, target, class, permissions).
MAY = [
    ("compassd", "qrn5310_device", "chr_file", "open read write ioctl"),
    ("compassd", "system_file", "file", "open read"),  # /system/etc/compass.conf
    ("compassd", "system_data_file", "dir", "search write add_name remove_name"),
    ("compassd", "compassd_data_file", "file", "create open read write rename unlink"),
    ("compassd", "logdw_socket", "sock_file", "write"),
    ("compassd", "logd", "unix_dgram_socket", "sendto"),
    ("proxcal", "qmi_device", "chr_file", "open read write ioctl"),
    ("proxcal", "proxcal_data_file", "dir", "search write add_name remove_name"),
    ("proxcal", "proxcal_data_file", "file", "create open read write rename unlink"),
    ("system_server", "sysfs", "lnk_file", "read"),  # /sys/class/leds/NAME
    ("system_server", "sysfs_leds", "dir", "search"),
    ("system_server", "sysfs_leds", "file", "open read write"),
    ("system_server", "sysfs_devices_system_cpu", "file", "open read"),  # the governor
    ("system_server", "sysfs_cpufreq_tunables", "file", "open write"),
    ("system_server", "proxcal_data_file", "file", "open read"),
    ("ueventd", "sysfs_leds", "file", "relabelto setattr"),  # ueventd.rc, restorecon
    ("init", "sysfs_cpufreq_tunables", "file", "setattr"),  # chown/chmod on boot
    ("init", "proxcal_data_file", "dir", "create setattr relabelto"),  # mkdir, restorecon
    ("init", "compassd_data_file", "file", "relabelto"),  # restorecon on post-fs-data
]

# Never: (source, target or None for any, classes, permissions or "" for any).
MAY_NOT = [
    ("compassd", "system_file", ("file", "dir"), "write create append unlink rename setattr"),
    ("compassd", "proxcal_data_file", (), ""),
    ("compassd", "qmi_device", ("chr_file",), ""),
    ("proxcal", "compassd_data_file", (), ""),
    ("proxcal", "qrn5310_device", ("chr_file",), ""),
    ("proxcal", "system_data_file", ("file",), "write create append unlink rename"),
    ("system_server", "compassd_data_file", ("file",), "write create append unlink rename"),
    ("system_server", "proxcal_data_file", ("file",), "write create append unlink rename"),
    ("compassd", None, ("process",), "ptrace"),
    ("proxcal", None, ("process",), "ptrace"),
    ("compassd", None, ("capability", "capability2"), ""),
    ("proxcal", None, ("capability", "capability2"), ""),
    ("compassd", None, ("tcp_socket", "udp_socket", "rawip_socket", "netlink_socket"), ""),
    ("proxcal", None, ("tcp_socket", "udp_socket", "rawip_socket", "netlink_socket"), ""),
]

# Only these: rules that reach the given classes and permissions, leaving out
# what the platform grants every domain, name only these types.
# (source, classes, permissions, allowed targets)
ONLY_TARGETS = [
    ("compassd", ("chr_file", "blk_file"), "open write ioctl", {"qrn5310_device"}),
    ("compassd", ("file",), "create write append unlink rename setattr", {"compassd_data_file", "compassd_tmpfs", "compassd"}),
    ("compassd", ("dir",), "create write add_name remove_name", {"system_data_file"}),
    ("proxcal", ("chr_file", "blk_file"), "open write ioctl", {"qmi_device"}),
    ("proxcal", ("file",), "create write append unlink rename setattr", {"proxcal_data_file", "proxcal_tmpfs", "proxcal"}),
    ("proxcal", ("dir",), "create write add_name remove_name", {"proxcal_data_file"}),
]
# (target, classes, permissions, allowed sources): who may reach our files.
ONLY_SOURCES = [
    ("qrn5310_device", ("chr_file",), "open read write ioctl", {"compassd", "init", "ueventd"}),
    ("qmi_device", ("chr_file",), "open read write ioctl", {"proxcal", "init", "ueventd"}),
    ("compassd_data_file", ("file",), "write create append unlink rename", {"compassd", "init"}),
    ("proxcal_data_file", ("file",), "write create append unlink rename", {"proxcal", "init"}),
    ("sysfs_leds", ("file",), "write append", {"system_server", "init", "ueventd"}),
    ("sysfs_cpufreq_tunables", ("file",), "write append", {"system_server", "init"}),
]
# (path, label)
LABELS = [
    ("/vendor/bin/compassd", "compassd_exec"),
    ("/system/vendor/bin/compassd", "compassd_exec"),
    ("/vendor/bin/proxcal", "proxcal_exec"),
    ("/system/vendor/bin/proxcal", "proxcal_exec"),
    ("/vendor/bin/sh", "system_file"),
    ("/dev/qrn5310_dev", "qrn5310_device"),
    ("/dev/smdcntl0", "qmi_device"),
    ("/system/etc/compass.conf", "system_file"),
    ("/data/misc/qrnd_set.txt", "compassd_data_file"),
    ("/data/misc/qrnd_set.txt.tmp", "compassd_data_file"),
    ("/data/misc/qrnd_set.txt.old", "system_data_file"),
    ("/data/misc/prox", "proxcal_data_file"),
    ("/data/misc/prox/prox_threshold.txt", "proxcal_data_file"),
    ("/data/misc/prox/prox_threshold.txt.tmp", "proxcal_data_file"),
    ("/data/misc/proxy", "system_data_file"),
    ("/sys/devices/system/cpu/cpufreq/ondemand/sampling_rate", "sysfs_cpufreq_tunables"),
    ("/sys/devices/system/cpu/cpufreq/interactive/boostpulse", "sysfs_cpufreq_tunables"),
    ("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "sysfs_devices_system_cpu"),
]
# Domain transitions from init, and the label compassd's new file gets in
# /data/misc: (source, target, class, new type, file name or None).
TRANSITIONS = [
    ("init", "compassd_exec", "process", "compassd", None),
    ("init", "proxcal_exec", "process", "proxcal", None),
    ("compassd", "system_data_file", "file", "compassd_data_file", "qrnd_set.txt.tmp"),
]
DOMAIN_BASELINE = "domain"
# sysfs labels of this device: genfs_contexts must give them as file_contexts does.
OUR_SYSFS_TYPES = {"sysfs_leds", "sysfs_cpufreq_tunables"}


def led_device_dirs(ueventd):
    """The LED class devices' /sys/devices/... folders named in ueventd.rc."""
    dirs = set()
    with open(ueventd, encoding="utf-8") as f:
        for line in f:
            w = line.split("#")[0].split()
            if len(w) == 5 and w[0].startswith("/sys/devices/") and w[1] == "brightness":
                dirs.add(os.path.dirname(w[0]))
    return sorted(dirs)


def check(build, ueventd):
    faults = []
    for src, tgt, cls, perms in MAY:
        granted = set()
        for _, _, _, p in build.rules(src, tgt, (cls,)):
            granted |= p
        missing = set(perms.split()) - granted
        if missing:
            faults.append(f"{src} may not {' '.join(sorted(missing))} {tgt}:{cls}")
    for src, tgt, classes, perms in MAY_NOT:
        for rule in build.rules(src, tgt, classes, perms.split()):
            faults.append(f"{src} must not: allow {rule[0]} {rule[1]}:{rule[2]} {sorted(rule[3])}")
    for src, classes, perms, allowed in ONLY_TARGETS:
        for s, t, c, _ in build.rules(src, None, classes, perms.split()):
            if s != DOMAIN_BASELINE and t not in allowed:
                faults.append(f"{src} reaches {t}:{c} ({perms}) through {s}")
    for tgt, classes, perms, allowed in ONLY_SOURCES:
        for s, t, c, _ in build.rules(None, tgt, classes, perms.split()):
            if s not in allowed:
                faults.append(f"{s} reaches {tgt}:{c} ({perms}) through {t}")
    for src, tgt, cls, new, name in TRANSITIONS:
        if (new, name or "") not in build.transitions(src, tgt, cls):
            faults.append(f"no transition {src} {tgt}:{cls} -> {new} {name or ''}".rstrip())
    labels = list(LABELS)
    dirs = led_device_dirs(ueventd)
    if not dirs:
        faults.append(f"{ueventd}: no /sys/devices/... brightness line")
    for d in dirs:
        for led in ("red", "lcd-backlight"):
            labels.append((f"{d}/{led}/brightness", "sysfs_leds"))
    for path, want in labels:
        got = build.label(path)
        if got != want:
            faults.append(f"{path} is labelled {got}, not {want}")
        if want in OUR_SYSFS_TYPES:
            genfs = build.genfs_label(path)
            if genfs != want:
                faults.append(f"{path} gets {genfs} from genfs_contexts, not {want}")
    return faults


def missing_prerequisite(platform):
    if not os.path.isdir(platform):
        return f"the platform policy is missing ({platform}): SELinux check skipped"
    absent = [t for t in TOOLS if shutil.which(t) is None]
    if absent:
        return f"missing {', '.join(absent)}: SELinux check skipped"
    return None


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--platform", default=find_platform())
    ap.add_argument("--device", default=os.path.join(ROOT, "device", "sepolicy"))
    ap.add_argument("--ueventd", default=os.path.join(ROOT, "device", "ueventd.rc"))
    a = ap.parse_args(argv)
    why = missing_prerequisite(a.platform)
    if why:
        print(why)
        return SKIP
    with tempfile.TemporaryDirectory() as out:
        build = Build(a.platform, a.device, out)
        faults = [build.error] if build.error else check(build, a.ueventd)
    for f in faults:
        print(f)
    if not faults:
        print("device policy built on the platform policy; all rules and labels hold")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
