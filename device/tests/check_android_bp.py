#!/usr/bin/env python3
"""Keeps the device tree's Android.bp modules in step with the CMake build.

For each deliverable it compares what Android.bp builds (the module's
sources and those of the static libraries it links, their include folders,
warning and code-generation flags, version script and shared libraries) with
what CMake builds for the same output, read from CMake's own code model (the
File API reply of a configured build folder). It also checks what only
Android.bp says: module kinds, vendor installation, the hardware modules'
folder, the init files, and that every path a module names exists.

    check_android_bp.py --source-dir DIR --build-dir BUILD [--cmake CMAKE] [--reply-only]

With --cmake, a build folder whose reply is missing (its first configure
wrote the query) is configured once more so that CMake writes it;
--reply-only stops there.
Prints one line per difference and exits 1 if there is any.
"""

from __future__ import annotations

import argparse
import dataclasses
import glob
import json
import os
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blueprint  # noqa: E402

# The deliverables as a device tree names them: module kind, the file CMake
# writes for it, the folder under the partition's lib/ or bin/ it installs
# to, and its init file.
DELIVERABLES = {
    "compassd": ("cc_binary", "compassd", None, "compassd/daemon/compassd.rc"),
    "libsubscred": ("cc_library_shared", "libsubscred.so", None, None),
    "lights.platform": ("cc_library_shared", "lights.platform.so", "hw", None),
    "lights.board": ("cc_library_shared", "lights.board.so", "hw", None),
    "power.platform": ("cc_library_shared", "power.platform.so", "hw", None),
    "proxcal": ("cc_binary", "proxcal", None, "proxcal/proxcal.rc"),
}

# Properties each module kind may have, with the kind of value.
_COMMON = {"name": str, "defaults": list, "vendor": bool, "proprietary": bool}
_HEADERS = {**_COMMON, "export_include_dirs": list, "header_libs": list,
            "export_header_lib_headers": list}
_COMPILED = {**_HEADERS, "srcs": list, "cflags": list, "cppflags": list, "conlyflags": list,
             "cpp_std": str, "c_std": str, "stl": str, "rtti": bool, "local_include_dirs": list,
             "static_libs": list, "whole_static_libs": list, "shared_libs": list,
             "export_static_lib_headers": list, "export_shared_lib_headers": list}
_LINKED = {**_COMPILED, "ldflags": list, "relative_install_path": str}
PROPERTIES = {
    "cc_defaults": {**_LINKED, "version_script": str, "init_rc": list},
    "cc_library_headers": _HEADERS,
    "cc_library_static": _COMPILED,
    "cc_library_shared": {**_LINKED, "version_script": str},
    "cc_binary": {**_LINKED, "init_rc": list},
}
_PATH_LISTS = ("srcs", "local_include_dirs", "export_include_dirs", "init_rc")

# C++ library settings that leave no C++ run-time library to load.
NO_CXX_RUNTIME = {"none", "libc++_static"}

# Libraries every Android program gets without asking (system_shared_libs)
# and their glibc counterparts on the host.
SYSTEM_LIBS = {"libc", "libm", "libdl", "libpthread", "librt"}


def _compared_flag(flag: str) -> bool:
    """Flags whose meaning must be the same in both builds."""
    return flag.startswith(("-W", "-fvisibility", "-std=", "-D"))


def _cxx(path: str) -> bool:
    return path.endswith((".cpp", ".cc", ".cxx"))


@dataclasses.dataclass
class Built:
    """What one build makes of one deliverable."""

    sources: dict  # absolute source path -> frozenset of compared flags
    includes: dict  # absolute source path -> frozenset of in-tree include folders
    shared_libs: frozenset
    version_script: str | None


# ---------------------------------------------------------------- Android.bp


def find_blueprints(source_dir: str) -> dict:
    """Every Android.bp of the tree (relative path -> text), build folders left out."""
    found = {}
    for root, dirs, files in os.walk(source_dir):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.exists(os.path.join(root, d, "CMakeCache.txt")))
        if "Android.bp" in files:
            path = os.path.join(root, "Android.bp")
            with open(path, encoding="utf-8") as f:
                found[os.path.relpath(path, source_dir)] = f.read()
    return found


