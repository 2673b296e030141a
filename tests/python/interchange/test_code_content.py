"""A code keeps its whole content: a `sub` inside a `bpt`, `ph` or `it`
(carrying the text of an attribute of the native markup), with codes and
further sub-flows inside it, is read with the code and written back whole
by every writer, or the writer refuses naming the unit; no writer writes a
code cut short. An unchanged regeneration gives the file's bytes."""

from __future__ import annotations

import io
import re
from pathlib import Path
from typing import Any

import pytest
from lxml import etree

import varno
from shared_data import files_under, new_makers, params_or_skip, real_files

from .conftest import tmx14, xliff12
from .format_checks import TMX_SEG_DTD

MARKUP = "varno.code.markup"

# The inline content model of XLIFF 1.2 (its strict schema), with the
# attributes of the elements these files use; TMX 1.4's is its DTD's.
_XLIFF_INLINE = "#PCDATA | g | bpt | ept | ph | it | mrk | x | bx | ex"
XLIFF_SEG_DTD = f"""
<!ELEMENT seg ({_XLIFF_INLINE})*>
<!ELEMENT g ({_XLIFF_INLINE})*>
<!ATTLIST g id CDATA #REQUIRED ctype CDATA #IMPLIED>
<!ELEMENT mrk ({_XLIFF_INLINE})*>
<!ATTLIST mrk mtype CDATA #REQUIRED mid CDATA #IMPLIED>
<!ELEMENT bpt (#PCDATA | sub)*>
<!ATTLIST bpt id CDATA #REQUIRED rid NMTOKEN #IMPLIED ctype CDATA #IMPLIED>
<!ELEMENT ept (#PCDATA | sub)*>
<!ATTLIST ept id CDATA #REQUIRED rid NMTOKEN #IMPLIED>
<!ELEMENT ph (#PCDATA | sub)*>
<!ATTLIST ph id CDATA #REQUIRED ctype CDATA #IMPLIED>
<!ELEMENT it (#PCDATA | sub)*>
<!ATTLIST it id CDATA #REQUIRED pos (open | close) #REQUIRED rid NMTOKEN #IMPLIED ctype CDATA #IMPLIED>
<!ELEMENT sub ({_XLIFF_INLINE})*>
<!ATTLIST sub datatype CDATA #IMPLIED ctype CDATA #IMPLIED xid CDATA #IMPLIED>
<!ELEMENT x EMPTY>
<!ATTLIST x id CDATA #REQUIRED ctype CDATA #IMPLIED>
<!ELEMENT bx EMPTY>
<!ATTLIST bx id CDATA #REQUIRED rid NMTOKEN #IMPLIED>
<!ELEMENT ex EMPTY>
<!ATTLIST ex id CDATA #REQUIRED rid NMTOKEN #IMPLIED>
"""

PLAIN_TMX = '<tu tuid="plain"><tuv xml:lang="en"><seg>Save</seg></tuv><tuv xml:lang="de"><seg>Sichern</seg></tuv></tu>'
PLAIN_XLIFF = '<trans-unit id="plain"><source>Save</source><target>Sichern</target></trans-unit>'


def _tmx(source: str, target: str) -> str:
    return tmx14(
        PLAIN_TMX + f'<tu tuid="coded"><tuv xml:lang="en"><seg>{source}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>{target}</seg></tuv></tu>'
    )


def _xliff(source: str, target: str) -> str:
    return xliff12(PLAIN_XLIFF + f'<trans-unit id="coded"><source>{source}</source><target>{target}</target></trans-unit>')


