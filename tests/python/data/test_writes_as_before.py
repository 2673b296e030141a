"""Every writer gives the bytes it gave before units kept their inline tags
in a compact form: for documents of every reader, written untouched, after
edits through the public API, and after every field of every unit was read.

The expected bytes are recorded in `writes_as_before.json` beside this file
(binary outputs as the SHA-256 of their members). Run with
VARNO_RECORD_WRITES=1 to record them afresh, on a build whose output is
known to be right.
"""

from __future__ import annotations

import dataclasses
import hashlib
import json
import os
import zipfile
from pathlib import Path

import pytest

import varno
import varno._interchange_native as native
from varno.native_bridge.read import records as native_readers

from ..interchange import code_heavy_fixtures

FIXTURE = Path(__file__).with_name("writes_as_before.json")
RECORDING = bool(os.environ.get("VARNO_RECORD_WRITES"))

XLIFF12 = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'
    '<file original="app.txt" datatype="plaintext" source-language="en" target-language="de"><body>'
    '<trans-unit id="u1" resname="key.one"><source>Delete %s files?</source>'
    '<target state="translated">%s Dateien löschen?</target><note from="dev">plural later</note></trans-unit>'
    '<trans-unit id="u2"><source>Hello {name}, you have %d messages</source></trans-unit>'
    '<trans-unit id="u3"><source>Save <g id="1" ctype="bold">now</g> <x id="2"/> %s</source>'
    '<target>Jetzt <g id="1" ctype="bold">speichern</g> <x id="2"/> %s</target></trans-unit>'
    '<trans-unit id="u4"><source>Plain words</source><target state="needs-review-translation">Schlichte Worte</target>'
    "</trans-unit></body></file></xliff>\n"
)

XLIFF2 = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" '
    'srcLang="en" trgLang="fr"><file id="f1"><unit id="a"><notes><note>a note</note></notes><segment state="translated">'
    "<source>Open %1$s in {0}</source><target>Ouvrir %1$s dans {0}</target></segment></unit>"
    '<unit id="b"><segment><source>Press <ph id="1"/> to go</source><target>Appuyez <ph id="1"/></target>'
    "</segment></unit></file></xliff>\n"
)

TMX = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
    'segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/><body>'
    '<tu tuid="t1"><tuv xml:lang="en"><seg>Größe %s ändern</seg></tuv><tuv xml:lang="de"><seg>%s ändern</seg></tuv></tu>'
    '<tu tuid="t2"><note>n</note><prop type="x-domain">UI</prop><tuv xml:lang="en"><seg>A <bpt i="1">&lt;b&gt;</bpt>bold'
    '<ept i="1">&lt;/b&gt;</ept> {0}</seg></tuv><tuv xml:lang="de"><seg>Ein <bpt i="1">&lt;b&gt;</bpt>fettes'
    '<ept i="1">&lt;/b&gt;</ept> {0}</seg></tuv><tuv xml:lang="fr"><seg>Un gras {0}</seg></tuv></tu>'
    '<tu tuid="t3"><tuv xml:lang="en"><seg>No codes</seg></tuv><tuv xml:lang="fr"><seg>Sans codes</seg></tuv></tu>'
    "</body></tmx>\n"
)

PO = (
    'msgid ""\nmsgstr ""\n"Language: fr\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n > 1);\\n"\n\n'
    "# translator note\n#. developer note\n#: src/a.c:1\n#, c-format\n"
    'msgid "%d file in %s"\nmsgid_plural "%d files in %s"\nmsgstr[0] "%d fichier dans %s"\nmsgstr[1] "%d fichiers dans %s"\n\n'
    'msgctxt "menu"\nmsgid "Open {path}"\nmsgstr "Ouvrir {path}"\n\n'
    '#, fuzzy\nmsgid "Über <b>%s</b>"\nmsgstr "Sur <b>%s</b>"\n\nmsgid "Untranslated %s"\nmsgstr ""\n'
)

JSON_I18N = json.dumps(
    {"menu": {"open": "Open %s", "close": "Close {name}"}, "plain": "Just words", "count": "%d items"},
    ensure_ascii=False,
)

