"""XLIFF and TMX regeneration take the native splicer wherever it applies and
the Python splicer where it declines; both give the same bytes, warnings
and errors. The table holds every XLIFF and TMX file the regeneration,
export and import tests use, read and edited in several ways, beside cases
made for the splicer's own rules (CDATA, comments, entities, namespaces,
empty elements, faults and limits)."""

from __future__ import annotations

import codecs
import logging
import threading
from pathlib import Path

import pytest

import varno
import varno._interchange_native as native
from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from varno.exporters.regen import limits, native_splice, regen_tmx, regen_xliff, well_formedness
from varno.io import input_files
from varno.io.atomic import AsyncExportCancelled
from varno.native_bridge.read import records as native_readers

from ..exporters import test_edited_translations
from ..importers import interchange_road_fixtures
from ..interchange import code_heavy_fixtures
from ..interchange.code_heavy_fixtures import EDITS, edit
from . import test_edits_reach_the_file, test_faults, test_file_data_kept, test_roundtrip, test_xml_fidelity

NS12 = "urn:oasis:names:tc:xliff:document:1.2"
NS20 = "urn:oasis:names:tc:xliff:document:2.0"
_MODULES = (
    test_xml_fidelity, test_roundtrip, test_faults, test_file_data_kept, test_edits_reach_the_file,
    test_edited_translations, interchange_road_fixtures, code_heavy_fixtures,
)


def _documents_in(value: object, depth: int = 0) -> list[str]:
    """The XLIFF and TMX texts held by a test module's value."""
    if isinstance(value, str):
        text = value
        if "{encoding}" in text or "{srclang}" in text:
            try:
                text = text.format(encoding="UTF-8", srclang="en")
            except (KeyError, IndexError, ValueError):
                return []
        head = text.lstrip("\ufeff")
        if head.startswith(("<?xml", "<xliff", "<tmx")) and ("<xliff" in text or "<tmx" in text):
            return [text]
        return []
    if depth >= 3:
        return []
    if isinstance(value, dict):
        return [text for item in value.values() for text in _documents_in(item, depth + 1)]
    if isinstance(value, (list, tuple)):
        return [text for item in value for text in _documents_in(item, depth + 1)]
    return []


def _collected() -> dict[str, str]:
    found: dict[str, str] = {}
    for module in _MODULES:
        for name, value in vars(module).items():
            if name.startswith("__"):
                continue
            for number, text in enumerate(_documents_in(value)):
                if text not in found.values():
                    found[f"{module.__name__.rsplit('.', 1)[-1]}.{name}[{number}]"] = text
    return found


