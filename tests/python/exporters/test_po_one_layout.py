"""Every road that writes a document as PO writes the same bytes: the
document's own export, the write doors and their async twins, the in-memory
PO lane and the export of the same catalog read as a stream."""

import asyncio
import glob
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import varno
import varno._interchange_native as native
import varno.parse.write.async_ as write_async
from varno.parsers.interchange import try_native_base_po_export

from exporters.po_support import msgfmt_check

LONG = "This message is long enough that a writer which wraps at seventy-eight columns has to break it"

# The catalog of the issue: a header in its own order, a long msgid with a
# format flag, a context, plural forms, placeholders beside plain text, and
# an obsolete entry.
ISSUE_CATALOG = f'''# Translator of the header
msgid ""
msgstr ""
"Project-Id-Version: demo 1.0\\n"
"Language: de\\n"
"MIME-Version: 1.0\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

#. a plain unit
#: src/app.py:3
msgid "Save"
msgstr "Speichern"

#, python-format
msgid "{LONG} %(name)s"
msgstr "{LONG.upper()} %(name)s"

#, c-format
msgid "%d files of %s"
msgstr "%d Dateien von %s"

msgctxt "menu"
msgid "Open"
msgstr "Öffnen"

msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d Datei"
msgstr[1] "%d Dateien"

#, fuzzy
msgid "Goodbye"
msgstr "Tschüss"

#~ msgid "Gone"
#~ msgstr "Weg"
'''

SMALL_CATALOG = '''msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"
"Language: fr\\n"

msgid "Hello"
msgstr "Bonjour"

msgid "Line one\\nline two, then tab\\tand \\"quotes\\""
msgstr ""
'''

NO_LANGUAGE_CATALOG = '''msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"

msgid "Untranslated"
msgstr ""

msgid "Hi %(user)s"
msgstr ""
'''

HAND_MADE = {"issue": ISSUE_CATALOG, "small": SMALL_CATALOG, "no-language": NO_LANGUAGE_CATALOG}

REPOSITORY = Path(__file__).resolve().parents[3]

# Where installed packages keep their catalogs: the wheels of the test
# interpreter and of the system, and the data of system packages.
CATALOG_ROOTS = [
    *glob.glob(os.path.join(os.path.dirname(os.__file__), "site-packages")),
    *glob.glob("/usr/lib/python3*"),
    "/usr/share",
]
SHIPPED_SAMPLE = 6


def _shipped(pattern):
    found = []
    for root in CATALOG_ROOTS:
        found.extend(glob.glob(os.path.join(root, "**", pattern), recursive=True))
    return sorted(set(found))