CSV = "id,source,de\nc1,Open %s,%s öffnen\nc2,Close {name},{name} schließen\nc3,Plain,Schlicht\n"

INPUTS = {
    "xliff12": (".xlf", XLIFF12),
    "tmx_de": (".tmx", TMX),
    "xliff2": (".xlf", XLIFF2),
    "tmx": (".tmx", TMX),
    "po": (".po", PO),
    "json_i18n": (".json", JSON_I18N),
    "csv": (".csv", CSV),
    "varno": (".varno", None),
}


def _input_text(reader: str, recorded: dict) -> str:
    # The package's own format: the file its writer made of the XLIFF input.
    text = INPUTS[reader][1]
    return recorded[_key("xliff12", "varno", "untouched")] if text is None else text


def _read(reader: str, path: Path):
    if reader == "tmx_de":
        # One target language asked for: the unit's target and its map
        # entry hold the same translation.
        return varno.parse.tmx(str(path), "en", "de")
    return varno.parse.file(str(path))

# The writers, each with the suffix of its output and how its bytes are
# compared: "text" in full, "zip" by the digest of each member but the
# timestamps of the package's properties.
WRITERS = {
    "xliff": (".xlf", "text"),
    "tmx": (".tmx", "text"),
    "po": (".po", "text"),
    "varno": (".varno", "text"),
    "json": (".json", "text"),
    "json_i18n": (".json", "text"),
    "csv": (".csv", "text"),
    "xlsx": (".xlsx", "zip"),
}

SCENARIOS = ("untouched", "edited", "every field read")


def _read_every_field(record: object) -> None:
    """Reads every field of a record and of the records it holds."""
    if dataclasses.is_dataclass(record) and not isinstance(record, type):
        for field in dataclasses.fields(record):
            _read_every_field(getattr(record, field.name))
    elif isinstance(record, dict):
        for value in record.values():
            _read_every_field(value)
    elif isinstance(record, list):
        for value in record:
            _read_every_field(value)


def _edit(document) -> None:
    """Edits through the public API: texts reassigned, tags mutated in place
    and replaced, a target of the map changed."""
    units = list(document.data.values())
    units[0].target = (units[0].target or "") + " (edited)"
    for unit in units:
        tags = unit.tags
        if tags is not None and tags.source_tag_map:
            first = next(iter(tags.source_tag_map.values()))
            first.attributes["x-edit"] = "yes"
            break
    for unit in units[1:]:
        if unit.tags is not None and unit.tags.target_parts:
            unit.tags.target_parts = list(unit.tags.target_parts)
            unit.status = varno.types.TranslationStatus.REVIEWED
            break
    for unit in units:
        for target in unit.targets.values():
            if target.text is not None:
                target.text = target.text + " !"
                return


def _written(path: Path, kind: str) -> object:
    if kind == "text":
        return path.read_text(encoding="utf-8")
    with zipfile.ZipFile(path) as package:
        return {
            name: hashlib.sha256(package.read(name)).hexdigest()
            for name in sorted(package.namelist())
            if name != "docProps/core.xml"
        }


def _write(document, writer: str, path: Path) -> None:
    getattr(document.export, writer)(str(path))


def _case_output(tmp_path: Path, recorded: dict, reader: str, writer: str, scenario: str) -> object:
    source = tmp_path / ("input" + INPUTS[reader][0])
    source.write_text(_input_text(reader, recorded), encoding="utf-8")
    document = _read(reader, source)
    if scenario == "edited":
        _edit(document)
    elif scenario == "every field read":
        for unit in document.data.values():
            _read_every_field(unit)
    out_suffix, kind = WRITERS[writer]
    out = tmp_path / ("output" + out_suffix)
    try:
        _write(document, writer, out)
    except (ValueError, TypeError) as error:
        return {"refused": f"{type(error).__name__}: {error}"}
    return _written(out, kind)


CASES = [
    pytest.param(reader, writer, scenario, id=f"{reader}-{writer}-{scenario.replace(' ', '_')}")
    for reader in INPUTS
    for writer in WRITERS
    for scenario in SCENARIOS
]


def _key(reader: str, writer: str, scenario: str) -> str:
    return f"{reader} -> {writer} ({scenario})"