_MADE = {
    "cdata, comments and a processing instruction in targets": (
        f'<?xml version="1.0"?><xliff version="1.2" xmlns="{NS12}"><file original="a" source-language="en" '
        'target-language="de"><body>\n'
        '<trans-unit id="a"><source>A</source><target>x<![CDATA[<y>]]>z</target></trans-unit>\n'
        '<trans-unit id="b"><source>B</source><target>b<!-- kept -->c<?pi here?></target></trans-unit>\n'
        "<trans-unit id='c'><source>C</source><target state=\"new\"/></trans-unit>\n"
        '<trans-unit id="d"><source>D</source>\r\n  <!-- before the note -->\r\n  <note>n</note></trans-unit>\n'
        "<trans-unit id=\"e\"><source>E</source><target>&#x41;&amp;&lt;&#10;\r\n</target></trans-unit>\n"
        '<trans-unit id="f"/>\n'
        '<trans-unit id="g"><target>only a target</target></trans-unit>\n'
        "</body></file></xliff>\n"
    ),
    "an internal subset with entities": (
        '<?xml version="1.0"?>\n<!DOCTYPE xliff [\n  <!ENTITY brand "Widgets">\n  <!-- a ] in a comment -->\n'
        '  <?pi with ] and > inside?>\n]>\n'
        f'<xliff version="1.2" xmlns="{NS12}"><file original="a" source-language="en" target-language="de"><body>'
        '<trans-unit id="a"><source>&brand; rock</source><target>&brand; rocken</target></trans-unit>'
        '<trans-unit id="b"><source>B</source><target>b</target></trans-unit>'
        "</body></file></xliff>\n"
    ),
    "prefixed and unqualified units": (
        '<?xml version="1.0"?><x:xliff version="1.2" xmlns:x="urn:oasis:names:tc:xliff:document:1.2">'
        '<x:file original="a" source-language="en" target-language="de"><x:body>\n'
        "  <x:trans-unit id=\"a\">\n    <x:source>A</x:source>\n  </x:trans-unit>\n"
        '  <x:trans-unit id="b" xmlns:y="urn:y"><x:source>B</x:source><x:seg-source>B</x:seg-source></x:trans-unit>\n'
        "</x:body></x:file></x:xliff>\n"
    ),
    "no namespace at all": (
        '<?xml version="1.0"?><xliff version="1.2"><file original="a" source-language="en" target-language="de"><body>'
        '<trans-unit id="a">\t<source>A</source>\t<note>n</note></trans-unit>'
        '<trans-unit id="b"><source>B</source></trans-unit><trans-unit id="b"><source>B2</source></trans-unit>'
        "</body></file></xliff>"
    ),
    "xliff 2 without trgLang": (
        f'<?xml version="1.0"?><xliff xmlns="{NS20}" version="2.0" srcLang="en">\n<file id="f">'
        '<unit id="u1"><segment id="s1"><source>One</source></segment><segment><source>Two</source></segment>'
        '</unit><unit id="u2"><segment><source>Three</source><target>Drei</target></segment></unit></file>\n'
        "</xliff>\n"
    ),
    "xliff 2 with trgLang": (
        f'<?xml version="1.0"?><xliff xmlns="{NS20}" version="2.0" srcLang="en" trgLang="de"><file id="f">'
        '<unit id="u1"><segment><source>One</source><target>Eins</target></segment></unit></file></xliff>'
    ),
    "tmx with every kind of segment": (
        '<?xml version="1.0" encoding="utf8"?>\n<!DOCTYPE tmx SYSTEM "tmx14.dtd">\n<tmx version="1.4">'
        '<header srclang="*all*" datatype="plaintext" segtype="sentence" adminlang="en" creationtool="t" '
        'creationtoolversion="1" o-tmf="x"/><body>\n'
        '<tu tuid="a" creationdate="20240101T000000Z"><tuv xml:lang="en"><seg>A</seg></tuv>'
        '<tuv xml:lang="de"><seg>a <bpt i="1">&lt;b&gt;</bpt>b<ept i="1">&lt;/b&gt;</ept></seg></tuv></tu>\n'
        '<tu tuid="b"><tuv lang="en"><seg>B</seg></tuv><tuv xml:lang="" lang="de"><seg/></tuv>'
        '<tuv xml:lang="fr"><seg><![CDATA[x<y]]><!-- c --></seg></tuv><tuv xml:lang="it"></tuv></tu>\n'
        '<tu><tuv xml:lang="en"><seg>C</seg></tuv><tuv xml:lang="DE"><seg>c</seg></tuv><tuv><seg>none</seg></tuv></tu>\n'
        "</body></tmx>\n"
    ),
    "tmx segments with every kind of inline code": (
        '<?xml version="1.0"?><tmx version="1.4" xmlns:t="urn:t"><header srclang="en" datatype="plaintext" '
        'segtype="sentence" adminlang="en" creationtool="t" creationtoolversion="1" o-tmf="x"/><body>\n'
        + "".join(
            f'<tu tuid="m{index}"><tuv xml:lang="en"><seg>S {index}</seg></tuv><tuv xml:lang="de"><seg>{seg}</seg></tuv>'
            f'<tuv xml:lang="fr"><seg>{seg} %s</seg></tuv></tu>\n'
            for index, seg in enumerate([
                'a <hi x="1">b <hi>c</hi> d</hi> e',
                'a <bpt i="1">&lt;b <sub>sub text</sub>&gt;</bpt>b<ept i="1">&lt;/b&gt;</ept> c',
                '<it pos="begin">&lt;i&gt;</it>x<ut>&lt;u/&gt;</ut> <ph x="1">{0}</ph>y',
                'a<!-- c --><hi>b<![CDATA[<c>]]><?p?>d</hi><ph/>e&#x41;&amp;',
                '<t:hi>namespaced</t:hi> <hi><ph>{1}</ph> in a highlight</hi>\r\nline',
                '<sub>a sub at the top</sub><bpt i="2"><hi>inside a code</hi></bpt>tail',
            ])
        )
        + "</body></tmx>\n"
    ),
    "records outside files and nested": (
        f'<?xml version="1.0"?><xliff version="1.2" xmlns="{NS12}">'
        '<trans-unit id="out"><source>O</source></trans-unit>'
        '<file original="a" source-language="en" target-language="de"><body>'
        '<trans-unit id="n"><source>N</source><trans-unit id="inner"><source>I</source></trans-unit></trans-unit>'
        '<group><file original="b" target-language="fr"><trans-unit id="f"><source>F</source></trans-unit></file></group>'
        "</body></file></xliff>"
    ),
    "xliff 2 pairs and spans": (
        f'<?xml version="1.0"?><xliff xmlns="{NS20}" version="2.0" srcLang="en" trgLang="de"><file id="f">'
        '<unit id="pc"><segment><source>Click <pc id="1" dispStart="[b]" dispEnd="[/b]">here</pc> now<ph id="2"/>'
        '</source><target>Klick <pc id="1" dispStart="[b]" dispEnd="[/b]">hier</pc> jetzt<ph id="2"/></target>'
        '</segment></unit>'
        '<unit id="sc"><segment><source><sc id="1" type="fmt"/>a<ec startRef="1"/> b</source></segment></unit>'
        "</file></xliff>"
    ),
    "xliff 2 annotation": (
        f'<?xml version="1.0"?><xliff xmlns="{NS20}" version="2.0" srcLang="en" trgLang="de"><file id="f">'
        '<unit id="mrk"><segment><source><mrk id="m1" translate="no">Brand</mrk> rocks</source></segment></unit>'
        "</file></xliff>"
    ),
    "xliff 1.2 paired codes of every kind": (
        f'<?xml version="1.0"?><xliff version="1.2" xmlns="{NS12}"><file original="a" source-language="en" '
        'target-language="de"><body>'
        '<trans-unit id="g"><source>Click <g id="1" ctype="bold">here</g> now<x id="2"/></source>'
        '<target>Klick <g id="1" ctype="bold">hier</g> jetzt<x id="2"/></target></trans-unit>'
        '<trans-unit id="bpt"><source><bpt id="1">&lt;b&gt;</bpt>a<ept id="1">&lt;/b&gt;</ept> b</source></trans-unit>'
        '<trans-unit id="bx"><source><bx id="1" rid="r"/>a<ex id="2" rid="r"/> b</source></trans-unit>'
        "</body></file></xliff>"
    ),
    "xliff 1.2 annotation": (
        f'<?xml version="1.0"?><xliff version="1.2" xmlns="{NS12}"><file original="a" source-language="en" '
        'target-language="de"><body>'
        '<trans-unit id="mrk"><source><mrk mtype="protected">Brand</mrk> rocks</source></trans-unit>'
        "</body></file></xliff>"
    ),
    "tmx pairs": (
        '<?xml version="1.0"?><tmx version="1.4"><header srclang="en" datatype="plaintext" segtype="sentence" '
        'adminlang="en" creationtool="t" creationtoolversion="1" o-tmf="x"/><body>'
        '<tu tuid="1"><tuv xml:lang="en"><seg>Click <bpt i="1" x="7" type="bold">&lt;b&gt;</bpt>here'
        '<ept i="1">&lt;/b&gt;</ept> now<ph>{0}</ph></seg></tuv><tuv xml:lang="de"><seg>Klick <bpt i="1" x="7" '
        'type="bold">&lt;b&gt;</bpt>hier<ept i="1">&lt;/b&gt;</ept> jetzt<ph>{0}</ph></seg></tuv></tu>'
        '<tu tuid="2"><tuv xml:lang="en"><seg>a <hi>b</hi> <bpt i="2">&lt;i&gt;</bpt>c<ept i="2">&lt;/i&gt;</ept>'
        '</seg></tuv><tuv xml:lang="de"><seg>A <hi>B</hi> C</seg></tuv></tu>'
        "</body></tmx>"
    ),
    "white space that is not ascii": (
        f'<?xml version="1.0"?><xliff version="1.2" xmlns="{NS12}"><file original="a" source-language="en" '
        'target-language="de"><body><trans-unit id="a">\u3000<source>A</source></trans-unit>'
        '<trans-unit id="b">\u00a0\n<source>B</source></trans-unit></body></file></xliff>'
    ),
}

