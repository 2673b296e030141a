"""A regeneration leaves a target that the file already holds as the unit
would write it (coded, or plain with placeholders) without preparing the
unit in Python; an edited unit, or a file that holds other codes than the
unit, takes the Python step and gets the same bytes as with the check off."""

from __future__ import annotations

import logging
import re
from pathlib import Path

import pytest

import varno
import varno._interchange_native as native
from varno.data.structure import CodePart, Tags
from varno.export_projection import prepare_export_data
from varno.exporters.regen import native_splice, unchanged_codes

NS12 = "urn:oasis:names:tc:xliff:document:1.2"


def _xliff(targets: dict[str, str]) -> str:
    units = "".join(
        f'<trans-unit id="{unit_id}"><source>S {unit_id}</source>\n  <target>{target}</target></trans-unit>\n'
        for unit_id, target in targets.items()
    )
    return (
        f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{NS12}"><file original="a" '
        f'source-language="en" target-language="de" datatype="plaintext"><body>\n{units}</body></file></xliff>\n'
    )


def _tmx(targets: dict[str, str]) -> str:
    units = "".join(
        f'<tu tuid="{unit_id}"><tuv xml:lang="en"><seg>S {unit_id}</seg></tuv>\n  '
        f'<tuv xml:lang="de"><seg>{target}</seg></tuv></tu>\n'
        for unit_id, target in targets.items()
    )
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
        f'segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/><body>\n{units}</body></tmx>\n'
    )


# Every code element of each format, paired, isolated and nested, beside a plain unit.
XLIFF_TARGETS = {
    "g": 'Ein <g id="1" ctype="bold">fettes <g id="2">und</g></g> Wort',
    "x": 'Zeile<x id="1" ctype="lb"/>zwei',
    "pair": '<bpt id="1">&lt;b&gt;</bpt>Größe<ept id="1">&lt;/b&gt;</ept> &amp; mehr',
    "ph": 'Bild <ph id="1" ctype="image">&lt;img/&gt;</ph> {0}',
    "bx": '<bx id="1" rid="7"/>Lauf<ex id="2" rid="7"/>',
    "it": 'Schräg <it id="1" pos="open">&lt;i&gt;</it>weiter',
    "mrk": 'Ein <mrk mtype="protected">Name</mrk> hier',
    "plain": "Nur Text %s",
}
TMX_TARGETS = {
    "pair": '<bpt i="1">&lt;b&gt;</bpt>Größe<ept i="1">&lt;/b&gt;</ept> &amp; mehr',
    "ph": 'Bild <ph x="1" type="image">&lt;img/&gt;</ph> {0}',
    "hi": 'Ein <hi type="term">hoch <hi>geschachtelt</hi></hi> Wort',
    "it": 'Schräg <it pos="begin">&lt;i&gt;</it>weiter',
    "ut": 'Alt <ut>&lt;u/&gt;</ut> Code',
    "plain": "Nur Text %s",
}
FORMATS = {
    "xliff": (".xlf", _xliff, XLIFF_TARGETS, "xliff"),
    "tmx": (".tmx", _tmx, TMX_TARGETS, "tmx"),
}


class _Prepared:
    """The units (by source text) whose tags are prepared on the Python step."""

    def __init__(self) -> None:
        self.units: list[str] = []
        self._call = native.regen_texts

    def __call__(self, *arguments: object) -> object:
        self.units.append(arguments[0].source.removeprefix("S "))
        return self._call(*arguments)


def _regen(document, fmt: str, original: Path, output: Path, caplog) -> tuple[object, list[str]]:
    caplog.clear()
    try:
        getattr(document.regen, FORMATS[fmt][3])(str(original), str(output))
        result: object = output.read_bytes()
    except Exception as error:  # every road must fail alike
        result = f"{type(error).__name__}: {error}"
    warnings = [record.getMessage() for record in caplog.records if record.levelno >= logging.WARNING]
    return result, warnings


def _with_and_without_the_check(monkeypatch, caplog, make_document, fmt: str, original: Path, tmp_path: Path):
    """The output with the check, which must equal the check's off and the
    Python splicer's, and how many units reached the Python step with it."""
    prepared = _Prepared()
    monkeypatch.setattr(native, "regen_texts", prepared)
    checked = _regen(make_document(), fmt, original, tmp_path / ("checked" + original.suffix), caplog)
    monkeypatch.setattr(native, "regen_texts", prepared._call)
    monkeypatch.setattr(unchanged_codes, "ENABLED", False)
    assert _regen(make_document(), fmt, original, tmp_path / ("unchecked" + original.suffix), caplog) == checked
    monkeypatch.setattr(native_splice, "ENABLED", False)
    assert _regen(make_document(), fmt, original, tmp_path / ("python" + original.suffix), caplog) == checked
    return checked, prepared.units


