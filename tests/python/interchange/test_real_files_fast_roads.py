"""Each fast road gives what its reference road gives, on files that other
tools wrote: the whole-file native read and the streamed extractor read,
the native XLIFF/TMX writer and the package's exporters, the native splice
of a regeneration (with its check of unchanged targets) and the Python
splicer. Bytes, units, warnings and refusals must be equal; a speed-up
counts only where they are.

The files are read in place from the shared folder beside the repository;
the tests skip, saying so, where it is absent.
"""

from __future__ import annotations

import functools
import logging
import re
from pathlib import Path

import pytest

import varno
import varno._interchange_native as native
from varno.data.structure import Tags
from varno.exporters.regen import native_splice, unchanged_codes, well_formedness
from varno.tmx.writer import write_tmx
from varno.xliff.writer import write_xliff
from varno.io import input_files
from shared_data import SCHEMAS, files_under, new_makers, params_or_skip, real_files

FOLDERS = (real_files("interchange"), new_makers("interchange"))
SUFFIXES = {".xlf": "xliff", ".xliff": "xliff", ".xliff2": "xliff", ".sdlxliff": "xliff", ".tmx": "tmx"}
FILES = files_under(FOLDERS, "**/*", SUFFIXES)
EXPORTERS = {"xliff": write_xliff, "tmx": write_tmx}
TOKEN = re.compile(r"(\{VARNO_P\d+\})")
_INTERNAL_SUBSET = re.compile(rb"<!DOCTYPE[^>\[]*\[")

ALL_FILES = params_or_skip(FILES, FOLDERS)


def _ids(path: Path) -> str:
    return params_or_skip([path], FOLDERS)[0].id


def _outcome(run) -> object:
    try:
        return run()
    except (ValueError, OSError) as error:
        return f"{type(error).__name__}: {error}"


def _upper(text: str) -> str:
    # The codes' tokens stay as they are; the words between them change.
    return "".join(part if TOKEN.fullmatch(part) else part.upper() for part in TOKEN.split(text))


def _upper_targets(document) -> None:
    for unit in document.data.values():
        if unit.target is not None:
            unit.target = _upper(unit.target)
        for entry in unit.targets.values():
            if entry.text is not None:
                entry.text = _upper(entry.text)


def _each_target(document, edit) -> None:
    for unit in document.data.values():
        if unit.target is not None:
            unit.target = edit(unit.target)
        for entry in unit.targets.values():
            if entry.text is not None:
                entry.text = edit(entry.text)


def _codes_dropped(document) -> None:
    # The texts stay as they are; the codes of the translations go.
    for unit in document.data.values():
        tags = unit.tags
        if tags is not None:
            unit.tags = Tags(source_tag_map=tags.source_tag_map, source_parts=tags.source_parts)
        for entry in unit.targets.values():
            entry.tags = None


