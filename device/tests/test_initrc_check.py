#!/usr/bin/env python3
"""The init-language check itself: planted faults fail it, sound lines pass."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import initrc_check  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
COMPASSD_RC = os.path.join(ROOT, "compassd", "daemon", "compassd.rc")

SOUND_SERVICE = "service s /vendor/bin/s\n    class main\n    user system\n"


def checker():
    return initrc_check.Checker(
        initrc_check.read_aid_names(), initrc_check.read_capability_names()
    )


def assert_one_fault_each(test, cases, faults_of):
    """Each (name, text, want) case: no fault when want is None, else exactly
    one fault that contains want."""
    for name, text, want in cases:
        with test.subTest(name):
            faults = faults_of(text)
            if want is None:
                test.assertEqual(faults, [])
            else:
                test.assertEqual(len(faults), 1, faults)
                test.assertIn(want, faults[0])


class RcFaults(unittest.TestCase):
    # (name, rc text, part of the one fault expected; None: no fault)
    CASES = [
        ("sound service", SOUND_SERVICE, None),
        ("unknown option", SOUND_SERVICE + "    restartable\n", "unknown option 'restartable'"),
        ("user without a name", SOUND_SERVICE.replace("user system", "user"), "'user' takes 1"),
        ("two users", SOUND_SERVICE.replace("user system", "user system radio"), "'user' takes 1"),
        ("critical with an argument", SOUND_SERVICE + "    critical now\n", "'critical' takes 0"),
        ("unknown user", SOUND_SERVICE.replace("user system", "user compassd"), "'compassd' is not"),
        ("unknown group", SOUND_SERVICE + "    group system sensors\n", "'sensors' is not"),
        ("user by number", SOUND_SERVICE.replace("user system", "user 1000"), "'1000' is not"),
        ("unknown capability", SOUND_SERVICE + "    capabilities NET_ROOT\n", "not a Linux capability"),
        ("capabilities dropped", SOUND_SERVICE + "    capabilities\n", None),
        ("capability named", SOUND_SERVICE + "    capabilities SYS_NICE\n", None),
        ("option repeated", SOUND_SERVICE + "    user radio\n", "repeated"),
        ("option outside a service", "    oneshot\n" + SOUND_SERVICE, "outside a service"),
        ("option in an action", "on boot\n    oneshot\n", "unknown command 'oneshot'"),
        ("command in a service", SOUND_SERVICE + "    chmod 0660 /dev/x\n", "unknown option 'chmod'"),
        ("service without a path", "service s\n", "takes a name and a path"),
        ("relative path", "service s bin/s\n", "absolute path"),
        ("service twice", SOUND_SERVICE + SOUND_SERVICE, "defined twice"),
        ("chmod without a path", "on boot\n    chmod 0660\n", "'chmod' takes 2"),
        ("chmod in decimal", "on boot\n    chmod 660x /sys/a\n", "not an octal mode"),
        ("chown to an unknown user", "on boot\n    chown sys system /sys/a\n", "'sys' is not"),
        ("mkdir owner unknown", "on post-fs-data\n    mkdir /data/a 0770 prox system\n", "'prox' is not"),
        ("mkdir too many", "on init\n    mkdir /a 0770 system system extra\n", "'mkdir' takes 1 to 4"),
        ("start two", "on boot\n    start a b\n", "'start' takes 1"),
        ("unknown command", "on boot\n    launch a\n", "unknown command 'launch'"),
        ("exec without --", "on boot\n    exec u:r:a:s0 system /bin/a\n", "exec needs"),
        ("exec unknown group", "on boot\n    exec - system nogroup -- /bin/a\n", "'nogroup' is not"),
        ("exec sound", "on post-fs-data\n    exec - system system -- /bin/a -r\n", None),
        ("no trigger", "on\n", "needs a trigger"),
        ("unknown trigger", "on post-data\n", "unknown trigger 'post-data'"),
        ("two event triggers", "on boot && init\n", "one event trigger"),
        ("property triggers", "on boot && property:sys.a=1\n    start a\n", None),
        ("import twice", "import /a.rc /b.rc\n", "'import' takes one path"),
        ("onrestart bad command", SOUND_SERVICE + "    onrestart restart\n", "'restart' takes 1"),
        ("continued line", "service s /vendor/bin/s \\\n    -r\n    user \\\n system\n", None),
        ("continued word is one", "on boot\n    start a\\\n    b\n", None),
        ("continued line adds a word", "on boot\n    start a \\\n    b\n", "'start' takes 1"),
        ("comment after a word", SOUND_SERVICE + "    oneshot # no restart\n", None),
        ("hash inside a word", "on boot\n    write /sys/a a#b\n", None),
        ("quoted argument", 'on boot\n    write /sys/a "two words"\n', None),
        ("quoted extra", 'on boot\n    write /sys/a "x" y\n', "'write' takes 2"),
        ("unterminated quote", 'on boot\n    write /sys/a "x\n', "unterminated quote"),
    ]

    def test_rc_lines(self):
        c = checker()
        assert_one_fault_each(self, self.CASES, lambda text: c.parse_rc("t.rc", text).faults)

    def test_planted_fault_in_the_shipped_file_fails_it(self):
        with open(COMPASSD_RC, encoding="utf-8") as f:
            shipped = f.read()
        service_end = shipped.index("\non ")
        plants = [
            ("unknown option", "    respawn\n", "unknown option"),
            ("argument count", "    oneshot yes\n", "'oneshot' takes 0"),
            ("unknown user", "    group compass sensor\n", "'sensor' is not"),
        ]
        c = checker()
        self.assertEqual(c.parse_rc("compassd.rc", shipped).faults, [])
        for name, line, want in plants:
            with self.subTest(name):
                text = shipped[: service_end + 1] + line + shipped[service_end + 1 :]
                faults = c.parse_rc("compassd.rc", text).faults
                self.assertTrue(any(want in f for f in faults), faults)


class Tokenizer(unittest.TestCase):
    # (name, text, the logical lines' words)
    CASES = [
        ("blanks and tabs", "a  b\tc\r\n", [["a", "b", "c"]]),
        ("comment line", "# x y\na\n", [["a"]]),
        ("comment after words", "a b # c d\n", [["a", "b"]]),
        ("hash inside a word", "a b#c\n", [["a", "b#c"]]),
        ("quotes group blanks", 'a "b c" d\n', [["a", "b c", "d"]]),
        ("quotes join a word", 'a x"b c"y\n', [["a", "xb cy"]]),
        ("escapes", "a b\\tc\\\\d\n", [["a", "b\tc\\d"]]),
        ("continuation inside a word", "a val\\\n    ue\nb\n", [["a", "value"], ["b"]]),
        ("continuation between words", "a \\\n  b\nc\n", [["a", "b"], ["c"]]),
        ("blank lines dropped", "\n\n a\n\n", [["a"]]),
        ("last line without a newline", "a\nb c", [["a"], ["b", "c"]]),
    ]

    def test_words(self):
        for name, text, want in self.CASES:
            with self.subTest(name):
                lines, faults = initrc_check.tokenize(text)
                self.assertEqual(faults, [])
                self.assertEqual([ln.words for ln in lines], want)

    def test_line_numbers_count_continued_lines(self):
        lines, _ = initrc_check.tokenize("a \\\n b\n\nc\n")
        self.assertEqual([ln.number for ln in lines], [1, 4])


class UeventdFaults(unittest.TestCase):
    CASES = [
        ("device node", "/dev/a 0660 system system\n", None),
        ("sysfs attribute", "/sys/devices/a/* brightness 0664 system system\n", None),
        ("device line short", "/dev/a 0660 system\n", "4 fields, not 3"),
        ("sysfs line without attribute", "/sys/devices/a 0664 system system\n", "5 fields, not 4"),
        ("unknown owner", "/dev/a 0660 compassd system\n", "'compassd' is not"),
        ("unknown group", "/dev/a 0660 system leds\n", "'leds' is not"),
        ("mode not octal", "/dev/a 0990 system system\n", "not an octal mode"),
        ("neither dev nor sys", "dev/a 0660 system system\n", "neither"),
    ]

    def test_ueventd_lines(self):
        c = checker()
        assert_one_fault_each(self, self.CASES, lambda text: c.parse_ueventd("ueventd.rc", text)[1])


class AidNames(unittest.TestCase):
    def test_names_come_from_the_header(self):
        names = initrc_check.read_aid_names()
        for known in ("root", "system", "radio", "compass", "misc", "input", "shell"):
            self.assertIn(known, names)
        for not_a_user in ("app", "user", "app_start", "oem_reserved_start", "unused1", "overflowuid"):
            self.assertNotIn(not_a_user, names)


if __name__ == "__main__":
    unittest.main()
