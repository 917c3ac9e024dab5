#!/usr/bin/env python3
"""Checks init and ueventd files by the init language's rules.

An .rc file is a sequence of sections (`service`, `on`, `import`); options
follow a service and commands follow an action, one a line. Lines end with a
backslash to continue, `#` at the start of a token starts a comment, double
quotes group a token. Every option and command has a range of argument
counts; user and group names must be Android AIDs (read from
android_filesystem_config.h, AID_FOO -> "foo").

Usage: initrc_check.py [--aid-header H] [--rc FILE]... [--ueventd FILE]...
Exit status 0 when every file is sound, 1 with one line per fault otherwise.
"""

import argparse
import re
import sys
from dataclasses import dataclass, field

AID_HEADER = "/usr/include/android/private/android_filesystem_config.h"
CAPABILITY_HEADER = "/usr/include/linux/capability.h"
ANY = 1 << 30

# Service options: name -> (fewest, most arguments).
SERVICE_OPTIONS = {
    "capabilities": (0, ANY),  # none: every capability dropped
    "class": (1, ANY),
    "console": (0, 1),
    "critical": (0, 0),
    "disabled": (0, 0),
    "group": (1, 1 + 12),  # a primary and up to 12 supplementary groups
    "ioprio": (2, 2),
    "keycodes": (1, ANY),
    "namespace": (1, 2),
    "oneshot": (0, 0),
    "onrestart": (1, ANY),
    "oom_score_adjust": (1, 1),
    "priority": (1, 1),
    "seclabel": (1, 1),
    "setenv": (2, 2),
    "socket": (3, 6),
    "user": (1, 1),
    "writepid": (1, ANY),
}

# Action commands: name -> (fewest, most arguments).
COMMANDS = {
    "bootchart_init": (0, 0),
    "chmod": (2, 2),
    "chown": (2, 3),
    "class_reset": (1, 1),
    "class_start": (1, 1),
    "class_stop": (1, 1),
    "copy": (2, 2),
    "domainname": (1, 1),
    "enable": (1, 1),
    "exec": (1, ANY),
    "export": (2, 2),
    "hostname": (1, 1),
    "ifup": (1, 1),
    "init_user0": (0, 0),
    "insmod": (1, ANY),
    "installkey": (1, 1),
    "load_persist_props": (0, 0),
    "load_system_props": (0, 0),
    "loglevel": (1, 1),
    "mkdir": (1, 4),
    "mount": (3, ANY),
    "mount_all": (1, ANY),
    "powerctl": (1, 1),
    "restart": (1, 1),
    "restorecon": (1, ANY),
    "restorecon_recursive": (1, ANY),
    "rm": (1, 1),
    "rmdir": (1, 1),
    "setprop": (2, 2),
    "setrlimit": (3, 3),
    "start": (1, 1),
    "stop": (1, 1),
    "swapon_all": (1, 1),
    "symlink": (2, 2),
    "sysclktz": (1, 1),
    "trigger": (1, 1),
    "umount": (1, 1),
    "verity_load_state": (0, 0),
    "verity_update_state": (0, 0),
    "wait": (1, 2),
    "write": (2, 2),
}

EVENT_TRIGGERS = {
    "early-init", "init", "late-init", "early-fs", "fs", "post-fs", "late-fs",
    "post-fs-data", "zygote-start", "early-boot", "boot", "charger",
    "nonencrypted", "shutdown",
}

SERVICE_NAME = re.compile(r"^[A-Za-z0-9_.-]+$")
PROPERTY_TRIGGER = re.compile(r"^property:[A-Za-z0-9_.-]+=.*$")
OCTAL_MODE = re.compile(r"^0?[0-7]{3,4}$")


def read_aid_names(header=AID_HEADER):
    """The user and group names Android defines: AID_FOO -> "foo", leaving
    out range bounds and bases that name no user."""
    names = set()
    with open(header, encoding="utf-8") as f:
        for m in re.finditer(r"^#define AID_([A-Z0-9_]+)\s+\d+", f.read(), re.M):
            n = m.group(1)
            if n.endswith(("_START", "_END")) or n.startswith("UNUSED"):
                continue
            if n in ("APP", "USER", "USER_OFFSET", "OVERFLOWUID"):
                continue
            names.add(n.lower())
    return names


def read_capability_names(header=CAPABILITY_HEADER):
    with open(header, encoding="utf-8") as f:
        text = f.read()
    return {m.group(1) for m in re.finditer(r"^#define CAP_([A-Z_]+)\s+\d+", text, re.M)} - {
        "LAST_CAP"
    }


