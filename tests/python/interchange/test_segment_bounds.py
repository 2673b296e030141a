"""The limits of reading, on every door of each format. A segment holds at
most 4096 inline codes and nests at most 200 elements inside it; a document
nests at most 256 elements, the most regeneration parses again. A JSON
document of the wrong shape, or a text file holding a byte its encoding
does not decode, is refused as malformed input. Every reading door stops
at the first code, element, member or byte past its limit, with a
ValueError naming the file, the unit or place, and the cause; what keeps to
the limits is read, written and regenerated."""

from __future__ import annotations

import asyncio
import re
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import varno
from varno.parse.write import regen

from .conftest import tmx14, xliff12

MOST_CODES = 4096
MOST_DEPTH = 200
MOST_DOCUMENT_DEPTH = 256
# Far past the bound: a door that read the segment whole before counting
# would take seconds and hundreds of MB here (bench/limits.py measures them).
MANY_CODES = 1_000_000

PLAIN_TMX = '<tu tuid="plain"><tuv xml:lang="en"><seg>Save</seg></tuv><tuv xml:lang="de"><seg>Sichern</seg></tuv></tu>'
PLAIN_XLIFF = '<trans-unit id="plain"><source>Save</source><target>Sichern</target></trans-unit>'


def _tmx(seg: str) -> str:
    return tmx14(
        PLAIN_TMX + f'<tu tuid="coded"><tuv xml:lang="en"><seg>{seg}</seg></tuv>'
        '<tuv xml:lang="de"><seg>x <ph x="1">{0}</ph></seg></tuv></tu>'
    )


def _xliff(source: str, target: str = "x", *, coded_first: bool = False) -> str:
    coded = f'<trans-unit id="coded"><source>{source}</source><target>{target}</target></trans-unit>'
    return xliff12(coded + PLAIN_XLIFF if coded_first else PLAIN_XLIFF + coded)


def _xliff2(source: str, target: str = "x", *, coded_first: bool = False) -> str:
    plain = '<unit id="plain"><segment><source>Save</source><target>Sichern</target></segment></unit>'
    coded = f'<unit id="coded"><segment><source>{source}</source><target>{target}</target></segment></unit>'
    return (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en" trgLang="de"><file id="f">'
        + (coded + plain if coded_first else plain + coded) + "</file></xliff>"
    )


def _in_groups(depth: int, units: str) -> str:
    """XLIFF 1.2 units inside `depth` nested groups."""
    return xliff12("".join(f'<group id="g{level}">' for level in range(depth)) + units + "</group>" * depth)


def _pairs(count: int) -> str:
    return "".join(f'<bpt i="{i}">&lt;b&gt;</bpt>w<ept i="{i}">&lt;/b&gt;</ept>' for i in range(count))


def _nested(name: str, depth: int) -> str:
    return "a" + f"<{name}>" * depth + "b" + f"</{name}>" * depth


def _pc(depth: int) -> str:
    return "a" + "".join(f'<pc id="p{level}">' for level in range(depth)) + "b" + "</pc>" * depth


# The depth the structure above a 1.2 segment takes: xliff, file, body,
# trans-unit and source.
_ABOVE_SEGMENT = 5
DOCUMENT_HEAD = '{"source_locale": "en",\n '
PLAIN_JSON = DOCUMENT_HEAD + '"data": {"plain": {"source": "Save"}, '