# (suffix, file). The other format holds each code's content too: the
# elements inside it take that format's attributes.
CASES: dict[str, tuple[str, str]] = {
    "tmx sub-flow in a pair": (
        ".tmx",
        _tmx(
            'Link <bpt i="1">&lt;a title="<sub>Tip</sub>"&gt;</bpt>here<ept i="1">&lt;/a&gt;</ept>',
            'Link <bpt i="1">&lt;a title="<sub>Tipp</sub>"&gt;</bpt>hier<ept i="1">&lt;/a&gt;</ept>',
        ),
    ),
    "tmx sub-flows nested through codes": (
        ".tmx",
        _tmx(
            '<ph x="1">&lt;img alt="<sub>An <ph x="2">&lt;b title="<sub>deep</sub>"&gt;</ph> one</sub>"/&gt;</ph> and '
            '<it pos="begin">&lt;i title="<sub datatype="html">x</sub>"&gt;</it>it',
            '<ph x="1">&lt;img alt="<sub>Ein <ph x="2">&lt;b title="<sub>tief</sub>"&gt;</ph> Bild</sub>"/&gt;</ph> und '
            '<it pos="begin">&lt;i title="<sub datatype="html">x</sub>"&gt;</it>es',
        ),
    ),
    "tmx codes without sub-flows": (
        ".tmx",
        _tmx(
            'A <hi>bold <ph x="2">{0}</ph></hi> and <bpt i="3">&lt;u&gt;</bpt>u<ept i="3">&lt;/u&gt;</ept>',
            'Ein <hi>fettes <ph x="2">{0}</ph></hi> und <bpt i="3">&lt;u&gt;</bpt>u<ept i="3">&lt;/u&gt;</ept>',
        ),
    ),
    "xliff sub-flow in a pair": (
        ".xlf",
        _xliff(
            'Link <bpt id="1">&lt;a title="<sub>Tip</sub>"&gt;</bpt>here<ept id="1">&lt;/a&gt;</ept>',
            'Link <bpt id="1">&lt;a title="<sub>Tipp</sub>"&gt;</bpt>hier<ept id="1">&lt;/a&gt;</ept>',
        ),
    ),
    "xliff sub-flows nested through codes": (
        ".xlf",
        _xliff(
            '<ph id="1">&lt;img alt="<sub>An <ph id="2">&lt;b title="<sub>deep</sub>"&gt;</ph> one</sub>"/&gt;</ph> '
            'and <it id="3" pos="open">&lt;i title="<sub ctype="x-t">x</sub>"&gt;</it>it',
            '<ph id="1">&lt;img alt="<sub>Ein <ph id="2">&lt;b title="<sub>tief</sub>"&gt;</ph> Bild</sub>"/&gt;</ph> '
            'und <it id="3" pos="open">&lt;i title="<sub ctype="x-t">x</sub>"&gt;</it>es',
        ),
    ),
    "xliff codes without sub-flows": (
        ".xlf",
        _xliff('A <g id="1">bold <x id="2"/></g> and <bx id="3"/>u', 'Ein <g id="1">fettes <x id="2"/></g> und <bx id="3"/>u'),
    ),
}

DOORS = {
    "parse": lambda path: varno.parse.file(path),
    "stream": lambda path: varno.stream.file(path),
}


def _segments(path: Path) -> list[Any]:
    tree = etree.parse(str(path))
    return [node for node in tree.iter() if isinstance(node.tag, str) and etree.QName(node).localname in ("seg", "source", "target")]


def _valid(path: Path) -> None:
    """Each segment of the output against its format's inline content model."""
    tmx = path.suffix == ".tmx"
    dtd = etree.DTD(io.StringIO(TMX_SEG_DTD if tmx else XLIFF_SEG_DTD))
    for segment in _segments(path):
        content = etree.tostring(segment, encoding=str, with_tail=False)
        plain = re.sub(r' xmlns(:\w+)?="[^"]*"', "", content)
        element = etree.fromstring(re.sub(r"^<(\w+)|</(\w+)>$", lambda m: "</seg>" if m.group(2) else "<seg", plain))
        assert dtd.validate(element), (plain, dtd.error_log.filter_from_errors())


