"""The Android.bp check against this build's code model: the tree as it
stands passes, and each planted drift, on either side, is reported.

HANDSET_SOURCE_DIR and HANDSET_BUILD_DIR name the source tree and a
configured build folder with a File API reply (ctest sets both).
"""

import contextlib
import copy
import io
import os
import unittest

import check_android_bp as check

SOURCE_DIR = os.path.realpath(os.environ.get("HANDSET_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../..")))
BUILD_DIR = os.environ.get("HANDSET_BUILD_DIR", os.path.join(SOURCE_DIR, "build/host"))

# Drift planted in an Android.bp: name, file, text there, its replacement,
# a difference the check must report.
PLANTED_IN_BLUEPRINT = [
    ("a source dropped from a static library", "compassd/library/Android.bp",
     '        "src/version.cpp",\n', "",
     "compassd (CMake target compassd): built by CMake but not by Android.bp: compassd/library/src/version.cpp"),
    ("a source dropped from a module", "lights/Android.bp",
     '    srcs: ["board_lights.cpp"],\n', "",
     "lights.board (CMake target lights_board): built by CMake but not by Android.bp: lights/board_lights.cpp"),
    ("a source CMake does not build", "proxcal/Android.bp",
     '        "main.cpp",\n', '        "main.cpp",\n        "tests/proxcal_test.cpp",\n',
     "proxcal (CMake target proxcal): built by Android.bp but not by CMake: proxcal/tests/proxcal_test.cpp"),
    ("a source that does not exist", "compassd/library/Android.bp",
     '"src/version.cpp"', '"src/versions.cpp"', "srcs file 'src/versions.cpp' does not exist"),
    ("a source outside the module's folder", "power/Android.bp",
     '["power.cpp"]', '["power.cpp", "../lights/module_frame.cpp"]',
     "srcs entry '../lights/module_frame.cpp' must be a plain path inside power"),
    ("a glob instead of the list", "power/Android.bp", '["power.cpp"]', '["*.cpp"]', "must be a plain path"),
    ("a vendor library dropped", "libsubscred/Android.bp", '        "libwms",\n', "",
     "libsubscred (CMake target subscred): shared libraries differ: Android.bp only [], CMake only ['libwms']"),
    ("the log library dropped from a program", "compassd/daemon/Android.bp", '    shared_libs: ["liblog"],\n', "",
     "compassd (CMake target compassd): shared libraries differ: Android.bp only [], CMake only ['liblog']"),
    ("another module's version script", "lights/Android.bp",
     'version_script: "lights.board.map"', 'version_script: "lights.platform.map"',
     "version script is lights/lights.platform.map in Android.bp, lights/lights.board.map in CMake"),
    ("no version script", "libsubscred/Android.bp", '    version_script: "exports.map",\n', "",
     "version script is none in Android.bp, libsubscred/exports.map in CMake"),
    ("warnings that are not errors", "Android.bp", '        "-Werror",\n', "",
     "compassd/library/src/angles.cpp flags differ: Android.bp only [], CMake only ['-Werror']"),
    ("default visibility where CMake hides", "power/Android.bp",
     '"handset_hidden_defaults"', '"handset_defaults"',
     "power/power.cpp flags differ: Android.bp only [], CMake only ['-fvisibility-inlines-hidden', '-fvisibility=hidden']"),
    ("another C++ standard", "Android.bp", 'cpp_std: "c++20"', 'cpp_std: "c++17"',
     "proxcal/main.cpp flags differ: Android.bp only ['-std=c++17'], CMake only ['-std=c++20']"),
    ("a define CMake does not set", "compassd/daemon/Android.bp",
     '    static_libs: ["libcompass"],\n', '    static_libs: ["libcompass"],\n    cflags: ["-DQRND_TRACE"],\n',
     "compassd/daemon/main.cpp flags differ: Android.bp only ['-DQRND_TRACE'], CMake only []"),
    ("the vendor headers not used", "proxcal/Android.bp",
     '    header_libs: ["handset_qmi_vendor_headers"],\n', "",
     "proxcal/nv_read.cpp include folders differ: Android.bp only [], CMake only [platform/qmi/include]"),
    ("headers a static library no longer exports", "lights/Android.bp",
     '    export_header_lib_headers: ["handset_hardware_headers"],\n', "",
     "lights/board_lights.cpp include folders differ: Android.bp only [], CMake only [platform/include]"),
    ("the hardware headers not used", "power/Android.bp",
     '    header_libs: ["handset_hardware_headers"],\n', "",
     "power/power.cpp include folders differ: Android.bp only [], CMake only [platform/include]"),
    ("exceptions left on", "Android.bp", '    cppflags: ["-fno-exceptions"],\n', "",
     "libcompass must be built without exceptions and RTTI"),
    ("RTTI turned on", "compassd/library/Android.bp", '    export_include_dirs: ["include"],\n',
     '    export_include_dirs: ["include"],\n    rtti: true,\n', "libcompass must be built without exceptions and RTTI"),
    ("the shared C++ library", "Android.bp", 'stl: "libc++_static"', 'stl: "libc++"',
     "libcompass has stl 'libc++'; it needs no C++ run-time library"),
    ("Soong's default C++ library", "Android.bp", '    stl: "libc++_static",\n', "",
     "proxcal has stl None; it needs no C++ run-time library"),
    ("installed on the system partition", "Android.bp", "    vendor: true,\n", "",
     "lights.platform is not installed on the vendor partition"),
    ("a hardware module outside hw/", "lights/Android.bp",
     '    relative_install_path: "hw",\n    srcs: ["platform_lights.cpp"],', '    srcs: ["platform_lights.cpp"],',
     "lights.platform installs into None, not 'hw'"),
    ("a program without its init file", "compassd/daemon/Android.bp", '    init_rc: ["compassd.rc"],\n', "",
     "compassd init_rc is none, not compassd/daemon/compassd.rc"),
    ("a program of the wrong kind", "proxcal/Android.bp", "cc_binary {", "cc_library_shared {",
     "proxcal must be a cc_binary, not a cc_library_shared"),
    ("a deliverable renamed", "power/Android.bp", 'name: "power.platform"', 'name: "power.default"',
     "power.platform: no module of this name in any Android.bp"),
    ("a misspelt property", "proxcal/Android.bp", "    shared_libs: [", "    shared_lib: [",
     "cc_binary has no property shared_lib"),
    ("a property of the wrong kind", "power/Android.bp", 'relative_install_path: "hw"', "relative_install_path: true",
     "relative_install_path must be str"),
    ("a list given as a boolean", "compassd/daemon/Android.bp", '["libcompass"]', "true",
     "static_libs must be a list of strings"),
    ("a list holding a number", "Android.bp", '"-Wextra",', "3,", "Android.bp:8:13: list elements must all be of one kind"),
    ("a static library that does not exist", "compassd/daemon/Android.bp", '["libcompass"]', '["libcompas"]',
     "compassd names libcompas, which is no cc_library_static of the tree"),
    ("a header library named as a static one", "proxcal/Android.bp",
     '    header_libs: ["handset_qmi_vendor_headers"],\n', '    static_libs: ["handset_qmi_vendor_headers"],\n',
     "proxcal names handset_qmi_vendor_headers, which is no cc_library_static of the tree"),
    ("defaults that do not exist", "power/Android.bp", '"handset_hidden_defaults"', '"handset_hiden_defaults"',
     "power.platform names defaults handset_hiden_defaults, which is no cc_defaults"),
    ("a module defined twice", "power/Android.bp", 'name: "power.platform"', 'name: "lights.board"',
     "module lights.board already defined at lights/Android.bp"),
    ("a module nobody links", "lights/Android.bp", "cc_library_shared {",
     'cc_library_static {\n    name: "libunused",\n    defaults: ["handset_defaults"],\n}\n\ncc_library_shared {',
     "libunused is neither a deliverable nor linked into one"),
    ("a syntax error", "lights/Android.bp", '    srcs: ["board_lights.cpp"],\n', '    srcs: ["board_lights.cpp"]\n',
     "lights/Android.bp:"),
]


