"""Run one long road again and again while a timer raises from its signal
handler at points spread over the road's length; a child process of the
tests (`python signal_shots.py ROAD WORKDIR SHOTS [interrupt] [late]`; with
"interrupt" the handler raises a KeyboardInterrupt, as Ctrl-C does; with
"late" the shots land around the road's end), so that an abort of the
interpreter shows as the child's exit status instead of ending the tests.
A shot that lands in the harness, outside the road, is counted apart.

Each shot checks that the road either finished or raised the very exception
the handler raised, that an output the road was writing holds its old bytes
after such an exception (or, when the shot came after the output was in
place, the finished bytes), and that the output's directory holds nothing
else. The child prints one JSON line: how the shots ended.
"""

from __future__ import annotations

import json
import os
import signal
import sys
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import varno
import varno.po.reader.id_index as po_ids

OLD = b"OLD"
UNITS = 400


class Shot(Exception):
    """What the timer's handler raises."""


class InterruptShot(KeyboardInterrupt):
    """What the handler raises in place of Ctrl-C."""


def _po(path: Path) -> None:
    lines = ['msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n']
    for index in range(UNITS):
        if index % 2:
            lines.append(f'msgid "Hello {index}"\nmsgstr "Hallo {index}"\n')
        else:
            lines.append(f'msgid "Open %s file {index} of %d"\nmsgstr "%s Datei {index} von %d öffnen"\n')
    path.write_text("\n".join(lines), encoding="utf-8")


def _xliff(path: Path) -> None:
    units = []
    for index in range(UNITS):
        if index % 2:
            source, target = f"Hello {index}", f"Hallo {index}"
        else:
            source = f'<g id="1">Bold <g id="2">nest</g></g> and <x id="3"/> {index}'
            target = f'<g id="1">Fett <g id="2">Nest</g></g> und <x id="3"/> {index}'
        units.append(f'<trans-unit id="u{index}"><source>{source}</source><target>{target}</target></trans-unit>')
    path.write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">\n'
        '<file original="app" source-language="en" target-language="de" datatype="plaintext"><body>\n'
        + "\n".join(units)
        + "\n</body></file></xliff>\n",
        encoding="utf-8",
    )


def _tmx(path: Path) -> None:
    units = []
    for index in range(UNITS):
        if index % 2:
            source, target = f"Hello {index}", f"Hallo {index}"
        else:
            source = f'<bpt i="1">&lt;b&gt;</bpt>Bold<ept i="1">&lt;/b&gt;</ept> <ph x="2">%s</ph> {index}'
            target = f'<bpt i="1">&lt;b&gt;</bpt>Fett<ept i="1">&lt;/b&gt;</ept> <ph x="2">%s</ph> {index}'
        units.append(
            f'<tu tuid="u{index}"><tuv xml:lang="en"><seg>{source}</seg></tuv>'
            f'<tuv xml:lang="de"><seg>{target}</seg></tuv></tu>'
        )
    path.write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header srclang="en" datatype="plaintext" '
        'segtype="sentence" adminlang="en" creationtool="t" creationtoolversion="1" o-tmf="x"/>\n<body>\n'
        + "\n".join(units)
        + "\n</body></tmx>\n",
        encoding="utf-8",
    )


def _json(path: Path) -> None:
    path.write_text(json.dumps({f"k{index}": f"Hello {{name}} {index}" for index in range(UNITS)}), encoding="utf-8")


# A long page: a shot late in it comes while the parser holds the last
# events (its close), where the serializer once hid the shot behind an error.
HTML_PARAGRAPHS = 5000


def _html(path: Path) -> None:
    paragraphs = []
    for index in range(HTML_PARAGRAPHS):
        if index % 2:
            paragraphs.append(f"<p>Hello {index}</p>")
        else:
            paragraphs.append(f"<p><b>Bold <i>nest</i></b> and <br> {index}</p>")
    path.write_text(
        "<!DOCTYPE html>\n<html><head><title>t</title></head><body>\n" + "\n".join(paragraphs) + "\n</body></html>\n",
        encoding="utf-8",
    )