_FILES = {**_collected(), **_MADE}


def _suffix(text: str) -> str:
    return ".tmx" if "<tmx" in text else ".xlf"


_READS = {
    "parse.file": {},
    "raw": {"runtime_placeholders": False, "inline_placeholders": False},
    "tags": {"include_tags": True},
}
_EDITS = EDITS


class _Splicers:
    """Counts the native splicers that scanned a file (the look at the
    root's version feeds one the file's head and scans nothing)."""

    def __init__(self) -> None:
        self.made = 0
        self._type = native.XmlSplicer

    def __call__(self, *arguments: object) -> object:
        return _CountedSplicer(self._type(*arguments), self)


class _CountedSplicer:
    def __init__(self, splicer: object, splicers: _Splicers) -> None:
        self._splicer = splicer
        self._splicers = splicers
        self._scanned = False

    def scan(self, eof: bool) -> object:
        if not self._scanned:
            self._scanned = True
            self._splicers.made += 1
        return self._splicer.scan(eof)

    def __getattr__(self, name: str) -> object:
        return getattr(self._splicer, name)


def _outcome(function, document, original: Path, output: Path, caplog, **options) -> tuple[object, list[str]]:
    caplog.clear()
    try:
        function(document, original, output, **options)
        result: object = output.read_bytes()
    except Exception as error:  # both roads must fail alike
        result = f"{type(error).__name__}: {error}"
    warnings = [record.getMessage() for record in caplog.records if record.levelno >= logging.WARNING]
    return result, warnings