def _drop_source(model, target, path):
    t = model.targets[target]
    index = next(i for i, s in enumerate(t["sources"]) if s["path"] == path)
    for group in t["compileGroups"]:
        group["sourceIndexes"] = [i for i in group["sourceIndexes"] if i != index]


def _add_library(model, target, fragment):
    model.targets[target]["link"]["commandFragments"].append({"fragment": fragment, "role": "libraries"})


def _drop_flag(model, target, prefix):
    for frag in model.targets[target]["link"]["commandFragments"]:
        if frag["fragment"].startswith(prefix):
            frag["fragment"] = ""


def _add_compile_flag(model, target, flag):
    for group in model.targets[target]["compileGroups"]:
        group["compileCommandFragments"].append({"fragment": flag})


# Drift planted in CMake's side: name, change of the model, reported difference.
PLANTED_IN_CMAKE = [
    ("a source CMake no longer builds", lambda m: _drop_source(m, "proxcal_core", "proxcal/thresholds.cpp"),
     "proxcal (CMake target proxcal): built by Android.bp but not by CMake: proxcal/thresholds.cpp"),
    ("a library CMake links in addition", lambda m: _add_library(m, "subscred", "platform/modem/libuim.so"),
     "libsubscred (CMake target subscred): shared libraries differ: Android.bp only [], CMake only ['libuim']"),
    ("a library linked by -l", lambda m: _add_library(m, "proxcal", "-lqmi_cci"),
     "shared libraries differ: Android.bp only [], CMake only ['libqmi_cci']"),
    ("a version script CMake no longer uses", lambda m: _drop_flag(m, "lights_platform", "-Wl,--version-script="),
     "version script is lights/lights.platform.map in Android.bp, none in CMake"),
    ("a build folder of another tree", lambda m: setattr(m, "source_dir", "/elsewhere"),
     "the build folder was configured from /elsewhere, not from"),
    ("a warning only CMake turns off", lambda m: _add_compile_flag(m, "compass", "-Wno-sign-compare"),
     "compassd/library/src/angles.cpp flags differ: Android.bp only [], CMake only ['-Wno-sign-compare']"),
]