INPUTS: dict[str, tuple[str, Callable[[Path], None]]] = {
    "po": ("in.po", _po),
    "html": ("in.html", _html),
    "xliff": ("in.xlf", _xliff),
    "tmx": ("in.tmx", _tmx),
    "json": ("in.json", _json),
}


def _changed(document: Any) -> Any:
    """The document with every third translation changed, so that a
    regeneration has lines to write."""
    for number, unit in enumerate(document.data.values()):
        if number % 3 == 0 and unit.target:
            unit.target = unit.target + "!"
    return document


def _read(kind: str) -> Callable[[Path, Path], Any]:
    def road(workdir: Path, _output: Path) -> Any:
        return len(varno.parse.file(str(workdir / INPUTS[kind][0])).data)

    return road


def _stream(kind: str) -> Callable[[Path, Path], Any]:
    def road(workdir: Path, _output: Path) -> Any:
        return sum(1 for _ in varno.stream.file(str(workdir / INPUTS[kind][0])).items)

    return road


def _export(kind: str, method: str) -> Callable[[Path, Path], Any]:
    def road(workdir: Path, output: Path) -> Any:
        getattr(varno.parse.file(str(workdir / INPUTS[kind][0])).export, method)(str(output))

    return road


def _export_with_source(kind: str) -> Callable[[Path, Path], Any]:
    def road(workdir: Path, output: Path) -> Any:
        original = str(workdir / INPUTS[kind][0])
        getattr(_changed(varno.parse.file(original)).export, kind)(str(output), original)

    return road


def _regen(kind: str) -> Callable[[Path, Path], Any]:
    def road(workdir: Path, output: Path) -> Any:
        original = str(workdir / INPUTS[kind][0])
        document = _changed(varno.parse.file(original))
        getattr(document.regen, "json_i18n" if kind == "json" else kind)(original, str(output))

    return road


def _plural_index(_workdir: Path, _output: Path) -> Any:
    # Products of a count far past the small-integer range, each one of them
    # long enough for the interpreter to look for signals while it multiplies.
    from varno.messages.gettext_plural import parse_gettext_plural_forms

    rule = parse_gettext_plural_forms("nplurals=2; plural=" + "*".join(["n"] * 24) + " % 7 != 0;")
    return [rule.index(3**1000 + count) for count in range(60)]


_SET_UP: list[bool] = []


def _tm_load(workdir: Path, _output: Path) -> Any:
    document = varno.parse.file(str(workdir / INPUTS["xliff"][0]))
    memory = varno.database.connect_sync(os.environ["VARNO_SHOTS_DATABASE"])
    try:
        if not _SET_UP:
            memory.setup_sync()
            _SET_UP.append(True)
        return memory.load_sync(document, batch_size=100, progress=False).units_written
    finally:
        memory.close_sync()


# Each road: (inputs it needs, the call, the output's name or None).
ROADS: dict[str, tuple[str, Callable[[Path, Path], Any], str | None]] = {
    "parse.file(po)": ("po", _read("po"), None),
    "parse.file(xliff)": ("xliff", _read("xliff"), None),
    "parse.file(tmx)": ("tmx", _read("tmx"), None),
    "parse.file(json)": ("json", _read("json"), None),
    "stream.file(po)": ("po", _stream("po"), None),
    "stream.file(xliff)": ("xliff", _stream("xliff"), None),
    "stream.file(tmx)": ("tmx", _stream("tmx"), None),
    "export.po": ("xliff", _export("xliff", "po"), "out.po"),
    "export.xliff": ("po", _export("po", "xliff"), "out.xlf"),
    "export.tmx": ("xliff", _export("xliff", "tmx"), "out.tmx"),
    "export.json_i18n": ("xliff", _export("xliff", "json_i18n"), "out.json"),
    "export.varno": ("xliff", _export("xliff", "varno"), "out.varno"),
    "export.csv": ("tmx", _export("tmx", "csv"), "out.csv"),
    "regen.po": ("po", _regen("po"), "out.po"),
    "regen.xliff": ("xliff", _regen("xliff"), "out.xlf"),
    "regen.tmx": ("tmx", _regen("tmx"), "out.tmx"),
    "regen.json_i18n": ("json", _regen("json"), "out.json"),
    "regen.html": ("html", _regen("html"), "out.html"),
    "export.html(source)": ("html", _export_with_source("html"), "out.html"),
    "tm.load": ("xliff", _tm_load, None),
    "plural.index": ("po", _plural_index, None),
}