# Edits of every translation of a read document (None: read and written
# back as it stands), each on every file, coded and plain units alike.
TARGET_EDITS = {
    "as read": None,
    "upper-cased": _upper_targets,
    "emptied": lambda document: _each_target(document, lambda text: ""),
    "shortened": lambda document: _each_target(document, lambda text: text[: len(text) // 2]),
    "code tokens dropped": lambda document: _each_target(document, lambda text: TOKEN.sub("", text)),
    "codes dropped, texts kept": _codes_dropped,
}


def _warnings(caplog) -> list[str]:
    return [record.getMessage() for record in caplog.records if record.levelno >= logging.WARNING]


def _document(path: Path):
    document = _outcome(lambda: varno.parse.file(str(path)))
    if isinstance(document, str):
        pytest.skip(f"refused alike on every road (see the read test): {document}")
    return document


def _header(document) -> tuple[object, ...]:
    return (
        document.source_locale, document.target_locale, tuple(document.target_locales), document.source_language,
        document.target_language, tuple(document.target_languages), dict(document.extensions),
    )


@pytest.mark.parametrize("path", ALL_FILES)
def test_the_whole_file_read_gives_the_streamed_units(caplog, path):
    caplog.clear()
    whole = _outcome(lambda: varno.parse.file(str(path)))
    whole_warnings = _warnings(caplog)
    caplog.clear()

    def stream() -> tuple[object, dict]:
        document = varno.stream.file(str(path))
        # The header is the whole file's from the start, before any unit.
        header = _header(document)
        return header, dict(document.items)

    streamed = _outcome(stream)
    if isinstance(whole, str) or isinstance(streamed, str):
        # Both roads refuse the file; their parsers may word the cause apart.
        assert isinstance(whole, str) and isinstance(streamed, str), (whole, streamed)
        return
    header, units = streamed
    assert _warnings(caplog) == whole_warnings
    assert header == _header(whole)
    assert list(whole.data) == list(units)
    for unit_id, unit in whole.data.items():
        assert unit == units[unit_id], unit_id


def _read(path: Path, caplog) -> tuple[object, list[str]]:
    caplog.clear()

    def read() -> object:
        document = varno.parse.file(str(path))
        return document.data, document.extensions, document.source_locale, list(document.target_locales)

    return _outcome(read), _warnings(caplog)


@pytest.mark.parametrize("path", ALL_FILES)
def test_a_file_read_once_reads_as_one_opened_at_each_look(monkeypatch, caplog, path):
    held = _read(path, caplog)
    monkeypatch.setattr(input_files, "HOLD_SMALL_INPUTS", False)
    assert _read(path, caplog) == held


@pytest.mark.parametrize("edited", [False, True], ids=["as read", "upper-cased"])
@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("path", ALL_FILES)
def test_the_native_writer_writes_the_exporters_bytes(tmp_path, path, output_format, edited):
    document = _document(path)
    if edited:
        _upper_targets(document)
    expected_path = tmp_path / ("package." + output_format)
    expected = _outcome(lambda: EXPORTERS[output_format](document, expected_path))
    written_path = tmp_path / ("native." + output_format)
    count = _outcome(lambda: native.export_base_interchange(document, str(written_path), output_format, []))
    if isinstance(expected, str):
        # What the exporter refuses the native writer declines or refuses too.
        assert count is None or isinstance(count, str), expected
        return
    if count is None or isinstance(count, str):
        return
    assert written_path.read_bytes() == expected_path.read_bytes()


def _regen(document, path: Path, output: Path, caplog) -> tuple[object, list[str]]:
    caplog.clear()
    result = _outcome(lambda: (getattr(document.regen, SUFFIXES[path.suffix])(str(path), str(output)),
                               output.read_bytes())[1])
    return result, _warnings(caplog)


@pytest.mark.parametrize("edit", list(TARGET_EDITS))
@pytest.mark.parametrize("path", ALL_FILES)
def test_the_native_splice_writes_the_python_splicers_bytes(tmp_path, monkeypatch, caplog, path, edit):
    def document():
        read = _document(path)
        edited = TARGET_EDITS[edit]
        if edited is not None:
            edited(read)
        return read

    asked: list[str] = []
    validator = well_formedness.new_validator
    monkeypatch.setattr(well_formedness, "new_validator", lambda: asked.append("parser") or validator())
    fast = _regen(document(), path, tmp_path / ("fast" + path.suffix), caplog)
    monkeypatch.setattr(well_formedness, "new_validator", validator)
    if isinstance(fast[0], bytes) and _INTERNAL_SUBSET.search(path.read_bytes()[:4096]) is None:
        # A sound file is judged natively alone (or, in another encoding,
        # on the Python road): lxml's parser is never asked.
        assert asked == []
    # lxml's parser judging every byte, as before the native check.
    monkeypatch.setattr(well_formedness, "NATIVE_CHECK", False)
    assert _regen(document(), path, tmp_path / ("judged" + path.suffix), caplog) == fast
    monkeypatch.setattr(well_formedness, "NATIVE_CHECK", True)
    # Each look at the file opening it again, rather than one opening shared.
    monkeypatch.setattr(input_files, "HOLD_SMALL_INPUTS", False)
    assert _regen(document(), path, tmp_path / ("opened" + path.suffix), caplog) == fast
    monkeypatch.setattr(unchanged_codes, "ENABLED", False)
    assert _regen(document(), path, tmp_path / ("unchecked" + path.suffix), caplog) == fast
    monkeypatch.setattr(native_splice, "ENABLED", False)
    assert _regen(document(), path, tmp_path / ("python" + path.suffix), caplog) == fast


# Targets whose markup real files seldom hold, each beside a plain unit: a
# comment or processing instruction inside the text, inside a code and at
# either end; and a code around segment markers whose end an edit drops.
# With each, the units warned for a mark that stood inside changed text.
MARKED_TARGETS = {
    "marks in an XLIFF 2 target": (
        ".xlf",
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en" trgLang="de"><file id="f">'
        '<unit id="u1"><segment><source>Hello <pc id="1">world</pc> now</source>'
        '<target>Hallo <?pi one?><pc id="1">Welt<!-- inner --></pc> <!-- middle -->jetzt<?pi end?></target>'
        "</segment></unit>"
        '<unit id="u2"><segment><source>Plain</source><target><!-- lead -->Schlicht<?tail x?></target></segment></unit>'
        '<unit id="u3"><segment><source>Bare</source><target>Bloss</target></segment></unit>'
        "</file></xliff>\n",
        {"u1"},
    ),
    "marks in an XLIFF 1.2 target": (
        ".xlf",
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'
        '<file original="a" source-language="en" target-language="de" datatype="plaintext"><body>'
        '<trans-unit id="u1"><source>Hello <g id="1">world</g> now</source>'
        '<target>Hallo <?pi one?><g id="1">Welt<!-- inner --></g> <!-- middle -->jetzt</target></trans-unit>'
        '<trans-unit id="u2"><source>Plain</source><target><!-- lead -->Schlicht<?tail x?></target></trans-unit>'
        '<trans-unit id="u3"><source>Bare</source><target>Bloss</target></trans-unit>'
        # Between the codes the text stays as it was: the comment keeps its place in it.
        '<trans-unit id="u4"><source><g id="1">a</g> - - <g id="2">b</g></source>'
        '<target><g id="1">x</g> - <!-- m --> - <g id="2">y</g></target></trans-unit>'
        "</body></file></xliff>\n",
        {"u1"},
    ),
    "segment markers in a code": (
        ".xlf",
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'
        '<file original="a" source-language="en" target-language="es" datatype="plaintext"><body>'
        '<trans-unit id="1"><source><g id="631">File: Featured</g></source>'
        '<seg-source><g id="631"><mrk mtype="seg" mid="307">File:</mrk> <mrk mtype="seg" mid="308">Featured</mrk>'
        "</g></seg-source>"
        '<target><g id="631"><mrk mtype="seg" mid="307">Archivo:</mrk> <mrk mtype="seg" mid="308">Destacado</mrk>'
        "</g></target></trans-unit>"
        '<trans-unit id="2"><source>Plain</source><target>Sencillo</target></trans-unit>'
        "</body></file></xliff>\n",
        set(),
    ),
}


def _wrapped(text: str) -> str:
    return _upper("XX " + text + " YY")


def _drop_last_token(text: str) -> str:
    found = list(TOKEN.finditer(text))
    return text if not found else text[: found[-1].start()] + text[found[-1].end() :]


def _edit_targets(document, edit) -> None:
    for unit in document.data.values():
        if unit.target is not None:
            unit.target = edit(unit.target)
        for entry in unit.targets.values():
            if entry.text is not None:
                entry.text = edit(entry.text)


XLIFF12_SCHEMA = SCHEMAS / "xliff-1.2" / "xliff12t.xsd"


@functools.cache
def _xliff12_schema():
    from lxml import etree

    return etree.XMLSchema(etree.parse(str(XLIFF12_SCHEMA))) if XLIFF12_SCHEMA.is_file() else None


def _schema_valid(path: Path) -> bool | None:
    """Whether an XLIFF 1.2 file holds to the schema (its keys tie each
    target's segment markers to those of the `seg-source`); None for another
    format, a file lxml does not read, or where the schema is absent."""
    from lxml import etree

    schema = _xliff12_schema()
    try:
        tree = etree.parse(str(path), etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=True))
    except etree.XMLSyntaxError:
        return None
    if schema is None or etree.QName(tree.getroot()).namespace != "urn:oasis:names:tc:xliff:document:1.2":
        return None
    return schema.validate(tree)


def _target_markup(path: Path) -> list[list[tuple]]:
    """Each target's markup without its text: elements with their
    attributes, comments and processing instructions, in order."""
    from lxml import etree

    tree = etree.parse(str(path), etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=True))
    targets = []
    for target in tree.iter("{*}target"):
        marks: list[tuple] = []
        for event, node in etree.iterwalk(target, events=("start", "end", "comment", "pi")):
            if node is target:
                continue
            if event == "comment":
                marks.append(("comment", node.text))
            elif event == "pi":
                marks.append(("pi", node.target, node.text))
            else:
                marks.append((event, etree.QName(node).localname, tuple(sorted(node.attrib.items()))))
        targets.append(marks)
    return targets