def _with_change(texts, path, old, new):
    changed = dict(texts)
    if old not in changed[path]:
        raise AssertionError(f"{path} no longer holds {old!r}: the planted drift needs updating")
    changed[path] = changed[path].replace(old, new, 1)
    return changed


class AndroidBpCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.model = check.CMakeModel(BUILD_DIR)
        cls.texts = check.find_blueprints(SOURCE_DIR)

    def errors(self, texts=None, model=None):
        return check.compare(check.Tree(SOURCE_DIR, texts or self.texts, []), model or self.model)

    def assertReported(self, errors, expected):
        self.assertTrue(any(expected in e for e in errors),
                        f"not reported: {expected}\nreported:\n" + "\n".join(errors))

    def test_the_tree_as_it_stands_matches_cmake(self):
        self.assertEqual(self.errors(), [])

    def test_drift_planted_in_android_bp_is_reported(self):
        baseline = self.errors()
        for name, path, old, new, expected in PLANTED_IN_BLUEPRINT:
            with self.subTest(name):
                self.assertFalse(any(expected in e for e in baseline), "reported without the drift")
                self.assertReported(self.errors(texts=_with_change(self.texts, path, old, new)), expected)

    def test_each_fault_is_named_once(self):
        errors = self.errors(texts=_with_change(self.texts, "compassd/daemon/Android.bp", '["libcompass"]', '["libcompas"]'))
        self.assertEqual(len(errors), len(set(errors)), errors)

    def test_drift_planted_in_cmake_is_reported(self):
        for name, change, expected in PLANTED_IN_CMAKE:
            with self.subTest(name):
                model = copy.deepcopy(self.model)
                change(model)
                self.assertReported(self.errors(model=model), expected)

    def test_a_missing_android_bp_loses_its_modules(self):
        texts = {k: v for k, v in self.texts.items() if k != "power/Android.bp"}
        self.assertReported(self.errors(texts=texts), "power.platform: no module of this name")

    def test_the_command_line_fails_on_drift(self):
        texts = _with_change(self.texts, "power/Android.bp", '["power.cpp"]', "[]")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = check.main(["--source-dir", SOURCE_DIR, "--build-dir", BUILD_DIR])
        self.assertEqual(status, 1 if self.errors() else 0, out.getvalue())
        self.assertTrue(out.getvalue().endswith(f"6 deliverables, {len(self.errors())} differences\n"))
        self.assertReported(self.errors(texts=texts), "built by CMake but not by Android.bp: power/power.cpp")
        with self.assertRaises(FileNotFoundError):
            check.CMakeModel(os.path.join(SOURCE_DIR, "device"))


if __name__ == "__main__":
    unittest.main()
