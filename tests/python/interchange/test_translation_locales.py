"""Where a translation goes when a file names several target languages, or
an empty one, on every reading door and every XLIFF/TMX writer.

A document that names one target locale holds each translation in the
unit's own `target` on every door (whole, streamed, asynchronous); an empty
language names none; a unit's own target that no variant can take without
losing an edit is refused naming the unit, by the exports and the
regenerations alike; no writer writes an empty language. A coded unit
(paired, isolated and nested codes) stands beside a plain one in each file.
"""

import asyncio
from pathlib import Path

import pytest
from lxml import etree

import varno

from ..exporters.test_edited_translations import judge_tmx, judge_xliff

_HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1"'
    ' segtype="sentence" o-tmf="t" adminlang="en" srclang="en" datatype="plaintext"/><body>\n'
)
_CODED_EN = 'Save <bpt i="1">&lt;b&gt;</bpt>now <bpt i="2">&lt;i&gt;</bpt>all<ept i="2">&lt;/i&gt;</ept><ept i="1">&lt;/b&gt;</ept><ph x="3">%s</ph>'
_CODED_DE = 'Jetzt <bpt i="1">&lt;b&gt;</bpt>alles <bpt i="2">&lt;i&gt;</bpt>speichern<ept i="2">&lt;/i&gt;</ept><ept i="1">&lt;/b&gt;</ept><ph x="3">%s</ph>'
_CODED_FR = 'Tout <bpt i="1">&lt;b&gt;</bpt>enregistrer <bpt i="2">&lt;i&gt;</bpt>maintenant<ept i="2">&lt;/i&gt;</ept><ept i="1">&lt;/b&gt;</ept><ph x="3">%s</ph>'


def _tu(tuid: str, *variants: tuple[str, str]) -> str:
    tuvs = "".join(f'<tuv xml:lang="{lang}"><seg>{seg}</seg></tuv>' for lang, seg in variants)
    return f'<tu tuid="{tuid}">{tuvs}</tu>\n'


def _tmx(*units: str) -> str:
    return _HEAD + "".join(units) + "</body></tmx>\n"


def _xliff_file(original: str, target: str, units: str) -> str:
    return (
        f'<file original="{original}" datatype="plaintext" source-language="en" target-language="{target}">'
        f"<body>{units}</body></file>"
    )


def _xliff(*files: str) -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'
        + "".join(files) + "</xliff>\n"
    )


_PLAIN_12 = '<trans-unit id="1"><source>Hello</source><target>Hallo</target></trans-unit>'
_CODED_12 = (
    '<trans-unit id="2"><source>Save <g id="1">now <g id="2">all</g></g> <x id="3"/></source>'
    '<target>Jetzt <g id="1">alles <g id="2">speichern</g></g> <x id="3"/></target></trans-unit>'
)

# Several target languages: a unit's own target belongs to none of them.
SEVERAL = {
    "tmx en/de/fr": _tmx(
        _tu("1", ("en", "Hello"), ("de", "Hallo"), ("fr", "Bonjour")),
        _tu("2", ("en", _CODED_EN), ("de", _CODED_DE), ("fr", _CODED_FR)),
    ),
    "xliff de + fr files": _xliff(
        _xliff_file("a.txt", "de", _PLAIN_12),
        _xliff_file("b.txt", "fr", _CODED_12.replace("Jetzt", "Tout")),
    ),
}

# One target language, and an empty one.
ONE = {
    "tmx en/de": _tmx(_tu("1", ("en", "Hello"), ("de", "Hallo")), _tu("2", ("en", _CODED_EN), ("de", _CODED_DE))),
    "xliff de": _xliff(_xliff_file("a.txt", "de", _PLAIN_12 + _CODED_12)),
    "xliff of an empty language": _xliff(_xliff_file("a.txt", "", _PLAIN_12 + _CODED_12)),
    "tmx of an empty language": _tmx(_tu("1", ("en", "Hello"), ("", "Hallo")), _tu("2", ("en", _CODED_EN), ("", _CODED_DE))),
}