@pytest.fixture(scope="module")
def recorded():
    if RECORDING:
        found: dict[str, object] = {}
        yield found
        FIXTURE.write_text(json.dumps(found, ensure_ascii=False, indent=1, sort_keys=True) + "\n", encoding="utf-8")
        return
    yield json.loads(FIXTURE.read_text(encoding="utf-8"))


@pytest.mark.parametrize("reader, writer, scenario", CASES)
def test_a_writer_gives_the_bytes_it_gave_before(tmp_path, recorded, reader, writer, scenario):
    output = _case_output(tmp_path, recorded, reader, writer, scenario)
    key = _key(reader, writer, scenario)
    if RECORDING:
        recorded[key] = output
        return
    assert output == recorded[key]


@pytest.mark.parametrize("reader", list(INPUTS))
def test_a_streamed_document_converts_as_before(tmp_path, recorded, reader):
    # The streaming door reaches the native conversions of whole files.
    source = tmp_path / ("input" + INPUTS[reader][0])
    source.write_text(_input_text(reader, recorded), encoding="utf-8")
    outputs = {}
    for writer in ("xliff", "tmx", "po", "varno"):
        out = tmp_path / ("streamed" + WRITERS[writer][0])
        try:
            stream = varno.stream.tmx(str(source), "en", "de") if reader == "tmx_de" else varno.stream.file(str(source))
            getattr(stream.export, writer)(str(out))
        except (ValueError, TypeError) as error:
            outputs[writer] = {"refused": f"{type(error).__name__}: {error}"}
            continue
        outputs[writer] = out.read_text(encoding="utf-8")
    key = f"{reader} streamed"
    if RECORDING:
        recorded[key] = outputs
        return
    assert outputs == recorded[key]


# Units with every inline code element of XLIFF 1.2, 2.0, 2.1 and TMX: read
# with their codes built by the native readers, or by the element road, they
# write the same bytes and warnings through every writer, read three ways and
# edited seven; only the units named as its exceptions take the element road.
CODE_HEAVY_READS = {
    "parse.file": {},
    "raw": {"runtime_placeholders": False, "inline_placeholders": False},
    "tags": {"include_tags": True},
}


def _written_by_every_writer(tmp_path: Path, caplog, source: Path, read: dict, how: str, road: str) -> dict:
    outputs: dict[str, object] = {}
    for writer, (suffix, kind) in WRITERS.items():
        document = varno.parse.file(str(source), **read)
        code_heavy_fixtures.edit(document, how)
        out = tmp_path / (road + "-" + writer + suffix)
        caplog.clear()
        try:
            _write(document, writer, out)
            written: object = _written(out, kind)
        except (ValueError, TypeError) as error:
            written = {"refused": f"{type(error).__name__}: {error}"}
        warnings = [record.getMessage() for record in caplog.records if record.levelno >= 30]
        outputs[writer] = (written, warnings)
    return outputs


@pytest.mark.parametrize("how", code_heavy_fixtures.EDITS)
@pytest.mark.parametrize("read", list(CODE_HEAVY_READS))
@pytest.mark.parametrize("name", list(code_heavy_fixtures.FILES))
def test_code_heavy_units_write_alike_from_either_reading_road(tmp_path, monkeypatch, caplog, name, read, how):
    suffix, text = code_heavy_fixtures.FILES[name]
    source = tmp_path / ("input" + suffix)
    source.write_text(text, encoding="utf-8")
    before = native.element_road_units()
    varno.parse.file(str(source), **CODE_HEAVY_READS[read])
    assert native.element_road_units() - before == code_heavy_fixtures.ELEMENT_ROAD[name]
    native_road = _written_by_every_writer(tmp_path, caplog, source, CODE_HEAVY_READS[read], how, "native")
    monkeypatch.setattr(native_readers, "RICH_UNITS", False)
    element_road = _written_by_every_writer(tmp_path, caplog, source, CODE_HEAVY_READS[read], how, "element")
    assert native_road == element_road