class Tree:
    """The modules of all Android.bp files, with defaults applied."""

    def __init__(self, source_dir: str, texts: dict, errors: list):
        self.source_dir = source_dir
        self.errors = errors
        self.raw = {}
        for rel, text in sorted(texts.items()):
            try:
                modules, _ = blueprint.parse(text, rel)
            except blueprint.BlueprintError as e:
                errors.append(str(e))
                continue
            for m in modules:
                self._add(m)
        self.modules = {}
        for name in self.raw:
            resolved = self._resolve(name, [])
            if resolved is not None:
                self.modules[name] = resolved

    def _where(self, m) -> str:
        return f"{m.path}:{m.line}"

    def _add(self, m):
        allowed = PROPERTIES.get(m.type)
        if allowed is None:
            self.errors.append(f"{self._where(m)}: unknown module type {m.type}")
            return
        for key, value in list(m.properties.items()):
            if key not in allowed:
                self.errors.append(f"{m.path}:{m.property_lines[key]}: {m.type} has no property {key}")
            elif not isinstance(value, allowed[key]) or (
                    allowed[key] is list and not all(isinstance(v, str) for v in value)):
                want = "a list of strings" if allowed[key] is list else allowed[key].__name__
                self.errors.append(f"{m.path}:{m.property_lines[key]}: {key} must be {want}")
            else:
                continue
            del m.properties[key]  # reported; the rest of the check goes on without it
        if not isinstance(m.name, str) or not m.name:
            self.errors.append(f"{self._where(m)}: {m.type} without a name")
        elif m.name in self.raw:
            self.errors.append(f"{self._where(m)}: module {m.name} already defined at {self._where(self.raw[m.name])}")
        else:
            self.raw[m.name] = m

    def _merged(self, name: str, chain: list):
        """The module's own properties over its defaults': lists of the
        defaults come first, a value the module sets itself wins."""
        m = self.raw[name]
        if name in chain:
            self.errors.append(f"{self._where(m)}: defaults cycle {' -> '.join(chain + [name])}")
            return None
        merged = {}
        defaults = m.properties.get("defaults", [])
        for d in defaults if isinstance(defaults, list) else []:
            dm = self.raw.get(d)
            if dm is None or dm.type != "cc_defaults":
                self.errors.append(f"{self._where(m)}: {name} names defaults {d}, which is no cc_defaults")
                continue
            for key, value in (self._merged(d, chain + [name]) or {}).items():
                if key != "name":
                    merged[key] = merged.get(key, []) + value if isinstance(value, list) else value
        for key, value in m.properties.items():
            if key != "defaults":
                merged[key] = merged.get(key, []) + value if isinstance(value, list) else value
        return merged

    def _resolve(self, name: str, chain: list):
        """The merged properties with paths made absolute. As in Soong, paths
        that come from defaults are taken relative to the module using them."""
        m = self.raw[name]
        merged = self._merged(name, chain)
        if merged is None:
            return None
        for key in _PATH_LISTS + ("version_script",):
            if key in merged:
                value = merged[key]
                paths = self._paths(m, key, value if isinstance(value, list) else [value])
                merged[key] = paths if key != "version_script" else (paths[0] if paths else None)
        merged["dir"] = os.path.dirname(os.path.join(self.source_dir, m.path))
        merged["type"] = m.type
        merged["where"] = self._where(m)
        return merged

    def _paths(self, m, key: str, values: list) -> list:
        out = []
        own_dir = os.path.dirname(os.path.join(self.source_dir, m.path))
        for v in values:
            if not isinstance(v, str):
                continue
            norm = os.path.normpath(v)
            if os.path.isabs(v) or norm == ".." or norm.startswith("../") or any(c in v for c in "*?["):
                self.errors.append(f"{m.path}:{m.property_lines.get(key, m.line)}: {key} entry {v!r} must be a plain path inside {os.path.dirname(m.path) or '.'}")
                continue
            path = os.path.normpath(os.path.join(own_dir, v))
            is_dir = key.endswith("include_dirs")
            if not (os.path.isdir(path) if is_dir else os.path.isfile(path)):
                kind = "folder" if is_dir else "file"
                self.errors.append(f"{m.path}:{m.property_lines.get(key, m.line)}: {key} {kind} {v!r} does not exist")
            out.append(path)
        return out

    def ref(self, user: str, name: str, kind: str):
        m = self.modules.get(name)
        if m is None or m["type"] != kind:
            self.errors.append(f"{self.modules[user]['where']}: {user} names {name}, which is no {kind} of the tree")
            return None
        return m

    def exported_includes(self, user: str, name: str, kind: str, seen: set) -> list:
        """Include folders a dependency hands to the module that uses it."""
        m = self.ref(user, name, kind)
        if m is None or name in seen:
            return []
        seen.add(name)
        dirs = list(m.get("export_include_dirs", []))
        for h in m.get("export_header_lib_headers", []):
            if h not in m.get("header_libs", []):
                self.errors.append(f"{m['where']}: {name} exports headers of {h}, which it does not use")
            dirs += self.exported_includes(name, h, "cc_library_headers", seen)
        for s in m.get("export_static_lib_headers", []):
            dirs += self.exported_includes(name, s, "cc_library_static", seen)
        return dirs

    def static_closure(self, name: str) -> list:
        """The module itself and every static library it links, each once."""
        order, todo = [], [name]
        while todo:
            n = todo.pop(0)
            if n in order:
                continue
            order.append(n)
            m = self.modules[n]
            for s in m.get("static_libs", []) + m.get("whole_static_libs", []):
                if self.ref(n, s, "cc_library_static") is not None:
                    todo.append(s)
        return order

    def built(self, name: str) -> Built:
        sources, includes, shared = {}, {}, set()
        for n in self.static_closure(name):
            m = self.modules[n]
            dirs = list(m.get("local_include_dirs", [])) + list(m.get("export_include_dirs", []))
            for h in m.get("header_libs", []):
                dirs += self.exported_includes(n, h, "cc_library_headers", set())
            for s in m.get("static_libs", []) + m.get("whole_static_libs", []):
                dirs += self.exported_includes(n, s, "cc_library_static", set())
            # Soong puts the module's own folder on the include path itself.
            dirs = frozenset(d for d in dirs if d != m["dir"])
            for src in m.get("srcs", []):
                flags = list(m.get("cflags", []))
                if _cxx(src):
                    flags += m.get("cppflags", [])
                    if "cpp_std" in m:
                        flags.append("-std=" + m["cpp_std"])
                else:
                    flags += m.get("conlyflags", [])
                    if "c_std" in m:
                        flags.append("-std=" + m["c_std"])
                if src in sources:
                    self.errors.append(f"{m['where']}: {src} is built twice into {name}")
                sources[src] = frozenset(f for f in flags if _compared_flag(f))
                includes[src] = frozenset(d for d in dirs if d != os.path.dirname(src))
            shared.update(m.get("shared_libs", []))
        script = self.modules[name].get("version_script")
        return Built(sources, includes, frozenset(shared - SYSTEM_LIBS), script)