def _suffix(name: str) -> str:
    return ".tmx" if name.startswith("tmx") else ".xlf"


async def _gathered(items) -> list:
    return [item async for item in items]


def _doors(path: str, kind: str) -> dict:
    return {
        "stream.file": lambda: list(varno.stream.file(path).items),
        "stream.async_.file": lambda: asyncio.run(_gathered(varno.stream.async_.file(path))),
        "parse.async_.file": lambda: asyncio.run(_gathered(varno.parse.async_.file(path))),
        f"parse.async_.{kind}": lambda: asyncio.run(_gathered(getattr(varno.parse.async_, kind)(path))),
        f"stream.async_.{kind}": lambda: asyncio.run(_gathered(getattr(varno.stream.async_, kind)(path))),
    }


def _slots(items) -> list:
    return [(unit_id, unit.target, {locale: entry.text for locale, entry in unit.targets.items()}) for unit_id, unit in items]


@pytest.mark.parametrize("name", ONE)
def test_every_door_puts_the_translation_where_the_whole_document_does(write_file, name) -> None:
    path = write_file("in" + _suffix(name), ONE[name])
    expected = _slots(varno.parse.file(path).data.items())
    # One target language, or none: the translation is the unit's own.
    assert [targets for _id, _target, targets in expected] == [{}, {}]
    assert all(target is not None for _id, target, _targets in expected)
    kind = "tmx" if name.startswith("tmx") else "xliff"
    for door, read in _doors(path, kind).items():
        assert _slots(read()) == expected, door


@pytest.mark.parametrize("name", SEVERAL)
def test_a_file_of_several_languages_is_read_alike_on_every_door(write_file, name) -> None:
    path = write_file("in" + _suffix(name), SEVERAL[name])
    whole = varno.parse.file(path)
    expected = _slots(whole.data.items())
    assert [target for _id, target, _targets in expected] == [None, None]
    stream = varno.stream.file(path)
    # A later XLIFF `file` of another language is known from the start.
    assert (stream.target_locale, stream.target_locales) == (whole.target_locale, whole.target_locales)
    for door, read in _doors(path, "tmx" if name.startswith("tmx") else "xliff").items():
        assert _slots(read()) == expected, door


def _writers(document, path: str, output: Path, kind: str, target_locale: str | None) -> dict:
    regen = getattr(varno.parse.write.regen, kind)
    keywords = {} if target_locale is None else {"target_locale": target_locale}
    writers = {
        "regen." + kind: lambda: regen(document, path, str(output / ("regen" + _suffix(kind))), **keywords),
    }
    if target_locale is None:
        writers["export.tmx"] = lambda: varno.export.tmx(document, str(output / "export.tmx"))
        writers["export.xliff"] = lambda: varno.export.xliff(document, str(output / "export.xlf"))
    return writers


def _edited(items, unit_id: str, text: str):
    for key, unit in items:
        if key == unit_id:
            unit.target = text
        yield key, unit


_EDITS = {"plain": ("1", "Servus"), "coded": ("2", "Servus {VARNO_P1}alle{VARNO_P2}")}


# (file, road, target locale, edit). An XLIFF unit of the French file
# regenerated for "de" takes the own target as the caller named it.
_REFUSED = [
    pytest.param(name, road, locale, edit, id=f"{name}-{road}-{locale}-{edit}")
    for name in SEVERAL
    for road in ("parse", "stream")
    for locale in (None, "de")
    for edit in _EDITS
    if name.startswith("tmx") or locale is None or edit == "plain"
]


