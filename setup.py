"""Build of the three deliverables.

* the package ``varno`` (and ``varno_office_runtime``), every module but the
  package root compiled by mypyc into one group, ``varno_compiled``;
* the C++ extension ``varno._interchange_native``;
* the worker program ``varno-office`` with its ``runtime.json``.

The C++ parts are built by CMake from the repository root; this file only
drives CMake and copies its two products into the wheel.
"""

from __future__ import annotations

import hashlib
import json
import os
import shutil
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

ROOT = Path(__file__).resolve().parent
SRC = ROOT / "src"
# The type stubs of the public doors (tools/door_stubs.py), each installed
# beside its module; kept out of src/ so that mypyc compiles against the
# sources, not the stubs.
STUBS = ROOT / "stubs"

# Package modules that stay plain Python files beside the compiled group.
PLAIN_MODULES = {
    SRC / "varno" / "__init__.py",
    SRC / "varno" / "db" / "__init__.py",
}

WORKER_VERSION = "0.5.3"
PROTOCOL_MAJOR = 1
PROTOCOL_MINOR = 0


def compiled_sources() -> list[str]:
    found: list[str] = []
    for package in ("varno", "varno_office_runtime"):
        for path in sorted((SRC / package).rglob("*.py")):
            if path in PLAIN_MODULES or "__pycache__" in path.parts:
                continue
            found.append(str(path.relative_to(ROOT)))
    return found


def write_manifest() -> list[str]:
    """Bring `varno._compiled_manifest` up to date with the sources."""
    sys.path.insert(0, str(ROOT / "tools"))
    try:
        from compiled_manifest import update_manifest
    finally:
        sys.path.pop(0)
    return update_manifest(ROOT)


def reroute_record_setters(extensions: list[Extension]) -> None:
    """Record setters name a rejected tuple "tuple" (tools/record_setters.py)."""
    sys.path.insert(0, str(ROOT / "tools"))
    try:
        from record_setters import reroute_record_setters as reroute
    finally:
        sys.path.pop(0)
    reroute(extensions, "varno_compiled__mypyc", ROOT)


def reroute_text_signatures(extensions: list[Extension]) -> None:
    """Compiled functions show the parameters their calls take
    (tools/text_signatures.py)."""
    sys.path.insert(0, str(ROOT / "tools"))
    try:
        from text_signatures import reroute_text_signatures as reroute
    finally:
        sys.path.pop(0)
    reroute(extensions, "varno_compiled__mypyc")


def check_manifest(expected: list[str], extensions: list[Extension]) -> None:
    """Fail the build when mypyc compiles another set of modules than the
    manifest lists, naming the difference."""
    library = {"varno_compiled", "varno_compiled__mypyc"}
    compiled = {ext.name.removesuffix(".__init__") for ext in extensions if ext.name not in library}
    listed = set(expected)
    if compiled != listed:
        missing = ", ".join(sorted(compiled - listed)) or "none"
        extra = ", ".join(sorted(listed - compiled)) or "none"
        raise SystemExit(
            "varno: the compiled module manifest does not match what mypyc compiles; "
            f"compiled but not listed: {missing}; listed but not compiled: {extra}"
        )


def mypyc_extensions() -> list[Extension]:
    expected = write_manifest()
    if os.environ.get("VARNO_INTERPRETED") == "1":
        return []
    from mypyc.build import mypycify

    extensions = mypycify(
        ["--config-file", str(ROOT / "pyproject.toml"), *compiled_sources()],
        group_name="varno_compiled",
        opt_level=os.environ.get("VARNO_MYPYC_OPT", "3"),
        multi_file=True,
    )
    check_manifest(expected, extensions)
    reroute_record_setters(extensions)
    reroute_text_signatures(extensions)
    return extensions


class BuildPy(build_py):
    """Copies the sources and, beside them, the type stubs, first dropping
    what a module or stub removed since an earlier build left in the build
    directory, so that a wheel never ships a module the tree no longer has."""

    def run(self) -> None:
        lib = Path(self.build_lib)
        for package in ("varno", "varno_office_runtime"):
            for built in sorted((lib / package).rglob("*")):
                if built.is_file() and _stale_module(built.relative_to(lib)):
                    built.unlink()
        super().run()
        for relative in stub_files():
            target = lib / relative
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(STUBS / relative, target)

    def get_outputs(self, include_bytecode: bool = True) -> list[str]:
        lib = Path(self.build_lib)
        return [*super().get_outputs(include_bytecode), *(str(lib / relative) for relative in stub_files())]


def stub_files() -> list[Path]:
    """The stubs to install, by their path inside the installed packages."""
    return sorted(path.relative_to(STUBS) for path in STUBS.rglob("*.pyi"))


def _stale_module(relative: Path) -> bool:
    """A built module file (source or compiled shim) whose source is gone."""
    if relative.suffix == ".py":
        return not (SRC / relative).exists()
    if relative.suffix == ".pyi":
        return not (STUBS / relative).exists()
    if relative.suffix != ".so" or relative.name.startswith("_interchange_native"):
        return False
    stem = relative.name.split(".", 1)[0]
    return not (SRC / relative.parent / (stem + ".py")).exists()