# ----------------------------------------------------------------- CMake


class CMakeModel:
    """The targets of a configured CMake build, from its File API reply."""

    def __init__(self, build_dir: str):
        reply = os.path.join(build_dir, ".cmake", "api", "v1", "reply")
        indexes = sorted(glob.glob(os.path.join(reply, "index-*.json")))
        if not indexes:
            raise FileNotFoundError(f"{build_dir}: no CMake File API reply (configure it once more)")
        with open(indexes[-1], encoding="utf-8") as f:
            index = json.load(f)
        entry = next((o for o in index["objects"] if o["kind"] == "codemodel" and o["version"]["major"] == 2), None)
        if entry is None:
            raise FileNotFoundError(f"{build_dir}: the reply has no codemodel v2")
        with open(os.path.join(reply, entry["jsonFile"]), encoding="utf-8") as f:
            codemodel = json.load(f)
        self.source_dir = codemodel["paths"]["source"]
        self.build_dir = codemodel["paths"]["build"]
        self.targets = {}
        for t in codemodel["configurations"][0]["targets"]:
            with open(os.path.join(reply, t["jsonFile"]), encoding="utf-8") as f:
                self.targets[t["name"]] = json.load(f)

    def _abs_source(self, path: str) -> str:
        return os.path.normpath(os.path.join(self.source_dir, path))

    def _abs_build(self, path: str) -> str:
        return os.path.normpath(os.path.join(self.build_dir, path))

    def by_file_name(self, file_name: str) -> list:
        return [n for n, t in self.targets.items()
                if t.get("nameOnDisk") == file_name
                and t["type"] in ("EXECUTABLE", "SHARED_LIBRARY", "MODULE_LIBRARY")]

    def _in_tree(self, path: str) -> bool:
        inside = lambda root: os.path.commonpath([path, root]) == root  # noqa: E731
        return inside(self.source_dir) and not inside(self.build_dir)

    def _compiled(self, target: dict, sources: dict, includes: dict):
        for group in target.get("compileGroups", []):
            flags = set()
            for frag in group.get("compileCommandFragments", []):
                flags.update(shlex.split(frag["fragment"]))
            for d in group.get("defines", []):
                if not d["define"].endswith("_EXPORTS"):  # CMake's own marker of a shared library
                    flags.add("-D" + d["define"])
            dirs = frozenset(os.path.normpath(i["path"]) for i in group.get("includes", [])
                             if self._in_tree(os.path.normpath(i["path"])))
            for i in group["sourceIndexes"]:
                src = self._abs_source(target["sources"][i]["path"])
                sources[src] = frozenset(f for f in flags if _compared_flag(f))
                includes[src] = frozenset(d for d in dirs if d != os.path.dirname(src))

    def built(self, name: str) -> Built:
        target = self.targets[name]
        sources, includes = {}, {}
        self._compiled(target, sources, includes)
        archives = {self._abs_build(a["path"]): t for t in self.targets.values()
                    if t["type"] == "STATIC_LIBRARY" for a in t.get("artifacts", [])}
        shared, script = set(), None
        for frag in target.get("link", {}).get("commandFragments", []):
            for word in shlex.split(frag["fragment"]):
                if frag["role"] == "flags":
                    for option in word.split(",")[1:] if word.startswith("-Wl,") else []:
                        if option.startswith("--version-script="):
                            script = os.path.normpath(option.split("=", 1)[1])
                    continue
                if word.startswith("-l"):
                    shared.add("lib" + word[2:])
                elif word.endswith(".a"):
                    lib = archives.get(self._abs_build(word))
                    if lib is not None:
                        self._compiled(lib, sources, includes)
                elif ".so" in os.path.basename(word) and not word.startswith("-"):
                    shared.add(os.path.basename(word).split(".so")[0])
        return Built(sources, includes, frozenset(shared - SYSTEM_LIBS), script)


