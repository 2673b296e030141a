"""The batch builders of the native module pause the cyclic garbage
collector only while they build, and leave it as they found it."""

import gc

import pytest

import varno._interchange_native as native

VARNO = '@varno 1\ndocument {\n  source_locale = "en"\n}\n\nunit "a" {\n  source = "x"\n}\n\nunit "b" {\n  source = "y"\n}\n'
XLIFF = (
    '<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
    '<file original="f" datatype="plaintext" source-language="en" target-language="de"><body>'
    '<trans-unit id="a"><source>x</source><target>y</target></trans-unit>'
    "</body></file></xliff>\n"
)
TMX = (
    '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
    'segtype="sentence" o-tmf="t" adminlang="en" srclang="en" datatype="plaintext"/><body>'
    '<tu tuid="a"><tuv xml:lang="en"><seg>x</seg></tuv><tuv xml:lang="de"><seg>y</seg></tuv></tu>'
    "</body></tmx>\n"
)
PO = 'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "x"\nmsgstr "y"\n'
BROKEN_PO = PO + '\nmsgid "unterminated\n'


def _write(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    return str(path)


BUILDERS = {
    "VarnoReader.read_batch": ("doc.varno", VARNO, lambda p: native.VarnoReader(p).read_batch()),
    "VarnoReader.read_target_batch": ("doc.varno", VARNO, lambda p: native.VarnoReader(p).read_target_batch("de")),
    "Reader.read_batch xliff": ("doc.xlf", XLIFF, lambda p: native.Reader(p, "xliff").read_batch()),
    "Reader.read_batch tmx": ("doc.tmx", TMX, lambda p: native.Reader(p, "tmx").read_batch()),
    "materialize_interchange": ("doc.xlf", XLIFF, lambda p: native.materialize_interchange(p, "xliff")),
    "PoReader.read_batch": ("doc.po", PO, lambda p: native.PoReader(p).read_batch()),
    "materialize_po": ("doc.po", PO, lambda p: native.materialize_po(p)),
}


@pytest.fixture
def collector_state():
    was_enabled = gc.isenabled()
    yield
    if was_enabled:
        gc.enable()
    else:
        gc.disable()


@pytest.mark.parametrize("name", sorted(BUILDERS))
@pytest.mark.parametrize("enabled", [True, False])
def test_the_collector_is_left_as_it_was_found(tmp_path, collector_state, name, enabled):
    file_name, text, build = BUILDERS[name]
    path = _write(tmp_path, file_name, text)
    gc.enable() if enabled else gc.disable()
    result = build(path)
    assert result
    assert gc.isenabled() is enabled


@pytest.mark.parametrize(
    ("file_name", "text", "build"),
    [
        ("broken.po", BROKEN_PO, lambda p: native.materialize_po(p)),
        ("broken.xlf", XLIFF.replace("</body>", ""), lambda p: native.materialize_interchange(p, "xliff")),
    ],
)
def test_a_failed_build_still_restores_the_collector(tmp_path, collector_state, file_name, text, build):
    path = _write(tmp_path, file_name, text)
    gc.enable()
    with pytest.raises((ValueError, OSError)):
        build(path)
    assert gc.isenabled()