class CMakeExtension(Extension):
    """Marker for the targets CMake builds; setuptools compiles nothing itself."""

    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


def build_jobs() -> int:
    """Compiler processes to run at once: VARNO_BUILD_JOBS, else every core."""
    configured = os.environ.get("VARNO_BUILD_JOBS", "")
    return max(1, int(configured)) if configured.isdigit() else (os.cpu_count() or 1)


class ParallelCompile:
    """Compiles the sources of one extension side by side.

    setuptools runs extensions in parallel but compiles one extension's
    sources one after another, and the mypyc group is one extension of some
    two hundred C files. One semaphore bounds the compiler processes across
    both levels, so nested parallelism never runs more than `jobs` at once.
    """

    def __init__(self, compiler: Any, jobs: int, slots: threading.BoundedSemaphore) -> None:
        self._compiler = compiler
        self._jobs = jobs
        self._slots = slots

    def __call__(
        self,
        sources: list[str],
        output_dir: str | None = None,
        macros: Any = None,
        include_dirs: Any = None,
        debug: bool = False,
        extra_preargs: Any = None,
        extra_postargs: Any = None,
        depends: Any = None,
    ) -> list[str]:
        compiler = self._compiler
        macros, objects, extra_postargs, pp_opts, build = compiler._setup_compile(
            output_dir, macros, include_dirs, sources, depends, extra_postargs
        )
        cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)

        def compile_one(obj: str) -> None:
            src, ext = build[obj]
            with self._slots:
                compiler._compile(obj, src, ext, cc_args, extra_postargs, pp_opts)

        pending = [obj for obj in objects if obj in build]
        with ThreadPoolExecutor(max_workers=min(self._jobs, max(1, len(pending)))) as pool:
            for future in [pool.submit(compile_one, obj) for obj in pending]:
                future.result()
        return objects


class BuildExt(build_ext):
    def finalize_options(self) -> None:
        super().finalize_options()
        if self.parallel is None:
            self.parallel = build_jobs()

    def build_extensions(self) -> None:
        # Installed once, before setuptools hands extensions to its threads.
        jobs = build_jobs()
        self.compiler.compile = ParallelCompile(self.compiler, jobs, threading.BoundedSemaphore(jobs))
        super().build_extensions()

    def run(self) -> None:
        cmake_exts = [e for e in self.extensions if isinstance(e, CMakeExtension)]
        self.extensions = [e for e in self.extensions if not isinstance(e, CMakeExtension)]
        if self.extensions:
            super().run()
        if cmake_exts:
            self._build_cmake()

    def _build_cmake(self) -> None:
        build_dir = Path(os.environ.get("VARNO_CMAKE_BUILD_DIR", ROOT / "build" / "cmake-wheel"))
        build_dir.mkdir(parents=True, exist_ok=True)
        jobs = str(build_jobs())
        subprocess.check_call(
            [
                "cmake",
                "-S", str(ROOT),
                "-B", str(build_dir),
                "-DCMAKE_BUILD_TYPE=Release",
                f"-DPython_EXECUTABLE={sys.executable}",
                "-DVARNO_BUILD_TESTS=OFF",
            ]
        )
        subprocess.check_call(
            ["cmake", "--build", str(build_dir), "--parallel", jobs,
             "--target", "_interchange_native", "varno-office"]
        )
        lib_dir = Path(self.build_lib)
        module = next(build_dir.rglob("_interchange_native*.so"))
        (lib_dir / "varno").mkdir(parents=True, exist_ok=True)
        shutil.copy2(module, lib_dir / "varno" / module.name)
        worker = next(p for p in build_dir.rglob("varno-office") if p.is_file())
        bin_dir = lib_dir / "varno_office_runtime" / "bin"
        bin_dir.mkdir(parents=True, exist_ok=True)
        target = bin_dir / "varno-office"
        shutil.copy2(worker, target)
        target.chmod(0o755)
        write_runtime_json(lib_dir / "varno_office_runtime" / "runtime.json", target)
        if self.inplace:
            shutil.copy2(module, SRC / "varno" / module.name)


def write_runtime_json(path: Path, executable: Path) -> None:
    digest = hashlib.sha256(executable.read_bytes()).hexdigest()
    record = {
        "worker_version": WORKER_VERSION,
        "protocol_major": PROTOCOL_MAJOR,
        "protocol_minor": PROTOCOL_MINOR,
        "rid": "linux-x64",
        "build_commit": os.environ.get("VARNO_BUILD_COMMIT", ""),
        "openxml_sdk_version": "",
        "sha256": digest,
    }
    path.write_text(json.dumps(record, indent=2) + "\n", encoding="utf-8")


setup(
    packages=sorted(".".join(q.parent.relative_to(SRC).parts) for q in SRC.rglob("__init__.py")),
    package_data={"varno": ["py.typed"]},
    ext_modules=[*mypyc_extensions(), CMakeExtension("varno._interchange_native")],
    cmdclass={"build_ext": BuildExt, "build_py": BuildPy},
)