def _sample(paths):
    """A few catalogs, each of another package (its domain), spread over the
    packages in a fixed order; German ones first where there are, for their
    plural forms."""
    german = [path for path in paths if f"{os.sep}de{os.sep}" in path]
    chosen = {}
    for path in german or paths:
        chosen.setdefault(Path(path).stem, path)
    names = sorted(chosen)
    step = max(1, len(names) // SHIPPED_SAMPLE)
    return [chosen[name] for name in names[::step]][:SHIPPED_SAMPLE]


def _roads(document, directory):
    """The bytes each road writes for `document`, by road name."""
    written = {}

    def put(name, write):
        path = directory / f"{name}.po"
        write(path)
        written[name] = path.read_bytes()

    put("doc.export.po", lambda path: document.export.po(path))
    put("varno.parse.write.po", lambda path: varno.parse.write.po(document, path))
    put("varno.export.po", lambda path: varno.export.po(document, path))
    put("varno.write.po", lambda path: varno.write.po(document, path))
    put("varno.async_.export.po", lambda path: asyncio.run(varno.async_.export.po(document, path)))
    put("varno.async_.write.po", lambda path: asyncio.run(varno.async_.write.po(document, path)))
    put("varno.parse.write.async_.po", lambda path: asyncio.run(write_async.po(document, path)))
    for mode in ("auto", "gettext", "source"):
        put(f"lane {mode}", lambda path: _lane(document, path, mode))
        put(f"native export_base_po {mode}", lambda path: _native(document, path, mode))
    return written


def _lane(document, path, mode):
    count = try_native_base_po_export(document, path, mode=mode)
    assert count == _entry_count(path)


def _native(document, path, mode):
    count = native.export_base_po(document, path, mode)
    assert count == _entry_count(path)


def _entry_count(path):
    """The entries msgcat counts in a written catalog, the header not counted."""
    text = Path(path).read_text(encoding="utf-8")
    return sum(1 for line in text.splitlines() if line.startswith(("msgid ", "#~ msgid "))) - 1


def _assert_one_layout(source, tmp_path):
    whole = varno.parse.file(str(source))
    written = _roads(whole, tmp_path)
    streamed = tmp_path / "streamed.po"
    varno.stream.po(str(source)).export.po(streamed)
    written["streamed export.po"] = streamed.read_bytes()
    expected = written["doc.export.po"]
    assert {name: text for name, text in written.items() if text != expected} == {}
    msgfmt_check(tmp_path / "doc.export.po.po")
    return expected


@pytest.mark.skipif(shutil.which("msgfmt") is None, reason="GNU gettext is not installed")
@pytest.mark.parametrize("name", list(HAND_MADE))
def test_hand_made_catalogs_take_one_layout_on_every_road(tmp_path, name):
    source = tmp_path / "in.po"
    source.write_text(HAND_MADE[name], encoding="utf-8")
    output = tmp_path / "out"
    output.mkdir()
    _assert_one_layout(source, output)


def test_the_issue_catalog_is_laid_out_as_the_exporter_lays_it_out(tmp_path):
    source = tmp_path / "in.po"
    source.write_text(ISSUE_CATALOG, encoding="utf-8")
    target = tmp_path / "lane.po"
    # The reader keeps no obsolete entry: six entries.
    assert try_native_base_po_export(varno.parse.file(str(source)), target) == 6
    text = target.read_text(encoding="utf-8")
    # The header in the catalog's own order, nothing added to it; the long
    # msgid wrapped; no blank line after the last entry.
    header = text.split("\n\n", 1)[0]
    assert [line.split(":")[0] for line in header.splitlines()[3:]] == [
        '"Project-Id-Version', '"Language', '"MIME-Version', '"Content-Type', '"Plural-Forms'
    ]
    assert 'msgid ""\n"This message is long' in text
    assert max(len(line) for line in text.splitlines()) <= 79
    assert not text.endswith("\n\n")


def test_the_example_catalog_takes_one_layout(tmp_path):
    _assert_one_layout(REPOSITORY / "examples" / "demo.po", tmp_path)


def _shipped_catalogs():
    """PO files packages ship; where none ship any, the catalogs they ship
    compiled, for `msgunfmt` to give back as PO text."""
    sources = _sample(_shipped("*.po"))
    if sources:
        return [("po", path) for path in sources]
    return [("mo", path) for path in _sample(_shipped("*.mo"))]


SHIPPED = _shipped_catalogs()


@pytest.mark.skipif(shutil.which("msgfmt") is None, reason="GNU gettext is not installed")
@pytest.mark.parametrize("kind, path", SHIPPED or [pytest.param(None, None, marks=pytest.mark.skip(
    reason="no installed package ships a PO catalog or a compiled one on this machine"))])
def test_catalogs_that_packages_ship_take_one_layout(tmp_path, kind, path):
    if kind == "mo":
        if shutil.which("msgunfmt") is None:
            pytest.skip("only compiled catalogs ship here, and msgunfmt is not installed")
        result = subprocess.run(["msgunfmt", path], capture_output=True)
        if result.returncode != 0:
            pytest.skip(f"msgunfmt cannot read {path}: {result.stderr.decode(errors='replace').strip()}")
        if b"charset=UTF-8" not in result.stdout.split(b"\n\n", 1)[0]:
            pytest.skip(f"{path} is not a UTF-8 catalog")
        source = tmp_path / "shipped.po"
        source.write_bytes(result.stdout)
    else:
        source = Path(path)
    output = tmp_path / "out"
    output.mkdir()
    _assert_one_layout(source, output)


@pytest.mark.parametrize("alias", ["target_as_source", "msgid_as_id"])
def test_target_as_source_writes_each_unit_id_as_its_msgid(tmp_path, alias):
    # As the document whose sources are the unit ids, but for the units that
    # name their msgid or hold a context in their id.
    units = {
        "greeting": varno.types.Data("Hello", "Hallo"),
        "files": varno.types.Data("%(count)d files", "%(count)d Dateien"),
        "menu\x04Open": varno.types.Data("Open it", "Öffnen"),
        "named": varno.types.Data("Named", "Benannt", extensions={"po_msgid": "Own msgid"}),
    }
    document = varno.types.BaseStructure("en", "de", units, ("de",))
    target = tmp_path / "ids.po"
    assert try_native_base_po_export(document, target, mode=alias) == 4
    sources = {
        "greeting": varno.types.Data("greeting", "Hallo"),
        "files": varno.types.Data("files", "%(count)d Dateien"),
        "menu\x04Open": units["menu\x04Open"],
        "named": units["named"],
    }
    expected = tmp_path / "sources.po"
    varno.types.BaseStructure("en", "de", sources, ("de",)).export.po(expected)
    assert target.read_bytes() == expected.read_bytes()
    assert document.data["greeting"].extensions == {}


def test_the_lane_refuses_a_mode_it_does_not_know_and_declines_a_catalog_of_several_locales(tmp_path):
    source = tmp_path / "in.po"
    source.write_text(SMALL_CATALOG, encoding="utf-8")
    document = varno.parse.file(str(source))
    with pytest.raises(ValueError, match=r"^PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', "
                                         r"got 'msgid'$"):
        try_native_base_po_export(document, tmp_path / "bad.po", mode="msgid")
    document.target_locale = None
    document.target_locales = ("de", "fr")
    assert try_native_base_po_export(document, tmp_path / "split.po") is None
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.po"]
