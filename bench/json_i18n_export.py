"""JSON i18n export speed against `json.dump` of the same tree.

Builds an in-memory document of N units whose ids nest three levels deep
(groups of 50 under sections and pages, some non-ASCII targets), writes it
with `document.export.json_i18n` (nested, one file) and, from the equal
nested dict, with `json.dump(..., indent=2, ensure_ascii=False)`, which
writes the same bytes; a directory export of two locales is timed against
two such dumps. Best of --repeat runs each. The member tree is built and
written natively; `--before` also times the tree held in Python (the native
module without its tree), the road before it. `--busy N` runs everything
again beside N busy processes (each a Python loop that never sleeps).
Goal: export at least 0.5 times `json.dump` (ratio = json.dump time /
export time), idle and busy.

Measured (compiled build, 200,000 units, best of 5, on a machine shared
with other work): idle, one file 0.21 s against json.dump 0.22 s (1.04x;
the tree in Python 0.45 s, 0.48x), two locales 0.32 s against 0.49 s
(1.54x; before 0.71x); beside 4 busy processes 0.85x and 1.87x (before
0.59x and 0.98x). `bench/plain_writers.py --cases json_i18n` (a directory
of two locales read from CSV): plain 0.98x, with placeholders 0.57x, whose
floor is undoing the tokens from the compact records (about a third of the
export), shared with the table writers.

    .venv/bin/python bench/json_i18n_export.py [--units N] [--repeat 5] [--before] [--busy N]
"""

from __future__ import annotations

import argparse
import contextlib
import importlib
import json
import sys
import tempfile
import time
import types
from pathlib import Path
from typing import Any, Iterator

sys.path.insert(0, str(Path(__file__).resolve().parent))

from busy_machine import _busy  # noqa: E402

NATIVE = "varno._interchange_native"
GOAL = 0.5


class _TreeInPython(types.ModuleType):
    """The native module without its member tree: the tree is held in Python."""

    def __init__(self, real: Any) -> None:
        super().__init__(NATIVE)
        self._real = real

    def __getattr__(self, name: str) -> Any:
        if name == "JsonI18nTree":
            raise AttributeError(name)
        return getattr(self._real, name)


@contextlib.contextmanager
def tree_in_python() -> Iterator[None]:
    real = importlib.import_module(NATIVE)
    sys.modules[NATIVE] = _TreeInPython(real)  # type: ignore[assignment]
    try:
        yield
    finally:
        sys.modules[NATIVE] = real


def best(rounds: int, body) -> float:
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        body()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--before", action="store_true", help="also time the tree held in Python")
    parser.add_argument("--busy", type=int, default=0, help="then again beside this many busy processes")
    args = parser.parse_args()
    from varno.data.structure import BaseStructure, Data, TargetData

    data = {}
    trees = {"de": {}, "fr": {}}
    for index in range(args.units):
        group = index // 50
        key = f"section{group % 17}.page{group}.form.field{index}"
        source = f"Source text number {index} with <b>markup</b> and {{name}}"
        de = f"Zieltext Nummer {index} mit Ümläuten"
        fr = f"Texte cible numéro {index}"
        data[key] = Data(source=source, targets={"de": TargetData(text=de), "fr": TargetData(text=fr)})
        for locale, text in (("de", de), ("fr", fr)):
            node = trees[locale]
            *branches, leaf = key.split(".")
            for name in branches:
                node = node.setdefault(name, {})
            node[leaf] = text
    single = BaseStructure("en", "de", data, ("de",))
    double = BaseStructure("en", None, data, ("de", "fr"))
    run(args, single, double, trees, "idle")
    if args.busy:
        with _busy(args.busy):
            run(args, single, double, trees, f"beside {args.busy} busy processes")


def run(args: Any, single: Any, double: Any, trees: dict[str, Any], label: str) -> None:
    with tempfile.TemporaryDirectory() as name:
        out = Path(name)

        def dump(locales: tuple[str, ...]) -> None:
            for locale in locales:
                with open(out / f"peer-{locale}.json", "w", encoding="utf-8") as handle:
                    json.dump(trees[locale], handle, indent=2, ensure_ascii=False)
                    handle.write("\n")

        export_one = best(args.repeat, lambda: single.export.json_i18n(str(out / "de.json")))
        dump_one = best(args.repeat, lambda: dump(("de",)))
        assert (out / "de.json").read_bytes() == (out / "peer-de.json").read_bytes()
        export_two = best(args.repeat, lambda: double.export.json_i18n(str(out / "dir")))
        dump_two = best(args.repeat, lambda: dump(("de", "fr")))
        before_one = before_two = None
        if args.before:
            with tree_in_python():
                before_one = best(args.repeat, lambda: single.export.json_i18n(str(out / "before.json")))
                before_two = best(args.repeat, lambda: double.export.json_i18n(str(out / "before")))
            assert (out / "before.json").read_bytes() == (out / "de.json").read_bytes()
    print(f"{args.units} units, nested, {label}")
    for what, export, peer, before in (("one file:   ", export_one, dump_one, before_one),
                                       ("two locales:", export_two, dump_two, before_two)):
        row = f"{what} export {export:7.3f} s  json.dump {peer:7.3f} s  ratio {peer / export:5.2f} (goal >= {GOAL})"
        if before is not None:
            row += f"  tree in Python {before:7.3f} s ratio {peer / before:5.2f}"
        print(row)


if __name__ == "__main__":
    main()