def _bare(markup: str) -> str:
    """Markup without attributes: in the other format the elements inside a
    code carry that format's own."""
    return re.sub(r"<(\w+)[^>]*?(/?)>", r"<\1\2>", markup)


def _code_contents(path: Path, *, with_sub_only: bool) -> list[str]:
    """The content of each code element in the coded unit's segments, as
    markup (namespace declarations aside)."""
    contents: list[str] = []
    segments = _segments(path)
    for segment in segments[2:] if len(segments) > 2 else segments:
        for code in segment.iter():
            if code is segment or etree.QName(code).localname not in ("bpt", "ept", "ph", "it", "ut"):
                continue
            if code.getparent() is not segment and etree.QName(code.getparent()).localname != "hi":
                continue
            inner = (code.text or "") + "".join(etree.tostring(child, encoding=str) for child in code)
            inner = re.sub(r' xmlns(:\w+)?="[^"]*"', "", inner)
            if not with_sub_only:
                contents.append(inner)
            elif "<sub" in inner:
                contents.append(_bare(inner))
    return contents


def _codes(document: Any, *, same_format: bool) -> list[tuple[object, ...]]:
    """Each code of the coded unit's source and target: its content (and, in
    its own format, its element and every attribute but the package's)."""
    unit = document.data["coded"]
    result: list[tuple[object, ...]] = []
    for tag_map in (unit.tags.source_tag_map, unit.tags.target_tag_map):
        for code in tag_map.values():
            content = (code.original_text, code.attributes.get(MARKUP))
            if same_format:
                result.append((code.original_name, *content))
            elif content[1] is not None:
                result.append((content[0], _bare(content[1])))
    return result


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("case", CASES)
def test_every_writer_keeps_a_codes_whole_content(tmp_path: Path, case: str, door: str) -> None:
    suffix, content = CASES[case]
    original = tmp_path / ("in" + suffix)
    original.write_text(content, encoding="utf-8")
    expected = varno.parse.file(str(original))
    assert set(expected.data) == {"plain", "coded"}
    for writer in ("tmx", "xliff"):
        output = tmp_path / (door + "-export." + ("tmx" if writer == "tmx" else "xlf"))
        same_format = output.suffix == suffix
        getattr(DOORS[door](str(original)).export, writer)(str(output))
        _valid(output)
        written = _code_contents(output, with_sub_only=not same_format)
        assert written == _code_contents(original, with_sub_only=not same_format), writer
        again = varno.parse.file(str(output))
        assert _codes(again, same_format=same_format) == _codes(expected, same_format=same_format), writer
        assert again.data["plain"].target == "Sichern"
    regenerated = tmp_path / ("same" + suffix)
    document = DOORS[door](str(original))
    getattr(document.regen, "tmx" if suffix == ".tmx" else "xliff")(str(original), str(regenerated))
    assert regenerated.read_bytes() == original.read_bytes()


@pytest.mark.parametrize("case", CASES)
def test_an_edited_regeneration_keeps_a_codes_whole_content(tmp_path: Path, case: str) -> None:
    suffix, content = CASES[case]
    original = tmp_path / ("in" + suffix)
    original.write_text(content, encoding="utf-8")
    document = varno.parse.file(str(original))
    for unit in document.data.values():
        unit.target = unit.target.upper()
    output = tmp_path / ("edited" + suffix)
    getattr(document.regen, "tmx" if suffix == ".tmx" else "xliff")(str(original), str(output))
    _valid(output)
    assert _code_contents(output, with_sub_only=False) == _code_contents(original, with_sub_only=False)
    again = varno.parse.file(str(output))
    assert again.data["plain"].target == "SICHERN"
    assert again.data["coded"].target == document.data["coded"].target
    assert _codes(again, same_format=True) == _codes(document, same_format=True)