def _both_roads(monkeypatch, caplog, make_document, function, original: Path, tmp_path: Path, **options) -> bool:
    """Run both roads on fresh documents, and the native one on a document
    whose units with inline codes the element road read; True when the
    native one took the file."""
    splicers = _Splicers()
    monkeypatch.setattr(native, "XmlSplicer", splicers)
    native_road = _outcome(function, make_document(), original, tmp_path / ("native" + original.suffix), caplog, **options)
    # Read and spliced with each look at the file opening it again.
    monkeypatch.setattr(input_files, "HOLD_SMALL_INPUTS", False)
    opened_road = _outcome(function, make_document(), original, tmp_path / ("opened" + original.suffix), caplog, **options)
    monkeypatch.setattr(input_files, "HOLD_SMALL_INPUTS", True)
    assert native_road == opened_road
    # Every byte judged by lxml's parser, as before the native check.
    monkeypatch.setattr(well_formedness, "NATIVE_CHECK", False)
    judged_road = _outcome(function, make_document(), original, tmp_path / ("judged" + original.suffix), caplog, **options)
    monkeypatch.setattr(well_formedness, "NATIVE_CHECK", True)
    assert native_road == judged_road
    monkeypatch.setattr(native_splice, "ENABLED", False)
    python_road = _outcome(function, make_document(), original, tmp_path / ("python" + original.suffix), caplog, **options)
    monkeypatch.setattr(native_splice, "ENABLED", True)
    assert native_road == python_road
    monkeypatch.setattr(native_readers, "RICH_UNITS", False)
    element_road = _outcome(function, make_document(), original, tmp_path / ("element" + original.suffix), caplog, **options)
    monkeypatch.setattr(native_readers, "RICH_UNITS", True)
    assert native_road == element_road
    return splicers.made > 0


def _document(path: Path, read: dict, how: str, streaming: bool):
    try:
        document = varno.parse.file(str(path), **read)
    except Exception:
        return None
    edit(document, how)
    if streaming:
        return StreamingStructure(
            source_locale=document.source_locale, target_locale=document.target_locale,
            target_locales=document.target_locales, items=iter(list(document.data.items())),
        )
    return document


@pytest.mark.parametrize("how", _EDITS)
@pytest.mark.parametrize("read", list(_READS))
@pytest.mark.parametrize("name", list(_FILES))
def test_both_roads_write_the_same_bytes(tmp_path, monkeypatch, caplog, name, read, how):
    text = _FILES[name]
    original = tmp_path / ("original" + _suffix(text))
    original.write_bytes(text.encode("utf-8"))
    function = regen_tmx if original.suffix == ".tmx" else regen_xliff
    if _document(original, _READS[read], how, False) is None:
        pytest.skip("the file does not read")
    took = _both_roads(
        monkeypatch, caplog, lambda: _document(original, _READS[read], how, False), function, original, tmp_path
    )
    assert took or not text.lstrip("\ufeff").startswith("<")
    _both_roads(monkeypatch, caplog, lambda: _document(original, _READS[read], how, True), function, original, tmp_path)


@pytest.mark.parametrize(
    "options",
    [{"target_locale": "de"}, {"target_locale": "DE-de"}, {"target_locale": "fr"}, {"resolve_placeholders": False}],
)
@pytest.mark.parametrize("name", list(_FILES))
def test_both_roads_take_the_options_alike(tmp_path, monkeypatch, caplog, name, options):
    text = _FILES[name]
    original = tmp_path / ("original" + _suffix(text))
    original.write_bytes(text.encode("utf-8"))
    function = regen_tmx if original.suffix == ".tmx" else regen_xliff
    if _document(original, {}, "every other", False) is None:
        pytest.skip("the file does not read")
    _both_roads(
        monkeypatch, caplog, lambda: _document(original, {}, "every other", False), function, original, tmp_path,
        **options,
    )


def _plain_document(unit_ids: list[str], text: str = "T") -> BaseStructure:
    data = {unit_id: Data(source="s", targets={"de": TargetData(text=text + "-" + unit_id)}) for unit_id in unit_ids}
    return BaseStructure(source_locale="en", target_locale="de", data=data)


_XLIFF_UNITS = (
    f'<xliff version="1.2" xmlns="{NS12}"><file original="a" source-language="en" target-language="de"><body>'
    '<trans-unit id="a"><source>A</source></trans-unit><trans-unit id="b"><source>B</source><target>b</target>'
    "</trans-unit></body></file></xliff>"
)

