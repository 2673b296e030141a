"""What other tools write that the model cannot hold as it stands, through
every door: read alike by `parse.file`, `stream.file` and both async doors,
regenerated unchanged byte for byte and edited on both splice roads with
only the translations changed, the output judged by the format's schema
wherever the input holds to it.

Each fixture holds a unit with inline codes beside a plain one.
"""

from __future__ import annotations

import asyncio
import functools
import logging
import re
from dataclasses import dataclass
from pathlib import Path

import pytest
from lxml import etree

import varno
from varno.exporters.regen import native_splice, regen_tmx, regen_tmx_async, regen_xliff, regen_xliff_async
from shared_data import SCHEMAS

from .format_checks import problems

TOKEN = re.compile(r"(\{VARNO_P\d+\})")
NS12 = "urn:oasis:names:tc:xliff:document:1.2"
NS20 = "urn:oasis:names:tc:xliff:document:2.0"
TMX_HEADER = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1"'
    ' segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/><body>\n'
)


def xliff12(units: str, version: str = "1.2", root: str = "") -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="{version}"'
        f' xmlns="urn:oasis:names:tc:xliff:document:{version}"{root}>\n'
        '<file original="a" source-language="en" target-language="fr" datatype="plaintext"><body>\n'
        f"{units}\n"
        '<trans-unit id="plain"><source>plain</source><target>plat</target></trans-unit>\n'
        "</body></file></xliff>\n"
    )


def xliff20(units: str) -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="2.0" xmlns="{NS20}" srcLang="en" trgLang="fr">\n'
        f'<file id="f1">{units}\n'
        '<unit id="plain"><segment><source>plain</source><target>plat</target></segment></unit>\n'
        "</file></xliff>\n"
    )


@dataclass
class Case:
    text: str
    suffix: str
    # The translation each unit reads with.
    targets: dict[str, str | None]
    # Markup every regeneration keeps as written in the translations (or
    # around them), edited or not.
    kept: tuple[str, ...] = ()
    # Codes of the translations, kept by an edit that keeps their tokens (a
    # plain translation leaves them out, warned).
    coded: tuple[str, ...] = ()
    # A fragment of the warning the reading gives, naming the unit.
    warned: str | None = None


