"""An XLIFF, TMX or PO file read with placeholder projection gives record
classes that keep no compact tags (a class replaced in the structure
module) their tags built, as the constructor's argument, equal to the tags
the package's own records build on first read."""

import pytest

import varno.data.structure as structure
from varno._interchange_native import PoReader, materialize_interchange, materialize_po

XLIFF = (
    '<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
    '<file original="f" datatype="plaintext" source-language="en" target-language="de"><body>'
    '<trans-unit id="a"><source>Open %s in {0}</source><target>%s in {0} öffnen</target></trans-unit>'
    '<trans-unit id="b"><source>Plain</source><target>Schlicht</target></trans-unit>'
    "</body></file></xliff>"
)
TMX = (
    '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header srclang="en" datatype="plaintext" '
    'segtype="sentence" adminlang="en" o-tmf="t" creationtool="t" creationtoolversion="1"/><body>'
    '<tu tuid="a"><tuv xml:lang="en"><seg>Open %s in {0}</seg></tuv><tuv xml:lang="de"><seg>%s in {0} öffnen</seg></tuv>'
    '<tuv xml:lang="fr"><seg>Ouvrir %d</seg></tuv></tu>'
    '<tu tuid="b"><tuv xml:lang="en"><seg>Plain</seg></tuv><tuv xml:lang="de"><seg>Schlicht</seg></tuv></tu>'
    "</body></tmx>"
)


class _Recorded:
    """A record class without the compact tags slot: it keeps its arguments."""

    def __init__(self, *args):
        self.args = args


def _documents(path, fmt):
    return materialize_interchange(str(path), fmt, runtime_placeholders=True, inline_placeholders=True)[0]


@pytest.mark.parametrize(("fmt", "text", "suffix"), [("xliff", XLIFF, ".xlf"), ("tmx", TMX, ".tmx")])
def test_replaced_record_classes_get_the_tags_built(tmp_path, monkeypatch, fmt, text, suffix):
    path = tmp_path / f"units{suffix}"
    path.write_text(text, encoding="utf-8")
    expected = _documents(path, fmt).data
    assert expected["a"].tags is not None
    monkeypatch.setattr(structure, "Data", _Recorded)
    monkeypatch.setattr(structure, "TargetData", _Recorded)
    monkeypatch.setattr(structure, "BaseStructure", lambda *args: args)
    units = _documents(path, fmt)[2]
    for unit_id, unit in expected.items():
        # Data(source, target, targets, plural, tags, ...); TargetData(text, status, tags, ...)
        assert units[unit_id].args[4] == unit.tags
        targets = units[unit_id].args[2]
        assert {locale: target.args[2] for locale, target in targets.items()} == {
            locale: target.tags for locale, target in unit.targets.items()
        }


PO = (
    'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
    '#, c-format\nmsgid "Open %s in %d"\nmsgstr "%s in %d öffnen"\n\n'
    'msgid "Plain"\nmsgstr "Schlicht"\n\n'
    '#. a note\nmsgid "Hello {name}"\nmsgstr ""\n\n'
    'msgid "%d file"\nmsgid_plural "%d files"\nmsgstr[0] "%d Datei"\nmsgstr[1] "%d Dateien"\n'
)


def _po_whole(path):
    return materialize_po(str(path), runtime_placeholders=True, inline_placeholders=True)


def _po_batches(path):
    reader = PoReader(str(path))
    reader.project_placeholders(True, True)
    units = {}
    while batch := reader.read_batch(2):
        units.update(batch)
    return units


@pytest.mark.parametrize("read", [lambda path: _po_whole(path).data, _po_batches], ids=["materialize_po", "read_batch"])
def test_po_replaced_record_classes_get_the_tags_built(tmp_path, monkeypatch, read):
    path = tmp_path / "messages.po"
    path.write_text(PO, encoding="utf-8")
    expected = read(path)
    assert expected["Open %s in %d"].tags is not None and expected["Plain"].tags is None
    monkeypatch.setattr(structure, "Data", _Recorded)
    monkeypatch.setattr(structure, "BaseStructure", lambda *args: args)
    units = read(path) if read is _po_batches else _po_whole(path)[2]
    assert list(units) == list(expected)
    for unit_id, unit in expected.items():
        # Data(source, target, targets, plural, tags, meta, status, comments, previous, next, extensions)
        args = units[unit_id].args
        assert (args[0], args[1], args[4]) == (unit.source, unit.target, unit.tags)
        assert dict(args[10]) == unit.extensions