# Files the native splicer reads as the Python one does, or refuses as it
# does: encodings, faults of structure, the ends of the input.
_FAULTS = {
    "latin-1": ('<?xml version="1.0" encoding="ISO-8859-1"?>' + _XLIFF_UNITS).encode("latin-1"),
    "utf-16": ('<?xml version="1.0" encoding="UTF-16"?>' + _XLIFF_UNITS).encode("utf-16"),
    "byte-order mark": codecs.BOM_UTF8 + ('<?xml version="1.0" encoding="UTF-8"?>' + _XLIFF_UNITS).encode(),
    "declared utf8": ('<?xml version="1.0" encoding="utf8"?>' + _XLIFF_UNITS).encode(),
    "unknown encoding": b'<?xml version="1.0" encoding="x-none"?>' + _XLIFF_UNITS.encode(),
    "not utf-8": ('<?xml version="1.0"?>' + _XLIFF_UNITS).encode().replace(b">A<", b">\xff<"),
    "cut inside a character": ('<?xml version="1.0"?>' + _XLIFF_UNITS + "\u00e9").encode()[:-1],
    "truncated": ('<?xml version="1.0"?>' + _XLIFF_UNITS).encode()[:-20],
    "truncated in a record": ('<?xml version="1.0"?>' + _XLIFF_UNITS).encode()[:160],
    "empty": b"",
    "no element": b'<?xml version="1.0"?><!-- nothing -->',
    "two roots": ('<?xml version="1.0"?>' + _XLIFF_UNITS + "<xliff/>").encode(),
    "the root is a unit": b'<?xml version="1.0"?><trans-unit id="a"><source>A</source></trans-unit>',
    "badly nested": ('<?xml version="1.0"?>' + _XLIFF_UNITS).encode().replace(b"</body>", b"</bodx>"),
    "trailing comment": ('<?xml version="1.0"?>' + _XLIFF_UNITS + "\n<!-- end -->\n").encode(),
    "undeclared entity": ('<?xml version="1.0"?>' + _XLIFF_UNITS).encode().replace(b">A<", b">&nope;<"),
}


@pytest.mark.parametrize("name", list(_FAULTS))
def test_both_roads_read_and_refuse_alike(tmp_path, monkeypatch, caplog, name):
    original = tmp_path / "original.xlf"
    original.write_bytes(_FAULTS[name])
    _both_roads(monkeypatch, caplog, lambda: _plain_document(["a", "b"]), regen_xliff, original, tmp_path)


def test_a_long_file_is_read_in_pieces_and_found_whole(tmp_path, monkeypatch, caplog):
    units = "".join(
        f'<trans-unit id="u{i}"><source>Text {i} {"é" * (i % 7)}</source><target>Z {i}</target></trans-unit>\n'
        for i in range(40_000)
    )
    text = (
        f'<?xml version="1.0"?><xliff version="1.2" xmlns="{NS12}"><file original="a" source-language="en" '
        f'target-language="de"><body>\n{units}</body></file></xliff>\n'
    )
    original = tmp_path / "long.xlf"
    original.write_text(text, encoding="utf-8")
    ids = [f"u{i}" for i in range(0, 40_000, 3)]
    assert _both_roads(monkeypatch, caplog, lambda: _plain_document(ids, "Ñ"), regen_xliff, original, tmp_path)
    output = (tmp_path / "native.xlf").read_text(encoding="utf-8")
    assert output.count("<target>Ñ-u") == len(ids)


@pytest.mark.parametrize(
    ("limit", "value"),
    [("_MAX_XML_RECORD_ELEMENTS", 3), ("_MAX_XML_RECORD_ELEMENTS", 2), ("_MAX_XML_RECORD_CHARACTERS", 60),
     ("_MAX_XML_RECORD_CHARACTERS", 40)],
)
def test_record_limits_fail_alike(tmp_path, monkeypatch, caplog, limit, value):
    monkeypatch.setattr(limits, limit, value)
    original = tmp_path / "original.xlf"
    original.write_text('<?xml version="1.0"?>' + _XLIFF_UNITS.replace("<source>A</source>", "<source>Aé</source>"))
    _both_roads(monkeypatch, caplog, lambda: _plain_document(["a", "b"]), regen_xliff, original, tmp_path)


def test_a_set_cancellation_ends_both_roads(tmp_path, monkeypatch):
    from varno.xliff.regen import _regen_xliff

    original = tmp_path / "original.xlf"
    original.write_text('<?xml version="1.0"?>' + _XLIFF_UNITS)
    event = threading.Event()
    event.set()
    for enabled in (True, False):
        monkeypatch.setattr(native_splice, "ENABLED", enabled)
        with pytest.raises(AsyncExportCancelled):
            _regen_xliff(
                _plain_document(["a"]), original, tmp_path / "out.xlf", target_locale=None,
                resolve_placeholders=True, cancellation=event,
            )
        assert not (tmp_path / "out.xlf").exists()