# Where "late" shots land: around the road's end, the last steps of a
# writer (closing its parser, committing its output) included.
LATE_SPREAD = (0.7, 1.4)


def main(road_name: str, workdir: Path, shots: int, interrupt: bool = False, late: bool = False) -> dict[str, int]:
    kind, road, output_name = ROADS[road_name]
    shot_class: type[BaseException] = InterruptShot if interrupt else Shot
    # Past a few ids the PO reader keeps its ids on disk behind a filter:
    # the shots reach that road too.
    po_ids._PO_ID_MEMORY_COUNT = 64
    name, build = INPUTS[kind]
    build(workdir / name)
    outdir = workdir / "out"
    outdir.mkdir()
    output = outdir / (output_name or "unused")
    expected = road(workdir, output)
    # Timed warm (the first run pays for imports and caches), the fastest of
    # a few runs: a busy machine only makes the shots come earlier in the road.
    length = float("inf")
    for _ in range(2):
        started = time.perf_counter()
        assert road(workdir, output) == expected
        length = min(length, time.perf_counter() - started)
    finished_bytes = output.read_bytes() if output_name else b""
    raised: list[BaseException] = []

    def handler(signum: int, frame: Any) -> None:
        shot = shot_class(len(raised))
        raised.append(shot)
        raise shot

    signal.signal(signal.SIGALRM, handler)
    outcomes = {"finished": 0, "raised": 0, "raised after the output was in place": 0, "outside the road": 0}
    for number in range(shots):
        if output_name:
            output.write_bytes(OLD)
        if late:
            low, high = LATE_SPREAD
            delay = length * (low + (high - low) * (number + 0.5) / shots)
        else:
            delay = length * (number + 0.5) / shots * 1.1
        try:
            _shoot(road_name, road, workdir, output, output_name, expected, finished_bytes, raised, outcomes, delay, number)
        except (Shot, InterruptShot):
            # Landed in the harness itself, between the road and the timer's
            # disarming: no outcome of the road.
            outcomes["outside the road"] += 1
            continue
        if output_name:
            assert sorted(os.listdir(outdir)) == [output_name], (road_name, number, os.listdir(outdir))
    return outcomes


def _shoot(
    road_name: str,
    road: Callable[[Path, Path], Any],
    workdir: Path,
    output: Path,
    output_name: str | None,
    expected: Any,
    finished_bytes: bytes,
    raised: list[BaseException],
    outcomes: dict[str, int],
    delay: float,
    number: int,
) -> None:
    """One shot at the road, `delay` seconds into it; its outcome counted."""
    before = len(raised)
    try:
        try:
            # Armed inside the block that catches its shot: a busy machine
            # may deliver it before the road's first step.
            signal.setitimer(signal.ITIMER_REAL, max(delay, 1e-4))
            result = road(workdir, output)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    except (Shot, InterruptShot) as caught:
        assert len(raised) == before + 1 and caught is raised[-1], (road_name, number, caught, raised)
        if not output_name or output.read_bytes() == OLD:
            outcomes["raised"] += 1
        else:
            assert output.read_bytes() == finished_bytes, (road_name, number, "a torn output")
            outcomes["raised after the output was in place"] += 1
    else:
        if len(raised) != before:
            outcomes["outside the road"] += 1
            return  # the timer went off between the road's end and the disarming
        assert result == expected, (road_name, number, result, expected)
        if output_name:
            assert output.read_bytes() == finished_bytes, (road_name, number)
        outcomes["finished"] += 1


if __name__ == "__main__":
    flags = sys.argv[4:]
    print(json.dumps(main(sys.argv[1], Path(sys.argv[2]), int(sys.argv[3]), "interrupt" in flags, "late" in flags)))