# ----------------------------------------------------------------- the check


def _names(paths, root: str) -> str:
    return ", ".join(sorted(os.path.relpath(p, root) for p in paths))


def compare(tree: Tree, model: CMakeModel) -> list:
    """Every difference between the two builds, and every rule of the tree broken."""
    errors = tree.errors
    root = tree.source_dir
    if os.path.realpath(model.source_dir) != root:
        return errors + [f"the build folder was configured from {model.source_dir}, not from {root}"]
    for name, (kind, file_name, install_dir, init_rc) in DELIVERABLES.items():
        m = tree.modules.get(name)
        if m is None:
            errors.append(f"{name}: no module of this name in any Android.bp")
            continue
        where = m["where"]
        if m["type"] != kind:
            errors.append(f"{where}: {name} must be a {kind}, not a {m['type']}")
            continue
        if not (m.get("vendor") or m.get("proprietary")):
            errors.append(f"{where}: {name} is not installed on the vendor partition")
        if m.get("relative_install_path") != install_dir:
            errors.append(f"{where}: {name} installs into {m.get('relative_install_path')!r}, not {install_dir!r}")
        want_rc = [os.path.join(root, init_rc)] if init_rc else []
        if m.get("init_rc", []) != want_rc:
            errors.append(f"{where}: {name} init_rc is {_names(m.get('init_rc', []), root) or 'none'}, "
                          f"not {init_rc or 'none'}")
        for n in tree.static_closure(name):
            dep = tree.modules[n]
            if "-fno-exceptions" not in dep.get("cppflags", []) or dep.get("rtti"):
                errors.append(f"{dep['where']}: {n} must be built without exceptions and RTTI")
            if dep.get("stl") not in NO_CXX_RUNTIME:
                errors.append(f"{dep['where']}: {n} has stl {dep.get('stl')!r}; it needs no C++ run-time "
                              f"library, so one of {sorted(NO_CXX_RUNTIME)}")
        targets = model.by_file_name(file_name)
        if len(targets) != 1:
            errors.append(f"{name}: CMake builds {len(targets)} targets named {file_name}")
            continue
        bp, cm = tree.built(name), model.built(targets[0])
        label = f"{name} (CMake target {targets[0]})"
        only_cmake = cm.sources.keys() - bp.sources.keys()
        only_bp = bp.sources.keys() - cm.sources.keys()
        if only_cmake:
            errors.append(f"{label}: built by CMake but not by Android.bp: {_names(only_cmake, root)}")
        if only_bp:
            errors.append(f"{label}: built by Android.bp but not by CMake: {_names(only_bp, root)}")
        for src in sorted(bp.sources.keys() & cm.sources.keys()):
            rel = os.path.relpath(src, root)
            if bp.sources[src] != cm.sources[src]:
                errors.append(f"{label}: {rel} flags differ: Android.bp only {sorted(bp.sources[src] - cm.sources[src])}, "
                              f"CMake only {sorted(cm.sources[src] - bp.sources[src])}")
            if bp.includes[src] != cm.includes[src]:
                errors.append(f"{label}: {rel} include folders differ: Android.bp only "
                              f"[{_names(bp.includes[src] - cm.includes[src], root)}], "
                              f"CMake only [{_names(cm.includes[src] - bp.includes[src], root)}]")
        if bp.shared_libs != cm.shared_libs:
            errors.append(f"{label}: shared libraries differ: Android.bp only {sorted(bp.shared_libs - cm.shared_libs)}, "
                          f"CMake only {sorted(cm.shared_libs - bp.shared_libs)}")
        if bp.version_script != cm.version_script:
            show = lambda p: os.path.relpath(p, root) if p else "none"  # noqa: E731
            errors.append(f"{label}: version script is {show(bp.version_script)} in Android.bp, "
                          f"{show(cm.version_script)} in CMake")
    used = {n for d in DELIVERABLES if d in tree.modules for n in tree.static_closure(d)}
    for name, m in tree.modules.items():
        if m["type"] in ("cc_binary", "cc_library_shared", "cc_library_static") and name not in used:
            errors.append(f"{m['where']}: {name} is neither a deliverable nor linked into one")
    return list(dict.fromkeys(errors))  # a fault met on several paths is named once


def ensure_reply(build_dir: str, cmake: str | None):
    reply = os.path.join(build_dir, ".cmake", "api", "v1", "reply")
    if cmake and not glob.glob(os.path.join(reply, "index-*.json")):
        subprocess.run([cmake, build_dir], check=True, stdout=subprocess.DEVNULL)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--cmake", help="configure the build folder again when its reply is missing")
    ap.add_argument("--reply-only", action="store_true", help="only make sure that the reply is there")
    args = ap.parse_args(argv)
    source_dir = os.path.realpath(args.source_dir)
    ensure_reply(args.build_dir, args.cmake)
    if args.reply_only:
        CMakeModel(args.build_dir)
        return 0
    model = CMakeModel(args.build_dir)
    errors = compare(Tree(source_dir, find_blueprints(source_dir), []), model)
    for e in errors:
        print(e)
    print(f"Android.bp against CMake: {len(DELIVERABLES)} deliverables, {len(errors)} differences")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