# (suffix, content, the refusal or None). Containers count two codes; the
# children of a code count none but their depth; markup of another
# vocabulary, which the element road reads, is bound the same. A refusal is
# a pattern; "{path}" stands for the file's path.
CASES: dict[str, tuple[str, str | bytes, str | None]] = {
    "tmx pairs at the bound": (".tmx", _tmx(_pairs(MOST_CODES // 2)), None),
    "tmx pairs past the bound": (".tmx", _tmx(_pairs(MOST_CODES // 2) + "<ph/>"), "codes"),
    "tmx highlights past the bound": (".tmx", _tmx("<hi>a</hi>" * (MOST_CODES // 2) + "<ph/>"), "codes"),
    "tmx codes with content past the bound": (".tmx", _tmx("<ph><sub>x</sub></ph>" * (MOST_CODES + 1)), "codes"),
    "tmx namespaced markup past the bound": (
        ".tmx", _tmx('<t:x xmlns:t="urn:t"/>' + "<ph/>" * MOST_CODES), "codes",
    ),
    "tmx a million placeholders": (".tmx", _tmx("<ph/>" * MANY_CODES), "codes"),
    "xliff placeholders at the bound": (".xlf", _xliff('<x id="1"/>' * MOST_CODES), None),
    "xliff placeholders past the bound": (".xlf", _xliff('<x id="1"/>' * (MOST_CODES + 1)), "codes"),
    # The first unit: the header pass, which reads up to it, leaves it alone.
    "xliff a million placeholders": (".xlf", _xliff("<x/>" * MANY_CODES, coded_first=True), "codes"),
    "xliff a million placeholders in the target": (".xlf", _xliff("a", "<x/>" * MANY_CODES), "codes"),
    "xliff 2 a million placeholders": (".xlf", _xliff2('<ph id="1"/>' * MANY_CODES, coded_first=True), "codes"),
    "tmx highlights at the depth": (".tmx", _tmx(_nested("hi", MOST_DEPTH)), None),
    "tmx highlights past the depth": (".tmx", _tmx(_nested("hi", MOST_DEPTH + 1)), "depth"),
    "tmx highlights past the parser's own depth": (".tmx", _tmx(_nested("hi", 2100)), "depth"),
    "tmx sub-flows in a code past the depth": (
        ".tmx", _tmx('<bpt i="1">&lt;a title="' + _nested("sub", MOST_DEPTH) + '"&gt;</bpt>x'), "depth",
    ),
    "xliff groups at the depth": (".xlf", _xliff(_nested("g", MOST_DEPTH)), None),
    # A closing code at the deepest level ends a level: the target regenerates.
    "xliff groups at the depth in source and target": (
        ".xlf", _xliff(_nested("g", MOST_DEPTH), _nested("g", MOST_DEPTH)), None,
    ),
    "xliff groups past the depth": (".xlf", _xliff(_nested("g", 1000)), "depth"),
    "xliff groups past the depth in the target": (".xlf", _xliff("a", _nested("g", MOST_DEPTH + 1)), "depth"),
    "xliff groups past the parser's own depth": (".xlf", _xliff(_nested("g", 2100), coded_first=True), "depth"),
    "xliff 2 spans at the depth": (".xlf", _xliff2(_pc(MOST_DEPTH), _pc(MOST_DEPTH)), None),
    "xliff 2 spans past the depth": (".xlf", _xliff2(_pc(MOST_DEPTH + 1)), "depth"),
    "xliff 2 spans past the parser's own depth": (".xlf", _xliff2(_pc(2100), coded_first=True), "depth"),
    "xliff unit at the document's depth": (
        ".xlf", _in_groups(MOST_DOCUMENT_DEPTH - _ABOVE_SEGMENT, PLAIN_XLIFF + PLAIN_XLIFF.replace("plain", "coded")),
        None,
    ),
    "xliff unit past the document's depth": (
        ".xlf", _in_groups(MOST_DOCUMENT_DEPTH - _ABOVE_SEGMENT + 1, PLAIN_XLIFF.replace("plain", "coded")),
        "document unit",
    ),
    "xliff segment at its depth past the document's": (
        ".xlf", _in_groups(60, f'<trans-unit id="coded"><source>{_nested("g", MOST_DEPTH)}</source></trans-unit>'),
        "document unit",
    ),
    "xliff groups past the parser's own depth before any unit": (".xlf", _in_groups(2100, PLAIN_XLIFF), "document"),
    "document whose data is an array": (".data.json", DOCUMENT_HEAD + '"data": [1]}', "data array"),
    "document whose data is a number": (".data.json", DOCUMENT_HEAD + '"data": 5}', "data number"),
    "document with a unit that is a number": (".json", PLAIN_JSON + '"coded": 5}}', "unit number"),
    "document with a unit member of the wrong shape": (
        ".json", PLAIN_JSON + '"coded": {"source": "a", "comments": {}}}}', "unit member",
    ),
    "document whose target locales are a number": (
        ".json", PLAIN_JSON + '"coded": {"source": "a"}},\n "target_locales": 5}', "target locales",
    ),
    "document holding a byte UTF-8 does not decode": (
        ".json", (PLAIN_JSON + '"coded": {"source": "\xff"}}}').encode("latin-1"), "undecodable json",
    ),
    "json i18n holding a byte UTF-8 does not decode": (
        ".i18n.json", b'{\n  "plain": "Save",\n  "coded": "\xff"\n}\n', "undecodable json i18n",
    ),
    "csv holding a byte UTF-8 does not decode": (".csv", b"source,target\nSave,Sichern\n\xff,x\n", "undecodable csv"),
}

_UNIT = '{path}: translation unit "coded" '
MESSAGES = {
    "codes": _UNIT + f"holds more than {MOST_CODES} inline codes in one segment",
    "depth": _UNIT + f"nests inline elements more than {MOST_DEPTH} deep in one segment",
    "document unit": _UNIT + f"nests elements more than {MOST_DOCUMENT_DEPTH} deep in the document",
    "document": f"{{path}}: elements nest more than {MOST_DOCUMENT_DEPTH} deep in the document (at byte [0-9]+)",
    "data array": "{path}: member 'data' at character offset 33: expected a JSON object, not an array",
    "data number": "{path}: member 'data' at character offset 33: expected a JSON object, not a number",
    "unit number": "{path}: unit 'coded' at character offset 72: expected a JSON object, not a number",
    "unit member": "{path}: unit 'coded' at character offset 72: member 'comments': expected a JSON array, not an object",
    "target locales": "{path}: member 'target_locales' at character offset 109: expected a JSON array, not a number",
    "undecodable json": "{path}:2: JSON input is not valid UTF-8: byte 0xFF at offset 84 does not decode",
    "undecodable json i18n": "{path}:3: JSON input is not valid UTF-8: byte 0xFF at offset 33 does not decode",
    "undecodable csv": "{path}:3: CSV input is not valid UTF-8: byte 0xFF at offset 27 does not decode",
}


async def _gathered(items: Any) -> list[Any]:
    return [item async for item in items]


def _file_doors(path: str) -> dict[str, Callable[[], object]]:
    return {
        "parse.file": lambda: varno.parse.file(path).data,
        "stream.file": lambda: dict(varno.stream.file(path).items),
        "async parse.file": lambda: asyncio.run(_gathered(varno.parse.async_.file(path))),
        "async stream.file": lambda: asyncio.run(_gathered(varno.stream.async_.file(path))),
    }


def _format_doors(path: str, name: str) -> dict[str, Callable[[], object]]:
    return {
        "parse by format": lambda: getattr(varno.parse, name)(path).data,
        "stream by format": lambda: dict(getattr(varno.stream, name)(path).items),
        "async parse by format": lambda: asyncio.run(_gathered(getattr(varno.parse.async_, name)(path))),
        "async stream by format": lambda: asyncio.run(_gathered(getattr(varno.stream.async_, name)(path))),
    }


_FORMATS = {
    ".tmx": "tmx", ".xlf": "xliff", ".json": "varno_json", ".data.json": "varno_json", ".i18n.json": "json_i18n",
    ".csv": "csv",
}


def _doors(path: str, suffix: str) -> dict[str, Callable[[], object]]:
    doors = _format_doors(path, _FORMATS[suffix])
    # A document whose data is no object is a JSON i18n file to the file doors.
    if suffix != ".data.json":
        doors.update(_file_doors(path))
    if suffix == ".tmx":
        doors["parse.tmx_parallel"] = lambda: varno.parse.tmx_parallel(path).data
        doors["stream.tmx_parallel"] = lambda: dict(varno.stream.tmx_parallel(path).items)
        doors["async tmx batches"] = lambda: asyncio.run(_gathered(varno.stream.async_.tmx_batches(path)))
    return doors


def _write(tmp_path: Path, case: str, suffix: str, content: str | bytes) -> str:
    path = tmp_path / (re.sub("[^a-z0-9]+", "-", case) + suffix)
    path.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
    return str(path)


@pytest.mark.parametrize("case", CASES)
def test_every_door_keeps_to_the_limits(tmp_path: Path, case: str) -> None:
    suffix, content, broken = CASES[case]
    path = _write(tmp_path, case, suffix, content)
    for door, call in _doors(path, suffix).items():
        if broken is None:
            call()
            continue
        started = time.monotonic()
        with pytest.raises(ValueError) as refused:
            call()
        # Loosely: a door that read the whole segment first took seconds.
        assert time.monotonic() - started < 1.0, door
        expected = re.escape(MESSAGES[broken]).replace(re.escape("{path}"), re.escape(path))
        expected = expected.replace(re.escape("[0-9]+"), "[0-9]+")
        assert re.fullmatch(expected, str(refused.value)), (door, str(refused.value))
        assert not isinstance(refused.value, UnicodeDecodeError), door


def test_the_header_pass_stops_at_the_first_unit(tmp_path: Path) -> None:
    """The header facts of an XLIFF file are read up to its first unit: the
    unit, here cut short after a million codes, is left to the reader,
    which bounds it."""
    from varno.xliff.reader.extraction import read_po_header_extensions

    path = tmp_path / "cut.xlf"
    path.write_text(
        '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
        '<file original="f" source-language="en" datatype="plaintext"><header>'
        '<prop-group><prop prop-type="x-po-header-flags">fuzzy</prop></prop-group></header><body>'
        '<trans-unit id="a"><source>' + "<x/>" * MANY_CODES,
        encoding="utf-8",
    )
    extensions: dict[str, str] = {}
    read_po_header_extensions(str(path), extensions)
    assert extensions == {"po_header_flags": "fuzzy"}
    # Without a header, the first unit's start ends the pass as well.
    path.write_text(xliff12('<trans-unit id="a"><source>' + "<g>" * 3000), encoding="utf-8")
    read_po_header_extensions(str(path), extensions)
    assert extensions == {"po_header_flags": "fuzzy"}


# (regeneration, the good file a document is read from, the original it is
# regenerated against, the refusal).
REGENERATIONS: dict[str, tuple[str, bytes, bytes, str]] = {
    "po in a single-byte charset": (
        "po",
        b'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=ISO-8859-7\\n"\n\nmsgid "a"\nmsgstr "\xe1"\n',
        b'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=ISO-8859-7\\n"\n\nmsgid "a"\nmsgstr "\xe1\xae"\n',
        "{path}:6: PO input is not valid ISO8859-7: byte 0xAE at offset 88 does not decode",
    ),
    "json i18n": ("json_i18n", b'{"a": "x"}', b'{"a": "x\xff"}', "{path}:1: JSON input is not valid UTF-8: byte 0xFF at offset 8 does not decode"),
    "csv": ("csv", b"source,target\na,x\n", b"source,target\na,x\xff\n", "{path}:2: CSV input is not valid UTF-8: byte 0xFF at offset 17 does not decode"),
}


@pytest.mark.parametrize("case", REGENERATIONS)
def test_regeneration_refuses_an_original_it_cannot_decode(tmp_path: Path, case: str) -> None:
    name, good, bad, message = REGENERATIONS[case]
    suffix = {"po": ".po", "json_i18n": ".json", "csv": ".csv"}[name]
    (tmp_path / ("good" + suffix)).write_bytes(good)
    original = tmp_path / ("original" + suffix)
    original.write_bytes(bad)
    document = varno.parse.file(str(tmp_path / ("good" + suffix)))
    output = tmp_path / ("out" + suffix)
    doors: dict[str, Callable[[], object]] = {
        "regen": lambda: getattr(regen, name)(document, str(original), str(output)),
        "async regen": lambda: asyncio.run(getattr(regen, name + "_async")(document, str(original), str(output))),
    }
    for door, call in doors.items():
        with pytest.raises(ValueError) as refused:
            call()
        assert str(refused.value) == message.format(path=original), door
        assert not isinstance(refused.value, UnicodeDecodeError), door
        assert not output.exists(), door


@pytest.mark.parametrize("case", [name for name, (_, _, broken) in CASES.items() if broken is None])
def test_what_keeps_to_the_bounds_is_written_and_regenerated(tmp_path: Path, case: str) -> None:
    suffix, content, _ = CASES[case]
    assert isinstance(content, str)
    path = _write(tmp_path, "kept", suffix, content)
    document = varno.parse.file(path)
    assert {"plain", "coded"} <= set(document.data)
    for exported in ("out.tmx", "out.xlf"):
        getattr(document.export, "tmx" if exported.endswith(".tmx") else "xliff")(str(tmp_path / exported))
        again = varno.parse.file(str(tmp_path / exported))
        assert again.data["coded"].source == document.data["coded"].source
        # The project's own export regenerates as well, edited.
        again.data["coded"].target = "z"
        regenerate_export = again.regen.tmx if exported.endswith(".tmx") else again.regen.xliff
        regenerate_export(str(tmp_path / exported), str(tmp_path / ("again-" + exported)))
        assert varno.parse.file(str(tmp_path / ("again-" + exported))).data["coded"].target == "z"
    regenerate = document.regen.tmx if suffix == ".tmx" else document.regen.xliff
    regenerate(path, str(tmp_path / ("same" + suffix)))
    assert (tmp_path / ("same" + suffix)).read_text(encoding="utf-8") == content
    document.data["coded"].target = "y"
    document.data["plain"].target = "Speichern"
    regenerate(path, str(tmp_path / ("edited" + suffix)))
    edited = varno.parse.file(str(tmp_path / ("edited" + suffix))).data
    assert (edited["coded"].target, edited["plain"].target) == ("y", "Speichern")
    assert re.search("Speichern", (tmp_path / ("edited" + suffix)).read_text(encoding="utf-8"))


def _nested_codes(name: str, depth: int) -> tuple[str, list[Any], dict[str, Any]]:
    """A text of `depth` nested `name` codes around one word, as a reader builds them."""
    from varno.data.structure import CodePart, TextPart
    from varno.data.tag_types import TieData, TieType

    parts: list[Any] = []
    tag_map: dict[str, Any] = {}
    for order in range(2 * depth):
        opening = order < depth
        level = order if opening else 2 * depth - 1 - order
        code_id = "c" + str(order)
        attributes = {"id": str(level)} if name == "g" else {}
        tag_map[code_id] = TieData(
            code_id, TieType.CUSTOM_OPEN if opening else TieType.CUSTOM_CLOSE, attributes,
            position=0 if opening else 1, order=order, pair_id="p" + str(level), original_name=name,
        )
        parts.append(CodePart(code_id))
        if order == depth - 1:
            parts.append(TextPart("w"))
    return "w", parts, tag_map


@pytest.mark.parametrize(("name", "depth", "refused"), [("hi", MOST_DEPTH, False), ("hi", MOST_DEPTH + 1, True),
                                                        ("g", MOST_DEPTH, False), ("g", MOST_DEPTH + 1, True)])
def test_the_writers_nest_no_deeper_than_the_readers_read(name: str, depth: int, refused: bool) -> None:
    from varno.exporters.code_markup import CodeContentError
    from varno.tmx.writer.segments import build_seg
    from varno.xliff.writer.segments import build_segment

    text, parts, tag_map = _nested_codes(name, depth)
    write = (lambda: build_seg(text, parts, tag_map)) if name == "hi" else (
        lambda: build_segment("source", text, parts, tag_map))
    if not refused:
        assert "".join(write().itertext()) == "w"
        return
    with pytest.raises(CodeContentError, match=f"^its inline elements nest more than {MOST_DEPTH} deep$"):
        write()