def _file(tmp_path: Path, fmt: str, targets: dict[str, str], name: str = "original") -> Path:
    suffix, make, _targets, _kind = FORMATS[fmt]
    path = tmp_path / (name + suffix)
    path.write_text(make(targets), encoding="utf-8")
    return path


def _edit(document, unit_ids: list[str], how: str) -> None:
    for unit_id in unit_ids:
        unit = document.data[unit_id]
        text = unit.target
        if how == "change":
            unit.target = text + " (neu) & <mehr>"
        elif how == "empty":
            unit.target = ""
        elif how == "shorten":
            unit.target = text[: len(text) // 2]
        elif how == "upper":
            unit.target = text.upper()
        elif how == "codes dropped":
            # The same text, without the translation's codes.
            tags = unit.tags
            if tags is not None:
                unit.tags = Tags(source_tag_map=tags.source_tag_map, source_parts=tags.source_parts)
        elif how == "codes reversed":
            tags = unit.tags
            if tags is not None:
                tags.target_parts.reverse()
        elif how == "tags read":
            # Built from the reader's record and left as they are.
            assert unit.tags is not None or unit.target is not None


@pytest.mark.parametrize("fmt", list(FORMATS))
def test_an_unedited_document_writes_its_file_as_it_stands_without_the_python_step(tmp_path, monkeypatch, caplog, fmt):
    original = _file(tmp_path, fmt, FORMATS[fmt][2])
    (output, warnings), prepared = _with_and_without_the_check(
        monkeypatch, caplog, lambda: varno.parse.file(str(original)), fmt, original, tmp_path
    )
    assert output == original.read_bytes()
    assert warnings == []
    # The XLIFF annotation too is rebuilt natively as the Python step writes it.
    assert prepared == []


@pytest.mark.parametrize("unit_id", ["pair", "plain"])
@pytest.mark.parametrize("how", ["change", "empty", "upper"])
@pytest.mark.parametrize("fmt", list(FORMATS))
def test_one_edited_unit_alone_takes_the_python_step(tmp_path, monkeypatch, caplog, fmt, how, unit_id):
    targets = FORMATS[fmt][2]
    original = _file(tmp_path, fmt, targets)

    def edited():
        document = varno.parse.file(str(original))
        _edit(document, [unit_id], how)
        return document

    (output, _warnings), prepared = _with_and_without_the_check(monkeypatch, caplog, edited, fmt, original, tmp_path)
    assert isinstance(output, bytes)
    assert prepared == [unit_id]
    # Only the edited translation differs from the file.
    changed = [
        (before, after)
        for before, after in zip(original.read_text(encoding="utf-8").splitlines(), output.decode().splitlines())
        if before != after
    ]
    assert len(changed) == 1 and targets[unit_id] in changed[0][0]


@pytest.mark.parametrize("how", ["change", "empty", "shorten", "upper", "codes dropped", "codes reversed", "tags read"])
@pytest.mark.parametrize("fmt", list(FORMATS))
def test_every_edited_unit_gets_the_bytes_of_the_python_step(tmp_path, monkeypatch, caplog, fmt, how):
    original = _file(tmp_path, fmt, FORMATS[fmt][2])

    def edited():
        document = varno.parse.file(str(original))
        _edit(document, list(document.data), how)
        return document

    _with_and_without_the_check(monkeypatch, caplog, edited, fmt, original, tmp_path)


def _two_languages(targets: dict[str, str]) -> str:
    units = "".join(
        f'<tu tuid="{unit_id}"><tuv xml:lang="en"><seg>S {unit_id}</seg></tuv>\n  '
        f'<tuv xml:lang="de"><seg>{target}</seg></tuv>\n  <tuv xml:lang="fr"><seg>fr {target}</seg></tuv></tu>\n'
        for unit_id, target in targets.items()
    )
    return _tmx({}).replace("<body>\n", "<body>\n" + units)


@pytest.mark.parametrize("edited", [None, "pair", "plain"])
def test_translations_in_several_languages_are_checked_each_in_its_own(tmp_path, monkeypatch, caplog, edited):
    original = tmp_path / "original.tmx"
    original.write_text(_two_languages(TMX_TARGETS), encoding="utf-8")

    def document():
        read = varno.parse.file(str(original))
        if edited is not None:
            entry = read.data[edited].targets["fr"]
            entry.text = entry.text + " (neu)"
        return read

    (output, _warnings), prepared = _with_and_without_the_check(
        monkeypatch, caplog, document, "tmx", original, tmp_path
    )
    assert prepared == ([] if edited is None else [edited])
    assert (output == original.read_bytes()) is (edited is None)


# The file regenerated holds other codes than the file the document was
# read from: the unit's own codes are written, as the Python step writes them
# (codes only written otherwise, the same once read, are left as they stand).
OTHER_CODES = {
    "xliff": {
        "attribute changed": ("pair", '<bpt id="1" ctype="bold">&lt;b&gt;</bpt>Größe<ept id="1">&lt;/b&gt;</ept> &amp; mehr'),
        "code moved": ("x", 'Zeile zwei<x id="1" ctype="lb"/>'),
        "nesting undone": ("g", 'Ein <g id="1" ctype="bold">fettes </g><g id="2">und</g> Wort'),
        "codes dropped": ("ph", "Bild {0}"),
        "written otherwise": ("x", "Zeile<x id='1' ctype='lb'></x>zwei"),
        "plain text changed": ("plain", "Anderer Text %s"),
        "codes in a plain unit": ("plain", 'Nur <x id="1"/> Text %s'),
    },
    "tmx": {
        "attribute changed": ("pair", '<bpt i="1" type="bold">&lt;b&gt;</bpt>Größe<ept i="1">&lt;/b&gt;</ept> &amp; mehr'),
        "code moved": ("ut", 'Alt Code <ut>&lt;u/&gt;</ut>'),
        "nesting undone": ("hi", 'Ein <hi type="term">hoch </hi><hi>geschachtelt</hi> Wort'),
        "codes dropped": ("ph", "Bild {0}"),
        "written otherwise": ("ut", "Alt <ut >&lt;u/></ut> Code"),
        "plain text changed": ("plain", "Anderer Text %s"),
        "codes in a plain unit": ("plain", "Nur <ph/> Text %s"),
    },
}


@pytest.mark.parametrize(
    "fmt, case", [(fmt, case) for fmt, cases in OTHER_CODES.items() for case in cases]
)
def test_a_file_with_other_codes_than_the_document_takes_the_python_step(tmp_path, monkeypatch, caplog, fmt, case):
    targets = FORMATS[fmt][2]
    read_from = _file(tmp_path, fmt, targets, "read")
    unit_id, other = OTHER_CODES[fmt][case]
    original = _file(tmp_path, fmt, {**targets, unit_id: other})
    (output, _warnings), _prepared = _with_and_without_the_check(
        monkeypatch, caplog, lambda: varno.parse.file(str(read_from)), fmt, original, tmp_path
    )
    assert (output == original.read_bytes()) is (case == "written otherwise")


# Target contents spelled otherwise than the writers spell them, each with
# what lxml writes for it once parsed (None: left to the Python step).
SPELLINGS = {
    "single quotes": ("<x id='1' ctype='lb'/>a", '<x id="1" ctype="lb"/>a'),
    "spacing in tags": ('<g  id = "1"\n ctype="bold" >b</g >', '<g id="1" ctype="bold">b</g>'),
    "empty element written open": ('<x id="1"></x>a<g id="2"><x id="3"></x></g>', '<x id="1"/>a<g id="2"><x id="3"/></g>'),
    "references": ("&#60;b&#x3E; &quot;&apos; &#228;", "&lt;b&gt; \"' ä"),
    "attribute escapes": ("<ph id=\"1\" equiv-text='a\"b&lt;c>d\te\nf&#10;'>x</ph>",
                          '<ph id="1" equiv-text="a&quot;b&lt;c&gt;d e f&#10;">x</ph>'),
    "line ends": ("a\r\nb\rc&#13;", "a\nb\nc&#13;"),
    "nested pair and isolated": ('<bpt id="1">&lt;b></bpt>Größe<ept id="1">&lt;/b></ept><it id="2" pos="open">i</it>',
                                 '<bpt id="1">&lt;b&gt;</bpt>Größe<ept id="1">&lt;/b&gt;</ept><it id="2" pos="open">i</it>'),
    "xml attribute": ('<mrk xml:lang="de" mtype="x">a</mrk>', '<mrk xml:lang="de" mtype="x">a</mrk>'),
    "plain": ("Nur Text %s > 1", "Nur Text %s &gt; 1"),
    "comment": ("a<!-- c -->b", None),
    "cdata": ("<![CDATA[<b>]]>", None),
    "processing instruction": ("a<?p x?>", None),
    "prefixed element": ('<o:x xmlns:o="urn:o"/>', None),
    "namespace declaration": ('<x xmlns="urn:o" id="1"/>', None),
    "other entity": ("&nbsp;", None),
    "not closed": ('<g id="1">a', None),
}


@pytest.mark.parametrize("case", list(SPELLINGS))
def test_the_spelling_of_held_content_is_lxmls(case):
    markup, expected = SPELLINGS[case]
    assert native.xml_content_spelling(markup) == expected
    if expected is not None:
        from lxml import etree

        from varno.exporters.regen.xml_record import inner_markup

        assert inner_markup(etree.fromstring(f'<target xmlns="{NS12}">{markup}</target>')) == expected


# Units as other tools spell them (quotes, attribute order and spacing,
# references, empty elements written open, line ends), paired, isolated and
# nested, beside a plain one: read and written back unedited, each is copied
# as it stands without the Python step.
ODD_SPELLINGS = {
    "xliff": {
        "quotes": "Zeile<x id='1' ctype='lb'/>zwei",
        "attribute order": 'Ein <g ctype="bold" id="1">fettes</g> Wort',
        "spacing": 'Ein <g  id = "1"\n  ctype="bold" >fettes <g id="2" >und</g ></g> Wort',
        "references": '<bpt id="1">&#60;b&#x3E;</bpt>Gr&#246;&#xDF;e<ept id="1">&lt;/b></ept> &amp; &quot;mehr&quot;',
        "empty written open": 'Zeile<x id="1" ctype="lb"></x>zwei<bx id="2" rid="7"></bx>',
        "line ends": 'Zeile\r\n<ph id="1" ctype="image">&lt;img/&gt;</ph>\r\nzwei',
        "plain": "Nur &#84;ext %s &gt; 1",
    },
    "tmx": {
        "quotes": "<bpt i='1'>&lt;b&gt;</bpt>Größe<ept i='1'>&lt;/b&gt;</ept>",
        "attribute order": 'Bild <ph type="image" x="1">&lt;img/&gt;</ph> {0}',
        "spacing": 'Ein <hi  type = "term" >hoch <hi >geschachtelt</hi ></hi> Wort',
        "references": "Schr&#228;g <it pos='begin'>&#60;i></it>weiter",
        "empty written open": 'Ein <ph x="1"></ph> Bild',
        "line ends": 'Alt\r\n<ut>&lt;u/&gt;</ut>\r\nCode',
        "plain": "Nur &#84;ext %s &gt; 1",
    },
}


@pytest.mark.parametrize("fmt", list(FORMATS))
def test_units_spelled_otherwise_are_copied_without_the_python_step(tmp_path, monkeypatch, caplog, fmt):
    original = _file(tmp_path, fmt, ODD_SPELLINGS[fmt])
    (output, warnings), prepared = _with_and_without_the_check(
        monkeypatch, caplog, lambda: varno.parse.file(str(original)), fmt, original, tmp_path
    )
    assert output == original.read_bytes()
    assert warnings == []
    assert prepared == []


# Edited units with codes (paired, isolated, nested, annotated), beside a
# plain one, as other tools spell them: the new content is rebuilt natively,
# with no record parsed or element built by lxml, into the Python step's bytes.
EDITED = {
    "xliff": {
        "nested": 'Ein <g id="1" ctype="bold">fettes <g id=\'2\'>und</g ></g> Wort',
        "pair": "<bpt id='1'>&#60;b></bpt>Größe<ept id=\"1\">&lt;/b&gt;</ept> &amp; mehr",
        "isolated": '<bx id="1" rid="7"></bx>Lauf <x id="2"/>',
        "annotation": 'Ein <mrk mtype="protected" >Name</mrk> hier',
        "plain": "Nur Text %s",
    },
    "tmx": {
        "nested": 'Ein <hi type="term">hoch <hi >geschachtelt</hi></hi> Wort',
        "pair": "<bpt i='1'>&#60;b></bpt>Größe<ept i=\"1\">&lt;/b&gt;</ept> &amp; mehr",
        "isolated": "Schräg <it pos='begin'>&lt;i&gt;</it>weiter <ph x=\"1\"></ph>",
        "plain": "Nur Text %s",
    },
}
# What the Python step would call to rebuild a coded target.
REBUILDERS = {"xliff": "spliced_record", "tmx": "build_seg"}


@pytest.mark.interpreted_only
@pytest.mark.parametrize("how", ["change", "upper"])
@pytest.mark.parametrize("fmt", list(FORMATS))
def test_edited_coded_units_are_rebuilt_natively_into_the_python_steps_bytes(tmp_path, monkeypatch, caplog, fmt, how):
    import importlib

    module = importlib.import_module(f"varno.{fmt}.regen")
    original = _file(tmp_path, fmt, EDITED[fmt])
    rebuilt: list[object] = []
    rebuild = getattr(module, REBUILDERS[fmt])

    def counted(*arguments):
        rebuilt.append(arguments)
        return rebuild(*arguments)

    monkeypatch.setattr(module, REBUILDERS[fmt], counted)

    def edited():
        document = varno.parse.file(str(original))
        _edit(document, list(document.data), how)
        return document

    (output, _warnings), _prepared = _with_and_without_the_check(monkeypatch, caplog, edited, fmt, original, tmp_path)
    assert isinstance(output, bytes) and output != original.read_bytes()
    monkeypatch.setattr(unchanged_codes, "ENABLED", True)
    monkeypatch.setattr(native_splice, "ENABLED", True)
    rebuilt.clear()
    assert _regen(edited(), fmt, original, tmp_path / ("again" + original.suffix), caplog)[0] == output
    assert rebuilt == []


TOKEN = re.compile(r"\{VARNO_P\d+\}")


def _tokens_swapped(text: str) -> str:
    tokens = TOKEN.findall(text)
    if len(tokens) < 2:
        return text
    first, second = tokens[0], tokens[1]
    return text.replace(first, "\0").replace(second, first).replace("\0", second)


def _codes(unit) -> tuple[list[object], dict[str, object]]:
    """The translation's parts and codes; none for parts that are text alone."""
    tags = unit.tags
    if tags is None or not any(isinstance(part, CodePart) for part in tags.target_parts):
        return [], {}
    return list(tags.target_parts), dict(tags.target_tag_map)


# Translations edited after reading, as a user edits them: the parts read no
# longer spell the text, which preparation then takes as it stands.
STALE_EDITS = {
    "appended": lambda text: text + " (neu)",
    "upper-cased": lambda text: "".join(part if TOKEN.fullmatch(part) else part.upper() for part in TOKEN.split(text)),
    "tokens dropped": lambda text: TOKEN.sub("", text),
    "tokens swapped": _tokens_swapped,
    "emptied": lambda text: "",
}


@pytest.mark.parametrize("resolve", [True, False], ids=["resolved", "literal"])
@pytest.mark.parametrize("edit", list(STALE_EDITS))
@pytest.mark.parametrize("fmt", list(FORMATS))
def test_an_edited_translation_is_prepared_natively_as_preparation_prepares_it(tmp_path, caplog, fmt, edit, resolve):
    # Each source holds the codes of its translation, as a tool writes them.
    suffix, make, targets, _kind = FORMATS[fmt]
    content = make(targets)
    for unit_id, target in targets.items():
        content = content.replace(f">S {unit_id}<", f">{target}<")
    original = tmp_path / ("original" + suffix)
    original.write_text(content, encoding="utf-8")
    document = varno.parse.file(str(original))
    natively = []
    for unit_id, unit in document.data.items():
        unit.target = STALE_EDITS[edit](unit.target)
        lean = native.regen_texts(unit, resolve, True)
        caplog.clear()
        prepared = prepare_export_data(unit, resolve_placeholders=resolve, unit_id=unit_id, keep_unpaired=True)
        if lean is None:
            continue
        natively.append(unit_id)
        # What the native step takes, preparation takes without a word.
        assert [record.getMessage() for record in caplog.records if record.levelno >= logging.WARNING] == []
        assert lean.target == prepared.target
        assert _codes(lean) == _codes(prepared), unit_id
    if edit == "appended":
        assert natively == list(document.data)