CASES = {
    # A CAT tool's alternative translations: two variants of one language.
    "two variants of a language": Case(
        TMX_HEADER
        + '<tu tuid="t1"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="fr-CA"><seg>Bonjour A</seg></tuv>'
        '<tuv xml:lang="fr-CA"><seg>Bonjour B</seg></tuv></tu>\n'
        '<tu tuid="t2"><tuv xml:lang="en"><seg>Hi <bpt i="1">&lt;b&gt;</bpt>there<ept i="1">&lt;/b&gt;</ept></seg>'
        '</tuv><tuv xml:lang="fr-CA"><seg>Salut <bpt i="1">&lt;b&gt;</bpt>A<ept i="1">&lt;/b&gt;</ept></seg></tuv>'
        '<tuv xml:lang="fr-CA"><seg>Salut <bpt i="1">&lt;b&gt;</bpt>B<ept i="1">&lt;/b&gt;</ept></seg></tuv></tu>\n'
        "</body></tmx>\n",
        ".tmx",
        {"t1": "Bonjour A", "t2": "Salut {VARNO_P1}A{VARNO_P2}"},
        kept=("<seg>Bonjour B</seg>", '<seg>Salut <bpt i="1">&lt;b&gt;</bpt>B<ept i="1">&lt;/b&gt;</ept></seg>'),
        warned="translation unit 't1' has a second variant in 'fr-CA'",
    ),
    # Paired codes, empty, whose ids do not pair them.
    "empty bpt and ept": Case(
        xliff12(
            '<trans-unit id="1"><source>one <bpt id="1" type="other" i="2"/>two<ept id="2" i="2"/> three</source>'
            '<target>un <bpt id="1" type="other" i="2"/>deux<ept id="2" i="2"/> trois</target></trans-unit>'
        ),
        ".xlf",
        {"1": "un {VARNO_P1}deux{VARNO_P2} trois", "plain": "plat"},
        coded=('<bpt id="1" type="other" i="2"/>', '<ept id="2" i="2"/>'),
    ),
    "empty bpt and ept without ids": Case(
        xliff12(
            '<trans-unit id="1"><source>one <bpt/>two<ept/> three</source>'
            "<target>un <bpt/>deux<ept/> trois</target></trans-unit>",
            version="1.1",
        ),
        ".xlf",
        {"1": "un {VARNO_P1}deux{VARNO_P2} trois", "plain": "plat"},
        coded=("<bpt/>", "<ept/>"),
    ),
    # Element paths of a converter: ids that end as a plural form's would.
    "ids ending in brackets": Case(
        xliff12(
            '<trans-unit id="p[0]"><source>This <g id="0">is a</g> test</source>'
            '<target>Ceci <g id="0">est un</g> test</target></trans-unit>\n'
            '<trans-unit id="p[1]"><source>Another</source><target>Autre</target></trans-unit>\n'
            '<trans-unit id="p[12]"><source>A <x id="1"/> b</source><target>Un <x id="1"/> b</target></trans-unit>\n'
            '<trans-unit id="p[x]"><source>A <g id="0">b</g></source><target>Un <g id="0">b</g></target></trans-unit>\n'
            '<trans-unit id="x[]"><source>A <g id="0">b</g></source><target>Un <g id="0">b</g></target></trans-unit>'
        ),
        ".xlf",
        {
            "p[0]": "Ceci {VARNO_P1}est un{VARNO_P2} test",
            "p[1]": "Autre",
            "p[12]": "Un {VARNO_P1} b",
            "p[x]": "Un {VARNO_P1}b{VARNO_P2}",
            "x[]": "Un {VARNO_P1}b{VARNO_P2}",
            "plain": "plat",
        },
    ),
    "ids ending in brackets, XLIFF 2": Case(
        xliff20(
            '<unit id="p[0]"><segment><source>This <pc id="1">is a</pc> test</source>'
            '<target>Ceci <pc id="1">est un</pc> test</target></segment></unit>\n'
            '<unit id="p[1]"><segment><source>Another</source><target>Autre</target></segment></unit>'
        ),
        ".xlf",
        {"p[0]": "Ceci {VARNO_P1}est un{VARNO_P2} test", "p[1]": "Autre", "plain": "plat"},
    ),
    # A prefix the file never declares, on the markup around the text.
    "undeclared prefixes": Case(
        xliff12(
            '<trans-unit id="1" matecat:k="v"><source>one <x id="1"/> two</source>'
            '<target matecat:state="x">un <x id="1"/> deux</target><matecat:meta a="b"/></trans-unit>\n'
            '<trans-unit id="2"><source>one <g id="1">a</g></source><target>un <g id="1">b</g></target>'
            "<matecat:meta/></trans-unit>"
        ),
        ".xlf",
        {"1": "un {VARNO_P1} deux", "2": "un {VARNO_P1}b{VARNO_P2}", "plain": "plat"},
        kept=('<trans-unit id="1" matecat:k="v">', '<target matecat:state="x">', '<matecat:meta a="b"/>'),
    ),
    # An annotation opened in one segment and closed in a later one.
    "annotation across segments": Case(
        xliff20(
            '<unit id="u1"><segment id="s1"><source>A <sm id="m1" type="comment" value="c"/>b</source>'
            '<target>a <sm id="m1" type="comment" value="c"/>b</target></segment>'
            '<segment id="s2"><source>C<em startRef="m1"/> d<ph id="p1"/></source>'
            '<target>c<em startRef="m1"/> d<ph id="p1"/></target></segment>'
            "</unit>"
        ),
        ".xlf",
        {"u1:s1": "a {VARNO_P1}b", "u1:s2": "c{VARNO_P1} d{VARNO_P2}", "plain": "plat"},
        kept=('<sm id="m1" type="comment" value="c"/>', '<em startRef="m1"/>'),
    ),
    # A start another tool wrote without its end, the pair never closed.
    "start without its end": Case(
        xliff20(
            '<unit id="key1"><segment><source>This is <sc id="b1-1"/>bold<ec id="b1-2"/> text</source>'
            '<target>Dies ist <sc id="b1-1"/>fett<ec id="b1-2"/> Text</target></segment></unit>'
        ),
        ".xlf",
        {"key1": "Dies ist {VARNO_P1}fett{VARNO_P2} Text", "plain": "plat"},
        coded=('<sc id="b1-1"/>', '<ec id="b1-2"/>'),
    ),
}

