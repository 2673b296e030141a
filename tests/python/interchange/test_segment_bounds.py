"""A segment holds at most 4096 inline codes and nests at most 200 elements
inside it. Every reading door stops at the first code or element past the
bound, naming the unit and the file; what keeps to them is read, written
and regenerated."""

from __future__ import annotations

import asyncio
import re
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import varno

from .conftest import tmx14, xliff12

MOST_CODES = 4096
MOST_DEPTH = 200

PLAIN_TMX = '<tu tuid="plain"><tuv xml:lang="en"><seg>Save</seg></tuv><tuv xml:lang="de"><seg>Sichern</seg></tuv></tu>'
PLAIN_XLIFF = '<trans-unit id="plain"><source>Save</source><target>Sichern</target></trans-unit>'


def _tmx(seg: str) -> str:
    return tmx14(
        PLAIN_TMX + f'<tu tuid="coded"><tuv xml:lang="en"><seg>{seg}</seg></tuv>'
        '<tuv xml:lang="de"><seg>x <ph x="1">{0}</ph></seg></tuv></tu>'
    )


def _xliff(source: str) -> str:
    return xliff12(PLAIN_XLIFF + f'<trans-unit id="coded"><source>{source}</source><target>x</target></trans-unit>')


def _pairs(count: int) -> str:
    return "".join(f'<bpt i="{i}">&lt;b&gt;</bpt>w<ept i="{i}">&lt;/b&gt;</ept>' for i in range(count))


def _nested(name: str, depth: int) -> str:
    return "a" + f"<{name}>" * depth + "b" + f"</{name}>" * depth


# (suffix, content, the bound it breaks or None). Containers count two codes;
# the children of a code count none but their depth; markup of another
# vocabulary, which the element road reads, is bound the same.
CASES: dict[str, tuple[str, str, str | None]] = {
    "tmx pairs at the bound": (".tmx", _tmx(_pairs(MOST_CODES // 2)), None),
    "tmx pairs past the bound": (".tmx", _tmx(_pairs(MOST_CODES // 2) + "<ph/>"), "codes"),
    "tmx highlights past the bound": (".tmx", _tmx("<hi>a</hi>" * (MOST_CODES // 2) + "<ph/>"), "codes"),
    "tmx codes with content past the bound": (".tmx", _tmx("<ph><sub>x</sub></ph>" * (MOST_CODES + 1)), "codes"),
    "tmx namespaced markup past the bound": (
        ".tmx", _tmx('<t:x xmlns:t="urn:t"/>' + "<ph/>" * MOST_CODES), "codes",
    ),
    "xliff placeholders at the bound": (".xlf", _xliff('<x id="1"/>' * MOST_CODES), None),
    "xliff placeholders past the bound": (".xlf", _xliff('<x id="1"/>' * (MOST_CODES + 1)), "codes"),
    "tmx highlights at the depth": (".tmx", _tmx(_nested("hi", MOST_DEPTH)), None),
    "tmx highlights past the depth": (".tmx", _tmx(_nested("hi", MOST_DEPTH + 1)), "depth"),
    "tmx sub-flows in a code past the depth": (
        ".tmx", _tmx('<bpt i="1">&lt;a title="' + _nested("sub", MOST_DEPTH) + '"&gt;</bpt>x'), "depth",
    ),
    "xliff groups at the depth": (".xlf", _xliff(_nested("g", MOST_DEPTH)), None),
    "xliff groups past the depth": (".xlf", _xliff(_nested("g", 1000)), "depth"),
}

MESSAGES = {
    "codes": f'translation unit "coded" holds more than {MOST_CODES} inline codes in one segment',
    "depth": f'translation unit "coded" nests inline elements more than {MOST_DEPTH} deep in one segment',
}


async def _gathered(items: Any) -> list[Any]:
    return [item async for item in items]


def _doors(path: str, tmx: bool) -> dict[str, Callable[[], object]]:
    parse_format = varno.parse.tmx if tmx else varno.parse.xliff
    stream_format = varno.stream.tmx if tmx else varno.stream.xliff
    async_parse = varno.parse.async_.tmx if tmx else varno.parse.async_.xliff
    async_stream = varno.stream.async_.tmx if tmx else varno.stream.async_.xliff
    doors: dict[str, Callable[[], object]] = {
        "parse.file": lambda: varno.parse.file(path).data,
        "stream.file": lambda: dict(varno.stream.file(path).items),
        "parse by format": lambda: parse_format(path).data,
        "stream by format": lambda: dict(stream_format(path).items),
        "async parse.file": lambda: asyncio.run(_gathered(varno.parse.async_.file(path))),
        "async parse by format": lambda: asyncio.run(_gathered(async_parse(path))),
        "async stream.file": lambda: asyncio.run(_gathered(varno.stream.async_.file(path))),
        "async stream by format": lambda: asyncio.run(_gathered(async_stream(path))),
    }
    if tmx:
        doors["parse.tmx_parallel"] = lambda: varno.parse.tmx_parallel(path).data
        doors["stream.tmx_parallel"] = lambda: dict(varno.stream.tmx_parallel(path).items)
        doors["async tmx batches"] = lambda: asyncio.run(_gathered(varno.stream.async_.tmx_batches(path)))
    return doors


@pytest.mark.parametrize("case", CASES)
def test_every_door_keeps_to_the_bounds_of_a_segment(write_file, case: str) -> None:
    suffix, content, broken = CASES[case]
    path = write_file("bounds" + suffix, content)
    for door, call in _doors(path, suffix == ".tmx").items():
        if broken is None:
            call()
            continue
        with pytest.raises(ValueError) as refused:
            call()
        assert str(refused.value) == f"{path}: {MESSAGES[broken]}", door


@pytest.mark.parametrize("case", [name for name, (_, _, broken) in CASES.items() if broken is None])
def test_what_keeps_to_the_bounds_is_written_and_regenerated(write_file, tmp_path: Path, case: str) -> None:
    suffix, content, _ = CASES[case]
    path = write_file("kept" + suffix, content)
    document = varno.parse.file(path)
    assert set(document.data) == {"plain", "coded"}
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
    from varno.exporters.tmx_segments import build_seg
    from varno.exporters.xliff_segments import build_segment

    text, parts, tag_map = _nested_codes(name, depth)
    write = (lambda: build_seg(text, parts, tag_map)) if name == "hi" else (
        lambda: build_segment("source", text, parts, tag_map))
    if not refused:
        assert "".join(write().itertext()) == "w"
        return
    with pytest.raises(CodeContentError, match=f"^its inline elements nest more than {MOST_DEPTH} deep$"):
        write()