def _exported(tmp_path: Path, caplog, source: Path, read: dict, how: str, write, out: Path) -> tuple[object, list[str]]:
    document = varno.parse.file(str(source), **read)
    code_heavy_fixtures.edit(document, how)
    caplog.clear()
    try:
        write(document, out)
        written: object = out.read_text(encoding="utf-8")
    except (ValueError, TypeError) as error:
        written = {"refused": f"{type(error).__name__}: {error}"}
    return written, [record.getMessage() for record in caplog.records if record.levelno >= 30]


# An edited unit no longer sends its whole document to the package's XLIFF
# and TMX writers: the native writer makes it ready on its own and writes the
# same bytes and warnings as the package writer does for the whole document.
@pytest.mark.parametrize("how", code_heavy_fixtures.EDITS)
@pytest.mark.parametrize("read", list(CODE_HEAVY_READS))
@pytest.mark.parametrize("name", list(code_heavy_fixtures.FILES))
@pytest.mark.parametrize("output", ["xliff", "tmx"])
def test_edited_code_heavy_units_export_alike_on_the_native_and_package_writers(
    tmp_path, caplog, output, name, read, how
):
    from varno.tmx.writer import write_tmx
    from varno.xliff.writer import write_xliff

    suffix, text = code_heavy_fixtures.FILES[name]
    source = tmp_path / ("input" + suffix)
    source.write_text(text, encoding="utf-8")
    options = CODE_HEAVY_READS[read]
    exported = _exported(tmp_path, caplog, source, options, how, lambda document, out: getattr(
        document.export, output)(str(out)), tmp_path / ("native." + output))
    package = write_xliff if output == "xliff" else write_tmx
    written = _exported(tmp_path, caplog, source, options, how, package, tmp_path / ("package." + output))
    assert exported == written


# The code-heavy exports the package's XLIFF and TMX writers take from the
# native one, by output, file and read: the edits that send them there and
# why. Every other export of these files, edited or not, is native.
_NO_LOCALE = "edited unit, XLIFF of no target locale"
# Emptied translations of a TMX file are the units' own, of none of its
# locales: the native writers do not take the document.
_EMPTIED = {"emptied": "document not taken"}
_PACKAGE_EXPORTS = {
    # A TMX file names no target locale: edited units go to the package's
    # XLIFF writer, which writes one run per locale.
    ("xliff", "tmx", "parse.file"): {
        **dict.fromkeys(("upper", "every other", "tokens dropped", "pair end left out", "pair end moved first"), _NO_LOCALE),
        **_EMPTIED,
    },
    ("xliff", "tmx", "raw"): {**dict.fromkeys(("upper", "every other"), _NO_LOCALE), **_EMPTIED},
    ("xliff", "tmx", "tags"): {**dict.fromkeys(code_heavy_fixtures.EDITS, _NO_LOCALE), **_EMPTIED},
    # A dropped token of a highlight leaves half of it, which preparing the
    # unit closes again: the native TMX writer nests what is left.
    ("tmx", "tmx", "parse.file"): _EMPTIED,
    ("tmx", "tmx", "raw"): _EMPTIED,
    ("tmx", "tmx", "tags"): _EMPTIED,
}


@pytest.mark.parametrize("how", code_heavy_fixtures.EDITS)
@pytest.mark.parametrize("read", list(CODE_HEAVY_READS))
@pytest.mark.parametrize("name", list(code_heavy_fixtures.FILES))
@pytest.mark.parametrize("output", ["xliff", "tmx"])
def test_code_heavy_exports_reach_the_package_writer_only_where_counted(tmp_path, output, name, read, how):
    from varno.native_bridge.write.lanes import package_road_exports

    suffix, text = code_heavy_fixtures.FILES[name]
    source = tmp_path / ("input" + suffix)
    source.write_text(text, encoding="utf-8")
    document = varno.parse.file(str(source), **CODE_HEAVY_READS[read])
    code_heavy_fixtures.edit(document, how)
    before = package_road_exports()
    try:
        getattr(document.export, output)(str(tmp_path / ("out." + output)))
    except (ValueError, TypeError):
        pass  # refused alike on both writers (the table above holds them equal)
    after = package_road_exports()
    taken = {reason: count - before.get(reason, 0) for reason, count in after.items() if count != before.get(reason, 0)}
    reason = _PACKAGE_EXPORTS.get((output, name, read), {}).get(how)
    assert taken == ({} if reason is None else {reason: 1})