def test_a_code_content_the_format_cannot_hold_is_refused_naming_the_unit(tmp_path: Path) -> None:
    # TMX `ut` inside a sub-flow has no XLIFF counterpart.
    original = tmp_path / "in.tmx"
    original.write_text(
        _tmx('<ph x="1">&lt;a title="<sub><ut>&lt;u/&gt;</ut></sub>"&gt;</ph>x', "y"), encoding="utf-8"
    )
    document = varno.parse.file(str(original))
    with pytest.raises(ValueError, match=r"^XLIFF text of unit 'coded': the content of its code 'c0' holds <ut>"):
        document.export.xliff(str(tmp_path / "out.xlf"))
    assert not (tmp_path / "out.xlf").exists()


_FOLDERS = (real_files("interchange"), new_makers("interchange"))


def _real_files_with_sub_flows() -> list[Path]:
    return [path for path in files_under(_FOLDERS, "**/*", (".tmx", ".xlf")) if b"<sub" in path.read_bytes()]


@pytest.mark.parametrize("path", params_or_skip(_real_files_with_sub_flows(), _FOLDERS))
def test_real_files_keep_their_sub_flows(tmp_path: Path, path: Path) -> None:
    tmx = path.suffix == ".tmx"
    document = varno.parse.file(str(path))
    regenerate = document.regen.tmx if tmx else document.regen.xliff
    regenerate(str(path), str(tmp_path / ("same" + path.suffix)))
    assert (tmp_path / ("same" + path.suffix)).read_bytes() == path.read_bytes()
    own = tmp_path / ("own" + path.suffix)
    (document.export.tmx if tmx else document.export.xliff)(str(own))
    other = tmp_path / ("other" + (".xlf" if tmx else ".tmx"))
    (document.export.xliff if tmx else document.export.tmx)(str(other))
    kept = _markups(document)
    for unit in document.data.values():
        if unit.target:
            unit.target = unit.target.upper()
    edited = tmp_path / ("edited" + path.suffix)
    regenerate(str(path), str(edited))
    assert kept
    for output in (own, edited):
        assert _markups(varno.parse.file(str(output))) == kept, output.name
    # The other format holds the document's one target: its codes, whole.
    written = _markups(varno.parse.file(str(other)))
    assert written and set(written) <= set(kept)


def _markups(document: Any) -> list[str]:
    """The content kept whole of every code that holds more than text, in
    document order, without attributes."""
    markups: list[str] = []
    for unit in document.data.values():
        tag_maps = [entry.tags.tag_map for entry in unit.targets.values() if entry.tags is not None]
        if unit.tags is not None:
            tag_maps[:0] = [unit.tags.source_tag_map, unit.tags.target_tag_map]
        for tag_map in tag_maps:
            markups.extend(_bare(code.attributes[MARKUP]) for code in tag_map.values() if MARKUP in code.attributes)
    return markups


@pytest.mark.parametrize(
    "seg",
    # Each file holds a plain unit beside the coded one.
    [
        '<ph>a<?p?>b</ph> and <bpt i="1">&amp;<sub/>&gt;</bpt>x<ept i="1">&lt;/b&gt;</ept>',
        '<ph>c<!--k-->d<sub>e <ph x="1">&lt;i t="<sub datatype="html">f</sub>"&gt;</ph></sub></ph>',
        '<ph>&lt;a xml:lang="<sub>g</sub>"&gt;<sub xml:lang="de">h</sub></ph>',
        '<ph>a<t:x xmlns:t="urn:t" t:k="v">b</t:x>c</ph>',
    ],
)
def test_both_reading_roads_keep_the_same_whole_content(tmp_path: Path, monkeypatch, seg: str) -> None:
    from varno.native_bridge.read import records as native_readers

    path = tmp_path / "in.tmx"
    path.write_text(_tmx(seg, seg), encoding="utf-8")
    native = _codes(varno.parse.file(str(path)), same_format=True)
    monkeypatch.setattr(native_readers, "RICH_UNITS", False)
    assert _codes(varno.parse.file(str(path)), same_format=True) == native