@dataclass
class Line:
    number: int
    words: list


def tokenize(text):
    """Lines of words as init reads them: continuation, comments, quotes and
    backslash escapes. Returns (lines, faults)."""
    lines, faults = [], []
    words, word, in_word, quoted = [], [], False, False
    number, start = 1, 1
    i = 0

    def end_word():
        nonlocal word, in_word
        if in_word:
            words.append("".join(word))
        word, in_word = [], False

    def end_line():
        nonlocal words, start
        end_word()
        if words:
            lines.append(Line(start, words))
        words, start = [], number + 1

    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            i += 2
            if nxt == "\n":
                # Continuation: the logical line (and a word) goes on after
                # the next line's leading blanks.
                number += 1
                while i < len(text) and text[i] in " \t":
                    i += 1
                continue
            word.append({"n": "\n", "t": "\t", "r": "\r"}.get(nxt, nxt))
            in_word = True
            continue
        if quoted:
            if c == '"':
                quoted = False
            elif c == "\n":
                faults.append(f"line {number}: unterminated quote")
                quoted = False
                end_line()
                number += 1
            else:
                word.append(c)
            i += 1
            continue
        if c == '"':
            quoted, in_word = True, True
        elif c == "#" and not in_word:
            while i < len(text) and text[i] != "\n":
                i += 1
            continue
        elif c == "\n":
            end_line()
            number += 1
        elif c in " \t\r":
            end_word()
        else:
            word.append(c)
            in_word = True
        i += 1
    if quoted:
        faults.append(f"line {number}: unterminated quote")
    end_line()
    return lines, faults


@dataclass
class Service:
    name: str
    path: str
    args: list
    line: int
    options: dict = field(default_factory=dict)  # name -> list of argument lists


@dataclass
class Action:
    triggers: list
    line: int
    commands: list = field(default_factory=list)  # Line(number, [cmd, args...])


@dataclass
class RcFile:
    services: dict = field(default_factory=dict)
    actions: list = field(default_factory=list)
    imports: list = field(default_factory=list)
    faults: list = field(default_factory=list)