def test_a_record_limit_past_what_the_native_splicer_counts_takes_the_python_road(tmp_path, monkeypatch, caplog):
    monkeypatch.setattr(limits, "_MAX_XML_RECORD_CHARACTERS", 1 << 32)
    original = tmp_path / "original.xlf"
    original.write_text('<?xml version="1.0"?>' + _XLIFF_UNITS)
    assert not _both_roads(monkeypatch, caplog, lambda: _plain_document(["a", "b"]), regen_xliff, original, tmp_path)


_OUTSIDE = (
    '<!DOCTYPE {root} SYSTEM "x.dtd" [<!ENTITY ext SYSTEM "file:///etc/passwd">'
    '<!ENTITY % pe SYSTEM "http://example.invalid/x.dtd"> %pe; <!ENTITY int "internal">]>\n'
)
_TMX_UNITS = (
    '<tmx version="1.4"><header srclang="en" datatype="plaintext" segtype="sentence" adminlang="en" '
    'creationtool="t" creationtoolversion="1" o-tmf="x"/><body><tu tuid="a"><tuv xml:lang="en"><seg>A</seg></tuv>'
    '<tuv xml:lang="de"><seg>&int;</seg></tuv></tu><tu tuid="b"><tuv xml:lang="en"><seg>B</seg></tuv>'
    '<tuv xml:lang="de"><seg>b</seg></tuv></tu></body></tmx>'
)


@pytest.mark.parametrize("refers", [False, True], ids=["kept entities only", "a dropped entity referred to"])
@pytest.mark.parametrize("root, units, function", [("xliff", _XLIFF_UNITS, regen_xliff), ("tmx", _TMX_UNITS, regen_tmx)])
def test_a_declaration_that_points_outside_is_written_without_it_on_both_roads(
    tmp_path, monkeypatch, caplog, root, units, function, refers
):
    # The written file goes without what points outside, which the Python
    # splicer takes out; a record that refers to what it took is refused.
    body = units.replace("<source>A</source>", "<source>&ext;</source>") if refers else units
    if refers and root == "tmx":
        body = body.replace("<seg>B</seg>", "<seg>&ext;</seg>")
    original = tmp_path / ("original." + ("tmx" if root == "tmx" else "xlf"))
    original.write_text('<?xml version="1.0"?>\n' + _OUTSIDE.format(root=root) + body, encoding="utf-8")
    _both_roads(monkeypatch, caplog, lambda: _plain_document(["a", "b"]), function, original, tmp_path)
    native_output = tmp_path / ("native" + original.suffix)
    if refers:
        assert not native_output.exists()
    else:
        written = native_output.read_text(encoding="utf-8")
        assert "ENTITY ext" not in written and "%pe" not in written and '<!ENTITY int "internal">' in written


@pytest.mark.parametrize(
    "function, units, subject",
    [(regen_xliff, _XLIFF_UNITS, "XLIFF text"), (regen_tmx, _TMX_UNITS.replace("&int;", "x"), "TMX text")],
)
@pytest.mark.parametrize("character", ["\x01", "\ud800"], ids=["control", "lone surrogate"])
def test_a_target_xml_cannot_hold_is_refused_naming_the_unit_on_both_roads(
    tmp_path, monkeypatch, caplog, function, units, subject, character
):
    original = tmp_path / ("original" + (".tmx" if function is regen_tmx else ".xlf"))
    original.write_text('<?xml version="1.0"?>' + units, encoding="utf-8")
    _both_roads(monkeypatch, caplog, lambda: _plain_document(["a", "b"], "T" + character), function, original, tmp_path)
    with pytest.raises(ValueError) as raised:
        function(_plain_document(["a", "b"], "T" + character), original, tmp_path / ("out" + original.suffix))
    code = "U+" + format(ord(character), "04X")
    assert str(raised.value).startswith(f"{subject} of unit 'a' contains {code}")


