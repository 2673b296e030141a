"""The refusal of segments past the bounds of their codes: how long it takes
and how much memory it needs.

Inputs written here, each with a plain unit before the coded one:

- tmx-pairs: one TMX segment of 40,000 `bpt`/`ept` pairs (80,000 codes);
- xliff-placeholders: one XLIFF 1.2 source of 1,000,000 `<x/>`;
- tmx-deep, xliff-deep: a segment of `hi` / `g` nested 100,000 deep.

Each input is read by `varno.parse.file` and by `varno.stream.file` in a
fresh child process; the bench reports the seconds to the refusal and the
child's peak RSS (goal: under a second and under 200 MB each).

    .venv/bin/python bench/segment_bounds.py [--repeat R]
"""

from __future__ import annotations

import argparse
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from _timing import measure_child  # noqa: E402

_TMX_HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="b" creationtoolversion="1" '
    'segtype="sentence" o-tmf="b" adminlang="en" srclang="en" datatype="html"/><body>\n'
    '<tu tuid="plain"><tuv xml:lang="en"><seg>Save</seg></tuv><tuv xml:lang="de"><seg>Sichern</seg></tuv></tu>\n'
)
_XLIFF_HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
    '<file original="a" datatype="html" source-language="en" target-language="de"><body>\n'
    '<trans-unit id="plain"><source>Save</source><target>Sichern</target></trans-unit>\n'
)


def _tmx(seg: str) -> str:
    return _TMX_HEAD + f'<tu tuid="coded"><tuv xml:lang="en"><seg>{seg}</seg></tuv></tu>\n</body></tmx>\n'


def _xliff(source: str) -> str:
    return _XLIFF_HEAD + f'<trans-unit id="coded"><source>{source}</source></trans-unit>\n</body></file></xliff>\n'


def _inputs() -> dict[str, tuple[str, str]]:
    pairs = "".join(f'<bpt i="{i}">&lt;b&gt;</bpt>w<ept i="{i}">&lt;/b&gt;</ept>' for i in range(40_000))
    deep = 100_000
    return {
        "tmx-pairs": (".tmx", _tmx(pairs)),
        "xliff-placeholders": (".xlf", _xliff("<x/>" * 1_000_000)),
        "tmx-deep": (".tmx", _tmx("<hi>" * deep + "x" + "</hi>" * deep)),
        "xliff-deep": (".xlf", _xliff("<g>" * deep + "x" + "</g>" * deep)),
    }


def _child(door: str, path: str) -> None:
    import varno

    start = time.perf_counter()
    try:
        if door == "parse":
            varno.parse.file(path)
        else:
            for _ in varno.stream.file(path).items:
                pass
    except ValueError as error:
        print(error, file=sys.stderr)
        print(f"0 {time.perf_counter() - start:.6f}")
        return
    raise SystemExit("the input was read, not refused")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", nargs=2)
    arguments = parser.parse_args()
    if arguments.child:
        _child(*arguments.child)
        return
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'input':22s} {'door':6s} {'seconds':>8s} {'peak MB':>8s}")
        for name, (suffix, content) in _inputs().items():
            path = Path(folder) / (name + suffix)
            path.write_text(content, encoding="utf-8")
            for door in ("parse", "stream"):
                runs = [
                    measure_child([sys.executable, __file__, "--child", door, str(path)], f"{name} {door}")
                    for _ in range(arguments.repeat)
                ]
                measured = [run for run in runs if run is not None]
                if not measured:
                    continue
                seconds = min(run[1] for run in measured)
                peak = min(run[2] for run in measured) / 1024
                print(f"{name:22s} {door:6s} {seconds:8.3f} {peak:8.1f}")


if __name__ == "__main__":
    main()
