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


def test_a_later_file_of_another_language_loses_no_translation_when_streamed(write_file) -> None:
    path = write_file("in.xlf", SEVERAL["xliff de + fr files"])
    for door, read in _doors(path, "xliff").items():
        texts = {unit_id: (target, targets) for unit_id, target, targets in _slots(read())}
        assert "Tout" in texts["2"][1]["fr"], door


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


# (file, road, target locale, edit). A streamed XLIFF file names the target
# language of its first `file` from the start, so there the plain unit's own
# target is that language's and is written; an XLIFF unit of the French
# file regenerated for "de" takes the own target as the caller named it.
_REFUSED = [
    pytest.param(name, road, locale, edit, id=f"{name}-{road}-{locale}-{edit}")
    for name in SEVERAL
    for road in ("parse", "stream")
    for locale in (None, "de")
    for edit in _EDITS
    if name.startswith("tmx") or (road == "parse" and (locale is None or edit == "plain"))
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


@pytest.mark.parametrize("road", ["parse", "stream"])
def test_no_writer_writes_an_empty_language(write_file, tmp_path, road) -> None:
    path = write_file("in.xlf", ONE["xliff of an empty language"])
    read = varno.parse.file if road == "parse" else varno.stream.file
    varno.export.xliff(read(path), str(tmp_path / "out.xlf"))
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
    tree = etree.parse(str(tmp_path / "named.tmx"))
    assert [node.get(_XML_LANG) for node in tree.iter("tuv")] == ["en", "de", "en", "de"]
    document.target_locale = None
    document.target_locales = ()
    with pytest.raises(ValueError, match="TMX target of unit '1' has no language"):
        varno.export.tmx(document, str(tmp_path / "unnamed.tmx"))