# A plain unit beside one with paired, isolated and nested codes, after
# `{pad}` and with `{fault}` in the plain unit's target, in each format.
_BROKEN_BASES = {
    "xliff 1.2": (
        regen_xliff, ".xlf",
        f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{NS12}"><file original="a" '
        'source-language="en" target-language="de" datatype="plaintext"><body>\n{pad}'
        '<trans-unit id="coded"><source>a <g id="1">b <x id="2"/><g id="3">c</g></g> <bx id="4"/>d<ex id="5"/>'
        '</source><target>A <g id="1">B <x id="2"/><g id="3">C</g></g> <bx id="4"/>D<ex id="5"/></target>'
        '</trans-unit>\n<trans-unit id="plain"><source>p</source><target>P{fault}</target></trans-unit>\n'
        "</body></file></xliff>\n",
        '<trans-unit id="pad{i}"><source>s{i}</source><target>t{i}</target></trans-unit>\n',
    ),
    "xliff 2.0": (
        regen_xliff, ".xlf",
        '<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" '
        'srcLang="en" trgLang="de"><file id="f">\n{pad}'
        '<unit id="coded"><segment><source>a <pc id="1">b <ph id="2"/><pc id="3">c</pc></pc> <sc id="4"/>d'
        '<ec startRef="4"/></source><target>A <pc id="1">B <ph id="2"/><pc id="3">C</pc></pc> <sc id="4"/>D'
        '<ec startRef="4"/></target></segment></unit>\n'
        '<unit id="plain"><segment><source>p</source><target>P{fault}</target></segment></unit>\n</file></xliff>\n',
        '<unit id="pad{i}"><segment><source>s{i}</source><target>t{i}</target></segment></unit>\n',
    ),
    "tmx": (
        regen_tmx, ".tmx",
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
        'segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/><body>\n{pad}'
        '<tu tuid="coded"><tuv xml:lang="en"><seg>a <bpt i="1">&lt;b&gt;</bpt>b <ph x="2"/><hi>c<hi>d</hi></hi>'
        '<ept i="1">&lt;/b&gt;</ept> <it pos="begin">&lt;i&gt;</it></seg></tuv><tuv xml:lang="de"><seg>A '
        '<bpt i="1">&lt;b&gt;</bpt>B <ph x="2"/><hi>C<hi>D</hi></hi><ept i="1">&lt;/b&gt;</ept> '
        '<it pos="begin">&lt;i&gt;</it></seg></tuv></tu>\n'
        '<tu tuid="plain"><tuv xml:lang="en"><seg>p</seg></tuv><tuv xml:lang="de"><seg>P{fault}</seg></tuv></tu>\n'
        "</body></tmx>\n",
        '<tu tuid="pad{i}"><tuv xml:lang="en"><seg>s{i}</seg></tuv><tuv xml:lang="de"><seg>t{i}</seg></tuv></tu>\n',
    ),
}

