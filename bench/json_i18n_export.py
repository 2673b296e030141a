"""JSON i18n export speed against `json.dump` of the same tree.

Builds an in-memory document of N units whose ids nest three levels deep
(groups of 50 under sections and pages, some non-ASCII targets), writes it
with `document.export.json_i18n` (nested, one file) and, from the equal
nested dict, with `json.dump(..., indent=2, ensure_ascii=False)`, which
writes the same bytes; a directory export of two locales is timed against
two such dumps. Best of --repeat runs each. Goal: export at least 1 times
`json.dump` (ratio = json.dump time / export time).

    .venv/bin/python bench/json_i18n_export.py [--units N] [--repeat 5]
"""

from __future__ import annotations

import argparse
import json
import tempfile
import time
from pathlib import Path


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
    print(f"{args.units} units, nested")
    print(f"one file:    export {export_one:7.3f} s  json.dump {dump_one:7.3f} s  ratio {dump_one / export_one:5.2f} (goal >= 1)")
    print(f"two locales: export {export_two:7.3f} s  json.dump {dump_two:7.3f} s  ratio {dump_two / export_two:5.2f} (goal >= 1)")


if __name__ == "__main__":
    main()