@pytest.mark.parametrize(("name", "road", "target_locale", "edit"), _REFUSED)
def test_an_own_target_of_no_language_is_refused_naming_the_unit(
    write_file, tmp_path, name, road, target_locale, edit
) -> None:
    path = write_file("in" + _suffix(name), SEVERAL[name])
    before = Path(path).read_bytes()
    kind = "tmx" if name.startswith("tmx") else "xliff"
    unit_id, text = _EDITS[edit]
    for writer in _writers(None, path, tmp_path, kind, target_locale):
        if road == "parse":
            document = varno.parse.file(path)
            document.data[unit_id].target = text
        else:
            document = varno.stream.file(path)
            document.items = _edited(document.items, unit_id, text)
        call = _writers(document, path, tmp_path, kind, target_locale)[writer]
        with pytest.raises(ValueError, match=f"target of unit '{unit_id}'"):
            call()
    assert Path(path).read_bytes() == before
    assert not (tmp_path / ("regen" + _suffix(kind))).exists()


@pytest.mark.parametrize("name", ["xliff of an empty language", "tmx of an empty language"])
@pytest.mark.parametrize("road", ["parse", "stream"])
def test_no_writer_writes_an_empty_language(write_file, tmp_path, road, name) -> None:
    path = write_file("in" + _suffix(name), ONE[name])
    read = varno.parse.file if road == "parse" else varno.stream.file
    varno.export.xliff(read(path), str(tmp_path / "out.xlf"))
    judge_xliff(tmp_path / "out.xlf")
    tree = etree.parse(str(tmp_path / "out.xlf"))
    assert "" not in {node.get("target-language") for node in tree.iter("{*}file")}
    assert [node.text for node in tree.iter("{*}target")][:1] == ["Hallo"]
    # TMX needs a language for a translation: refused naming the unit.
    with pytest.raises(ValueError, match="TMX target of unit '1' has no language"):
        varno.export.tmx(read(path), str(tmp_path / "out.tmx"))


_XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def test_a_translation_filed_under_an_empty_language_is_the_units_own(write_file, tmp_path) -> None:
    path = write_file("in.tmx", ONE["tmx en/de"])
    document = varno.parse.file(path)
    for unit in document.data.values():
        unit.targets = {"": varno.types.TargetData(text=unit.target)}
        unit.target = None
    varno.export.tmx(document, str(tmp_path / "named.tmx"))
    judge_tmx(tmp_path / "named.tmx")
    tree = etree.parse(str(tmp_path / "named.tmx"))
    assert [node.get(_XML_LANG) for node in tree.iter("tuv")] == ["en", "de", "en", "de"]
    document.target_locale = None
    document.target_locales = ()
    with pytest.raises(ValueError, match="TMX target of unit '1' has no language"):
        varno.export.tmx(document, str(tmp_path / "unnamed.tmx"))


# Every attribute TMX gives a `tu` besides its id, and an empty one.
_TU_ATTRIBUTES = {
    "creationdate": "20190101T101010Z", "changedate": "20200202T202020Z", "creationid": "ana",
    "changeid": "ben", "usagecount": "7", "lastusagedate": "20210303T030303Z",
}

# The rest: the tool, the data, the encoding, the segmentation and the source language.
_TOOL_ATTRIBUTES = {
    "creationtool": "Aligner", "creationtoolversion": "2.1", "datatype": "html", "o-encoding": "iso-8859-1",
    "o-tmf": "xyz", "segtype": "sentence", "srclang": "en",
}


def _attributed(tuid: str, attributes: dict[str, str], *variants: tuple[str, str]) -> str:
    written = "".join(f' {name}="{value}"' for name, value in attributes.items())
    return _tu(tuid, *variants).replace(f'<tu tuid="{tuid}">', f'<tu tuid="{tuid}"{written}>', 1)


_ATTRIBUTED = _tmx(
    _attributed("1", _TU_ATTRIBUTES, ("en", "Hello"), ("de", "Hallo")),
    _attributed("2", {"lastusagedate": "20220404T040404Z", "usagecount": "2", **_TOOL_ATTRIBUTES}, ("en", _CODED_EN), ("de", _CODED_DE)),
    _tu("3", ("en", "Bare"), ("de", "Nackt")),
)