# Edits of every translation: its words upper-cased between the tokens, or
# made plain text that holds none of its codes.
EDITS = {
    "upper-cased": lambda text: "".join(part if TOKEN.fullmatch(part) else part.upper() for part in TOKEN.split(text)),
    "plain": lambda text: "NEW " + TOKEN.sub("", text),
}


@functools.cache
def _schema(kind: str):
    if kind == "tmx":
        return etree.DTD(str(SCHEMAS / "tmx-1.4" / "tmx14.dtd"))
    where = ("xliff-1.2", "xliff12t.xsd") if kind == NS12 else ("xliff-2.0", "xliff_core_2.0.xsd")
    return etree.XMLSchema(etree.parse(str(SCHEMAS.joinpath(*where))))


def _valid(path: Path) -> bool:
    """Whether the file holds to its format's published schema; False where
    lxml cannot read it or no schema is at hand for its version."""
    try:
        tree = etree.parse(str(path))
    except etree.XMLSyntaxError:
        return False
    root = tree.getroot()
    kind = "tmx" if root.tag == "tmx" else etree.QName(root).namespace
    if kind not in ("tmx", NS12, NS20):
        return False
    return bool(_schema(kind).validate(tree))


def _masked(text: str, tmx: bool) -> str:
    """The text with the content of every translation left out."""
    if tmx:
        return re.sub(r'(<tuv xml:lang="fr[^"]*"><seg>).*?(</seg>)', r"\1\2", text, flags=re.S)
    return re.sub(r"(<target\b[^>]*>).*?(</target>)", r"\1\2", text, flags=re.S)


def _translations(text: str, tmx: bool) -> str:
    """The translations of the text with the markup around each."""
    if tmx:
        return "".join(re.findall(r'<tuv xml:lang="fr[^"]*">.*?</tuv>', text, flags=re.S))
    return "".join(re.findall(r"<trans-unit\b[^>]*>|<target\b.*?</target>|<matecat:[^>]*>", text, flags=re.S))


async def _gathered(items) -> list:
    return [item async for item in items]


DOORS = {
    "parse.file": lambda path: dict(varno.parse.file(path).data),
    "stream.file": lambda path: dict(varno.stream.file(path).items),
    "parse.async_.file": lambda path: dict(asyncio.run(_gathered(varno.parse.async_.file(path)))),
    "stream.async_.file": lambda path: dict(asyncio.run(_gathered(varno.stream.async_.file(path)))),
}


def _written(tmp_path: Path, name: str) -> Path:
    case = CASES[name]
    path = tmp_path / ("input" + case.suffix)
    path.write_text(case.text, encoding="utf-8")
    return path


@pytest.mark.parametrize("door", list(DOORS))
@pytest.mark.parametrize("name", list(CASES))
def test_every_door_reads_the_file_alike(tmp_path, caplog, name, door):
    case = CASES[name]
    path = str(_written(tmp_path, name))
    caplog.set_level(logging.WARNING)
    units = DOORS[door](path)
    whole = varno.parse.file(path).data
    assert list(units) == list(whole)
    for unit_id, unit in units.items():
        assert unit == whole[unit_id], unit_id
    assert {unit_id: unit.target for unit_id, unit in units.items()} == case.targets
    # Another tool's ids are no plural forms.
    assert all(unit.plural is None for unit in units.values())
    assert not any("po_msgid" in unit.extensions for unit in units.values())
    if case.warned is not None:
        assert any(case.warned in record.getMessage() for record in caplog.records)
        assert any(str(path) in record.getMessage() for record in caplog.records)