def _edited_cases() -> list:
    cases = [pytest.param(path, _wrapped, id=_ids(path)) for path in FILES if SUFFIXES[path.suffix] == "xliff"]
    for name in MARKED_TARGETS:
        cases.append(pytest.param(name, _wrapped, id=name))
    cases.append(pytest.param("segment markers in a code", lambda text: _wrapped(_drop_last_token(text)),
                              id="segment markers in a code, last code dropped"))
    return cases


@pytest.mark.parametrize("road", ["native", "python"])
@pytest.mark.parametrize(("source", "edit"), _edited_cases())
def test_an_edited_target_keeps_its_markup(tmp_path, monkeypatch, caplog, source, edit, road):
    from .format_checks import problems

    if isinstance(source, str):
        suffix, text, _warned = MARKED_TARGETS[source]
        path = tmp_path / ("input" + suffix)
        path.write_text(text, encoding="utf-8")
    else:
        path = source
    if road == "python":
        monkeypatch.setattr(native_splice, "ENABLED", False)
    document = _outcome(lambda: varno.parse.file(str(path)))
    if isinstance(document, str):
        pytest.skip(f"refused alike on every road (see the read test): {document}")
    _edit_targets(document, edit)
    output = tmp_path / ("edited" + path.suffix)
    written = _outcome(lambda: document.regen.xliff(str(path), str(output)))
    if isinstance(written, str):
        # A file whose units name no target language is refused, saying so.
        assert "has no target language" in written
        return
    found = problems(path)
    if any(problem.startswith("not well-formed") for problem in found):
        pytest.skip(f"lxml does not read the input: {found[0]}")
    assert _target_markup(output) == _target_markup(path)
    assert problems(output) == [] or found != []
    if _schema_valid(path):
        assert _schema_valid(output)
    if isinstance(source, str):
        moved = {message.split("'")[1] for message in _warnings(caplog) if "comment or processing instruction" in message}
        assert moved == MARKED_TARGETS[source][2]
        if source == "marks in an XLIFF 1.2 target":
            assert "<target>XX <g id=\"1\">X</g> - <!-- m --> - <g id=\"2\">Y</g> YY</target>" in output.read_text()


@pytest.mark.parametrize("path", [path for path in FILES if SUFFIXES[path.suffix] == "xliff"], ids=_ids)
def test_an_edit_that_drops_a_code_keeps_a_valid_file_valid(tmp_path, caplog, path):
    # The last code of every target left out: a code around segment markers
    # is closed around them again, an isolated end keeps to the schema.
    if not _schema_valid(path):
        pytest.skip("the input does not hold to the XLIFF 1.2 schema")
    document = _document(path)
    _edit_targets(document, lambda text: _wrapped(_drop_last_token(text)))
    output = tmp_path / ("edited" + path.suffix)
    written = _outcome(lambda: document.regen.xliff(str(path), str(output)))
    assert not isinstance(written, str), written
    assert _schema_valid(output)