# The attributes TMX 1.4 declares for a `tu`.
_TMX_TU_ATTRIBUTES = {
    "tuid", "o-encoding", "datatype", "usagecount", "lastusagedate", "creationtool", "creationtoolversion",
    "creationdate", "creationid", "changedate", "segtype", "changeid", "o-tmf", "srclang",
}


def _tu_facts(path: Path) -> dict[str, dict[str, str]]:
    return {tu.get("tuid"): {k: v for k, v in tu.attrib.items() if k != "tuid"} for tu in etree.parse(str(path)).iter("tu")}


@pytest.mark.parametrize("through", ["tmx", "xliff", "xliff, edited"])
@pytest.mark.parametrize("road", ["parse", "stream"])
def test_the_attributes_of_a_tu_come_back(write_file, tmp_path, road, through) -> None:
    path = write_file("in.tmx", _ATTRIBUTED)
    read = varno.parse.file if road == "parse" else varno.stream.file
    document = read(path)
    if through != "tmx":
        varno.export.xliff(document, str(tmp_path / "mid.xlf"))
        # Kept as contexts of the unit's TMX group: XLIFF has no place of its own.
        types = [node.get("context-type") for node in etree.parse(str(tmp_path / "mid.xlf")).iter("{*}context")]
        assert "x-varno-tu:lastusagedate" in types
        document = read(str(tmp_path / "mid.xlf"))
        if through.endswith("edited"):
            document = varno.parse.file(str(tmp_path / "mid.xlf"))
            document.data["2"].target = document.data["2"].target.upper()
    varno.export.tmx(document, str(tmp_path / "out.tmx"))
    judge_tmx(tmp_path / "out.tmx")
    if through != "tmx":
        judge_xliff(tmp_path / "mid.xlf")
    facts = _tu_facts(tmp_path / "out.tmx")
    assert facts == _tu_facts(Path(path))
    assert {name for attributes in facts.values() for name in attributes} <= _TMX_TU_ATTRIBUTES


# A draft (a fuzzy PO entry) is a translation that needs review: XLIFF says
# so with "needs-review-translation", which reads back as a draft, while
# "needs-translation" would read back as new and lose the review it waits for.
_DRAFTS = _xliff(_xliff_file("a.txt", "de", (
    _PLAIN_12.replace("<target>", '<target state="needs-review-translation">')
    + _CODED_12.replace("<target>", '<target state="needs-review-translation">')
)))
_FUZZY_PO = (
    'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'
    '#, fuzzy\nmsgid "Hello"\nmsgstr "Hallo"\n\n'
    '#, fuzzy, c-format\nmsgid "Save <b>%s</b> now"\nmsgstr "<b>%s</b> jetzt speichern"\n'
)


@pytest.mark.parametrize("writer", ["export.xliff", "export.tmx"])
@pytest.mark.parametrize("road", ["parse", "stream"])
@pytest.mark.parametrize("name", ["xliff", "po"])
def test_a_draft_stays_a_draft(write_file, tmp_path, name, road, writer) -> None:
    path = write_file("in.xlf" if name == "xliff" else "in.po", _DRAFTS if name == "xliff" else _FUZZY_PO)
    read = varno.parse.file if road == "parse" else varno.stream.file
    suffix = writer.rsplit(".", 1)[1]
    getattr(varno.export, suffix)(read(path), str(tmp_path / ("out." + suffix)))
    if suffix == "xliff":
        states = [node.get("state") for node in etree.parse(str(tmp_path / "out.xliff")).iter("{*}target")]
        assert states == ["needs-review-translation"] * 2
    back = varno.parse.file(str(tmp_path / ("out." + suffix)))
    assert [unit.status for unit in back.data.values()] == [varno.types.TranslationStatus.DRAFT] * 2