# Faults put in a target (None: the file as it stands), and faults of the
# whole file made from its sound text.
_TARGET_FAULTS = {
    "sound": "",
    "mismatched end tag": "</bad>",
    "unclosed tag": "<g id='9'>",
    "undefined entity": "&nope;",
    "bad character reference": "&#1;",
    "reference without end": "&amp",
    "bytes not utf-8": "\udcff",
    "control character": "\x01",
    "cdata end in text": "]]>",
    "duplicate attribute": '<x id="8" id="9"/>',
    "double hyphen in comment": "<!-- a -- b -->",
    "declaration inside": "<?xml x?>",
    "two faults": "&nope;</bad>",
}
_FILE_FAULTS = {
    "text after the root": lambda text: text + b"x",
    "second root": lambda text: text + b"<r/>",
    # Outside the units: a parser reports it as recoverable.
    "undeclared prefix": lambda text: text.replace(b"\n</", b"\n<p:x/></", 1),
    "truncated": lambda text: text[:-9],
    "cut inside a character": lambda text: text.replace(b"</target>", "é</target>".encode()).replace(
        b"</seg></tuv></tu>\n</body>", "é</seg></tuv></tu>\n</body>".encode())[:-(len(text) // 2)],
    "white space before the declaration": lambda text: b" " + text,
    "declared utf-16 without a mark": lambda text: text.replace(b'encoding="UTF-8"', b'encoding="UTF-16"'),
    "version 1.1": lambda text: text.replace(b'version="1.0"', b'version="1.1"'),
    "external document type": lambda text: text.replace(b"?>\n<", b'?>\n<!DOCTYPE r SYSTEM "r.dtd">\n<', 1),
    "internal entity": lambda text: text.replace(b"?>\n<", b'?>\n<!DOCTYPE r [<!ENTITY e "E">]>\n<', 1).replace(
        b">P<", b">P&e;<"),
    "empty": lambda text: b"",
    "white space only": lambda text: b" \n",
}


def _broken_file(base: str, fault: str, pad: int) -> bytes:
    _function, _suffix_name, template, padding = _BROKEN_BASES[base]
    text = template.replace("{pad}", "".join(padding.replace("{i}", str(i)) for i in range(pad)))
    return text.replace("{fault}", fault).encode("utf-8", "surrogateescape")


def _edited(path: Path) -> BaseStructure:
    document = varno.parse.file(str(path))
    edit(document, "upper")
    return document


@pytest.mark.parametrize("pad", [0, 120], ids=["in the head", "pieces later"])
@pytest.mark.parametrize("fault", list(_TARGET_FAULTS) + list(_FILE_FAULTS))
@pytest.mark.parametrize("base", list(_BROKEN_BASES))
def test_the_native_check_refuses_as_lxml_did(tmp_path, monkeypatch, caplog, base, fault, pad):
    """The native road's refusals, with its own check, are lxml's own, in
    the order the road gave them when lxml judged every byte; and a sound
    file never asks lxml."""
    from lxml import etree

    from varno.exporters.regen import xml_splice

    function, suffix, _template, _padding = _BROKEN_BASES[base]
    sound = tmp_path / ("sound" + suffix)
    sound.write_bytes(_broken_file(base, "", pad))
    original = tmp_path / ("original" + suffix)
    if fault in _TARGET_FAULTS:
        original.write_bytes(_broken_file(base, _TARGET_FAULTS[fault], pad))
    else:
        original.write_bytes(_FILE_FAULTS[fault](sound.read_bytes()))
    # Small pieces, so that a fault after the head lies pieces later.
    monkeypatch.setattr(native_splice, "_READ_BYTES", 1000)
    monkeypatch.setattr(xml_splice, "_READ_BYTES", 1000)
    asked: list[str] = []
    validator, iterparse = well_formedness.new_validator, etree.iterparse
    document = _edited(sound)
    monkeypatch.setattr(well_formedness, "new_validator", lambda: asked.append("parser") or validator())
    monkeypatch.setattr(etree, "iterparse", lambda *a, **k: asked.append("iterparse") or iterparse(*a, **k))
    checked = _outcome(function, document, original, tmp_path / ("checked" + suffix), caplog)
    monkeypatch.setattr(well_formedness, "new_validator", validator)
    monkeypatch.setattr(etree, "iterparse", iterparse)
    monkeypatch.setattr(well_formedness, "NATIVE_CHECK", False)
    judged = _outcome(function, _edited(sound), original, tmp_path / ("judged" + suffix), caplog)
    monkeypatch.setattr(well_formedness, "NATIVE_CHECK", True)
    monkeypatch.setattr(native_splice, "ENABLED", False)
    python_road = _outcome(function, _edited(sound), original, tmp_path / ("python" + suffix), caplog)
    assert checked == judged
    assert checked == python_road
    if fault in ("sound", "undeclared prefix", "external document type"):
        assert isinstance(checked[0], bytes)
        assert asked == []
    elif str(checked[0]).startswith("XMLSyntaxError"):
        assert asked


_NS20 = "urn:oasis:names:tc:xliff:document:2.0"
# Root start tags, each before a 1.2 body with a plain and a coded unit.
_ROOTS = {
    "1.2": f'<xliff version="1.2" xmlns="{NS12}">',
    "2.0": f'<xliff version="2.0" xmlns="{_NS20}" srcLang="en" trgLang="de">',
    "2.1 by reference": f'<xliff version="&#50;.1" xmlns="{_NS20}" srcLang="en">',
    "no version": f'<xliff xmlns="{NS12}">',
    "empty version": f'<xliff version="" xmlns="{NS12}">',
    "version with white space": f'<xliff version="\t1.2" xmlns="{NS12}">',
    "after a long prolog": "<!--" + "c" * 70_000 + f'-->\n<xliff version="2.0" xmlns="{_NS20}">',
    "after a document type": f'<!DOCTYPE xliff SYSTEM "x.dtd">\n<xliff version="2.0" xmlns="{_NS20}">',
    "fault after the root": f'<xliff version="2.0" xmlns="{_NS20}"><a></b>',
    "duplicate version": f'<xliff version="2.0" version="1.2" xmlns="{_NS20}">',
}


@pytest.mark.parametrize("root", list(_ROOTS))
def test_the_xliff_version_is_read_from_the_root_as_lxml_read_it(tmp_path, monkeypatch, caplog, root):
    from varno.xliff.regen import _is_xliff2

    body = (
        '<file original="a" source-language="en" target-language="de"><body><trans-unit id="a"><source>A</source>'
        '</trans-unit><trans-unit id="b"><source>B <g id="1">b<x id="2"/><g id="3">c</g></g></source><target>b '
        '<g id="1">b<x id="2"/><g id="3">c</g></g></target></trans-unit></body></file>'
    )
    original = tmp_path / "original.xlf"
    original.write_text('<?xml version="1.0"?>\n' + _ROOTS[root] + body + "</xliff>\n")
    def version() -> object:
        try:
            return _is_xliff2(original)
        except Exception as error:
            return f"{type(error).__name__}: {error}"

    native_version = version()
    monkeypatch.setattr(well_formedness, "NATIVE_CHECK", False)
    assert version() == native_version
    monkeypatch.setattr(well_formedness, "NATIVE_CHECK", True)
    _both_roads(monkeypatch, caplog, lambda: _plain_document(["a", "b"]), regen_xliff, original, tmp_path)