class Checker:
    """Parses .rc and ueventd files and collects faults as "FILE:LINE: text"."""

    def __init__(self, aid_names, capability_names):
        self.aids = aid_names
        self.caps = capability_names

    def _count(self, where, kind, name, args, limits, faults):
        lo, hi = limits
        if not lo <= len(args) <= hi:
            want = f"{lo}" if lo == hi else (f"at least {lo}" if hi == ANY else f"{lo} to {hi}")
            faults.append(f"{where}: {kind} '{name}' takes {want} arguments, not {len(args)}")
            return False
        return True

    def _aid(self, where, what, name, faults):
        if name not in self.aids:
            faults.append(f"{where}: {what} '{name}' is not an Android user or group")

    def _mode(self, where, mode, faults):
        if not OCTAL_MODE.match(mode):
            faults.append(f"{where}: '{mode}' is not an octal mode")

    def _command(self, where, words, faults):
        name, args = words[0], words[1:]
        if name not in COMMANDS:
            faults.append(f"{where}: unknown command '{name}'")
            return
        if not self._count(where, "command", name, args, COMMANDS[name], faults):
            return
        if name == "chown":
            for who in args[:-1]:
                self._aid(where, "owner", who, faults)
        elif name == "chmod":
            self._mode(where, args[0], faults)
        elif name == "mkdir":
            if len(args) >= 2:
                self._mode(where, args[1], faults)
            for who in args[2:]:
                self._aid(where, "owner", who, faults)
        elif name == "exec":
            if "--" not in args or args.index("--") == len(args) - 1:
                faults.append(f"{where}: exec needs '-- COMMAND'")
            else:
                head = args[: args.index("--")]
                for who in head[1:]:  # [SECLABEL [USER [GROUP...]]]
                    self._aid(where, "user or group", who, faults)

    def _option(self, where, service, words, faults):
        name, args = words[0], words[1:]
        if name not in SERVICE_OPTIONS:
            faults.append(f"{where}: unknown option '{name}' in service '{service.name}'")
            return
        if not self._count(where, "option", name, args, SERVICE_OPTIONS[name], faults):
            return
        if name in ("user", "group"):
            for who in args:
                self._aid(where, name, who, faults)
        elif name == "capabilities":
            for cap in args:
                if cap not in self.caps:
                    faults.append(f"{where}: '{cap}' is not a Linux capability")
        elif name == "onrestart":
            self._command(where, args, faults)
        elif name == "socket" and len(args) >= 4:
            for who in args[3:5]:
                self._aid(where, "owner", who, faults)
        if name in service.options and name not in ("onrestart", "setenv", "socket", "writepid"):
            faults.append(f"{where}: option '{name}' repeated in service '{service.name}'")
        service.options.setdefault(name, []).append(args)

    def _triggers(self, where, triggers, faults):
        if not triggers:
            faults.append(f"{where}: 'on' needs a trigger")
            return
        events = 0
        for k, t in enumerate(triggers):
            if k % 2 == 1:
                if t != "&&":
                    faults.append(f"{where}: triggers are joined by '&&', not '{t}'")
                continue
            if t in EVENT_TRIGGERS:
                events += 1
            elif not PROPERTY_TRIGGER.match(t):
                faults.append(f"{where}: unknown trigger '{t}'")
        if len(triggers) % 2 == 0:
            faults.append(f"{where}: trigger list ends in '&&'")
        if events > 1:
            faults.append(f"{where}: an action takes one event trigger at most")

    def parse_rc(self, path, text=None):
        if text is None:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        rc = RcFile()
        lines, tok_faults = tokenize(text)
        rc.faults += [f"{path}: {t}" for t in tok_faults]
        section = None
        for ln in lines:
            where = f"{path}:{ln.number}"
            head, args = ln.words[0], ln.words[1:]
            if head == "service":
                section = None
                if len(args) < 2:
                    rc.faults.append(f"{where}: 'service' takes a name and a path")
                    continue
                name, cmd = args[0], args[1]
                if not SERVICE_NAME.match(name):
                    rc.faults.append(f"{where}: '{name}' is not a valid service name")
                if not cmd.startswith("/"):
                    rc.faults.append(f"{where}: service '{name}' needs an absolute path")
                if name in rc.services:
                    rc.faults.append(f"{where}: service '{name}' defined twice")
                section = Service(name, cmd, args[2:], ln.number)
                rc.services[name] = section
            elif head == "on":
                self._triggers(where, args, rc.faults)
                section = Action(args, ln.number)
                rc.actions.append(section)
            elif head == "import":
                section = None
                if len(args) != 1:
                    rc.faults.append(f"{where}: 'import' takes one path")
                else:
                    rc.imports.append(args[0])
            elif isinstance(section, Service):
                self._option(where, section, ln.words, rc.faults)
            elif isinstance(section, Action):
                self._command(where, ln.words, rc.faults)
                section.commands.append(ln)
            else:
                rc.faults.append(f"{where}: '{head}' outside a service or action")
        return rc

    def parse_ueventd(self, path, text=None):
        """ueventd lines: `/dev/NODE MODE USER GROUP` and
        `/sys/PATH ATTRIBUTE MODE USER GROUP`. Returns (entries, faults)."""
        if text is None:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        lines, tok_faults = tokenize(text)
        faults = [f"{path}: {t}" for t in tok_faults]
        entries = []
        for ln in lines:
            where = f"{path}:{ln.number}"
            w = ln.words
            if w[0].startswith("/dev/"):
                want, kind = 4, "device"
            elif w[0].startswith("/sys/"):
                want, kind = 5, "sysfs"
            else:
                faults.append(f"{where}: '{w[0]}' is neither a /dev nor a /sys line")
                continue
            if len(w) != want:
                faults.append(f"{where}: a {kind} line has {want} fields, not {len(w)}")
                continue
            self._mode(where, w[-3], faults)
            self._aid(where, "owner", w[-2], faults)
            self._aid(where, "group", w[-1], faults)
            entries.append(
                {"path": w[0], "attr": w[1] if kind == "sysfs" else None,
                 "mode": int(w[-3], 8) if OCTAL_MODE.match(w[-3]) else 0,
                 "user": w[-2], "group": w[-1], "line": ln.number}
            )
        return entries, faults


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--aid-header", default=AID_HEADER)
    ap.add_argument("--rc", action="append", default=[])
    ap.add_argument("--ueventd", action="append", default=[])
    a = ap.parse_args(argv)
    checker = Checker(read_aid_names(a.aid_header), read_capability_names())
    faults = []
    for p in a.rc:
        faults += checker.parse_rc(p).faults
    for p in a.ueventd:
        faults += checker.parse_ueventd(p)[1]
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