@pytest.fixture(params=[True, False], ids=["native splice", "python splice"])
def road(request, monkeypatch):
    monkeypatch.setattr(native_splice, "ENABLED", request.param)
    return request.param


def _regen(document, path: Path, output: Path, door: str = "method") -> bytes:
    tmx = path.suffix == ".tmx"
    if door == "method":
        getattr(document.regen, "tmx" if tmx else "xliff")(str(path), str(output))
    elif door == "function":
        (regen_tmx if tmx else regen_xliff)(document, str(path), str(output))
    else:
        asyncio.run((regen_tmx_async if tmx else regen_xliff_async)(document, str(path), str(output)))
    return output.read_bytes()


@pytest.mark.parametrize("door", ["method", "function", "async"])
@pytest.mark.parametrize("reader", ["parse.file", "stream.file"])
@pytest.mark.parametrize("name", list(CASES))
def test_an_unchanged_regeneration_is_the_file(tmp_path, road, name, reader, door):
    path = _written(tmp_path, name)
    translations = _translations(path.read_text(encoding="utf-8"), path.suffix == ".tmx")
    assert all(markup in translations for markup in CASES[name].kept + CASES[name].coded)
    document = varno.parse.file(str(path)) if reader == "parse.file" else varno.stream.file(str(path))
    assert _regen(document, path, tmp_path / ("same" + path.suffix), door) == path.read_bytes()


@pytest.mark.parametrize("edit", list(EDITS))
@pytest.mark.parametrize("name", list(CASES))
def test_an_edit_changes_only_the_translations(tmp_path, caplog, road, name, edit):
    case = CASES[name]
    path = _written(tmp_path, name)
    document = varno.parse.file(str(path))
    expected = {}
    for unit_id, unit in document.data.items():
        unit.target = expected[unit_id] = EDITS[edit](unit.target)
    written = _regen(document, path, tmp_path / ("edited" + path.suffix)).decode("utf-8")
    original = path.read_text(encoding="utf-8")
    # A byte diff shows only the translations.
    assert _masked(written, path.suffix == ".tmx") == _masked(original, path.suffix == ".tmx")
    translations = _translations(written, path.suffix == ".tmx")
    for markup in case.kept + (case.coded if edit == "upper-cased" else ()):
        assert markup in translations, markup
    back = varno.parse.file(str(tmp_path / ("edited" + path.suffix))).data
    read = {unit_id: TOKEN.sub("", unit.target or "") for unit_id, unit in back.items()}
    assert read == {unit_id: TOKEN.sub("", text) for unit_id, text in expected.items()}
    if edit == "upper-cased":
        assert {unit_id: unit.target for unit_id, unit in back.items()} == expected
    # Valid where the input was: by the schema, and by the rules of codes
    # a schema states as keys (a start before its end, annotations ended).
    if _valid(path):
        assert _valid(tmp_path / ("edited" + path.suffix))
    if _valid(path) and problems(path) == []:
        assert problems(tmp_path / ("edited" + path.suffix)) == []


def test_the_fixtures_hold_to_their_schemas_where_meant_to(tmp_path):
    # The judge is no judge where every input fails it.
    valid = set()
    for name in CASES:
        folder = tmp_path / re.sub(r"\W+", "-", name)
        folder.mkdir()
        if _valid(_written(folder, name)):
            valid.add(name)
    assert valid == {
        "two variants of a language",
        "empty bpt and ept",
        "ids ending in brackets",
        "annotation across segments",
        "start without its end",
    }


def test_an_edit_that_leaves_out_an_annotation_end_keeps_the_pair(tmp_path, caplog, road):
    # The later segment's translation keeps its other code and drops the end
    # of the annotation the earlier segment opens: the end follows its text.
    path = _written(tmp_path, "annotation across segments")
    document = varno.parse.file(str(path))
    document.data["u1:s2"].target = "C D{VARNO_P2}"
    output = tmp_path / "edited.xlf"
    written = _regen(document, path, output).decode("utf-8")
    assert '<target>C D<ph id="p1"/><em startRef="m1"/></target>' in written
    assert _valid(output) and problems(output) == []
