"""One road per format: every door that reads a file and every door that
writes a document give the same bytes, for every source format and every
writer.

The sources are small files of seven formats (PO, XLIFF, TMX, CSV, XLSX,
JSON i18n and the package's own `.varno`, itself read from PO). Each is
read through each reading door (whole or streamed, detected or named) and
written through each writing door (the document's method, the module
functions, the exporter namespace, the asynchronous twins and the facade's
output by suffix); every pair must give the bytes of `varno.parse.file`
followed by `varno.export`.
"""

import asyncio
import io
import zipfile
from pathlib import Path

import pytest

import varno
import varno.exporters
import varno.parse.write
import varno.parse.write.async_
from varno.facade import Varno

PO = """msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"
"Language: de\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

#. shown on the start page
#: src/start.c:12
msgid "Hello %s"
msgstr "Hallo %s"

msgctxt "menu"
msgid "Open file"
msgstr "Datei öffnen"

#, fuzzy, c-format
msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d Datei"
msgstr[1] "%d Dateien"

msgid "Untranslated"
msgstr ""
"""

XLIFF = """<?xml version="1.0" encoding="UTF-8"?>
<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">
<file original="app.properties" datatype="plaintext" source-language="en" target-language="de"><body>
<trans-unit id="hello"><source>Hello %s</source><target state="translated">Hallo %s</target><note>greeting</note></trans-unit>
<trans-unit id="open"><source>Open <g id="1">file</g></source><target>Datei <g id="1">öffnen</g></target></trans-unit>
<trans-unit id="new"><source>New</source></trans-unit>
</body></file></xliff>
"""

TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4"><header creationtool="tool" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/><body>
<tu tuid="hello"><prop type="x-domain">ui</prop><tuv xml:lang="en"><seg>Hello %s</seg></tuv><tuv xml:lang="de"><seg>Hallo %s</seg></tuv></tu>
<tu tuid="open"><tuv xml:lang="en"><seg>Open <bpt i="1">&lt;b&gt;</bpt>file<ept i="1">&lt;/b&gt;</ept></seg></tuv><tuv xml:lang="de"><seg>Datei öffnen</seg></tuv></tu>
<tu tuid="new"><tuv xml:lang="en"><seg>New</seg></tuv></tu>
</body></tmx>
"""

CSV = "id,source,de,status\nhello,Hello %s,Hallo %s,translated\nopen,Open file,Datei öffnen,\nnew,New,,\n"

JSON_I18N = '{"de": {"greeting": {"hello": "Hallo %s"}, "open": "Datei öffnen"}}'

# Each source format: its file name and the reading door of that format.
SOURCES = {
    "po": ("de.po", varno.parse.po, varno.stream.po),
    "xliff": ("app.xlf", varno.parse.xliff, varno.stream.xliff),
    "tmx": ("memory.tmx", varno.parse.tmx, varno.stream.tmx),
    "csv": ("table.csv", varno.parse.csv, varno.stream.csv),
    "xlsx": ("table.xlsx", varno.parse.xlsx, varno.stream.xlsx),
    "json_i18n": ("de.json", varno.parse.json_i18n, varno.stream.json_i18n),
    "varno": ("document.varno", varno.parse.varno, varno.stream.varno),
}

# Each writer and the suffix of its output.
WRITERS = {
    "po": ".po", "xliff": ".xlf", "tmx": ".tmx", "csv": ".csv", "xlsx": ".xlsx", "json": ".json",
    "json_i18n": ".json", "varno": ".varno",
}

# The facade writes by suffix: the writers it reaches that way (a ".json"
# file is the package's own JSON document unless the source was JSON i18n).
BY_SUFFIX = {"po", "xliff", "tmx", "csv", "xlsx", "varno"}


@pytest.fixture(scope="module")
def sources(tmp_path_factory) -> Path:
    directory = tmp_path_factory.mktemp("sources")
    (directory / "de.po").write_text(PO, encoding="utf-8")
    (directory / "app.xlf").write_text(XLIFF, encoding="utf-8")
    (directory / "memory.tmx").write_text(TMX, encoding="utf-8")
    (directory / "table.csv").write_text(CSV, encoding="utf-8")
    (directory / "de.json").write_text(JSON_I18N, encoding="utf-8")
    _write_xlsx(directory / "table.xlsx")
    varno.parse.file(str(directory / "de.po")).export.varno(directory / "document.varno")
    return directory


def _write_xlsx(path: Path) -> None:
    import openpyxl

    book = openpyxl.Workbook()
    sheet = book.active
    for row in CSV.splitlines():
        sheet.append(row.split(","))
    book.save(path)


def _reading_doors(source: str):
    _, parse_named, stream_named = SOURCES[source]
    return {
        "parse.file": varno.parse.file,
        "parse." + source: parse_named,
        "stream.file": varno.stream.file,
        "stream." + source: stream_named,
        "Varno.parse": lambda path: Varno.parse(path).document,
    }


def _writing_doors(writer: str):
    doors = {
        "document.export": lambda document, path: getattr(document.export, writer)(path),
        "varno.export": lambda document, path: getattr(varno.export, writer)(document, path),
        "varno.write": lambda document, path: getattr(varno.write, writer)(document, path),
        "varno.parse.write": lambda document, path: getattr(varno.parse.write, writer)(document, path),
        "varno.exporters.write": lambda document, path: getattr(varno.exporters.write, writer)(document, path),
        "varno.parse.write.async_": lambda document, path: asyncio.run(
            getattr(varno.parse.write.async_, writer)(document, path)
        ),
        "varno.export.async_": lambda document, path: asyncio.run(getattr(varno.export.async_, writer)(document, path)),
    }
    if writer in BY_SUFFIX:
        doors["Varno.output"] = lambda document, path: Varno(document).output(path)
    return doors


def _content(path: Path) -> bytes:
    data = path.read_bytes()
    if path.suffix != ".xlsx":
        return data
    # A workbook records when it was written; every other part must match.
    with zipfile.ZipFile(io.BytesIO(data)) as book:
        return b"".join(
            name.encode() + b"\0" + book.read(name) for name in sorted(book.namelist()) if name != "docProps/core.xml"
        )


# The one difference the documents themselves hold: a streamed XLIFF file
# keeps each unit's target under its locale, where the whole document, which
# knows the file has that one target language, moves it into the unit's own
# target. The `.varno` writer writes the units as they are, so the two
# spellings differ there; every writer of translations writes the same file.
KEPT_APART = {("xliff", "varno")}


@pytest.mark.parametrize("writer", list(WRITERS))
@pytest.mark.parametrize("source", list(SOURCES))
def test_every_door_gives_the_same_bytes(sources, tmp_path, source, writer):
    path = str(sources / SOURCES[source][0])
    suffix = WRITERS[writer]
    expected_path = tmp_path / ("expected" + suffix)
    varno.export.__dict__[writer](varno.parse.file(path), expected_path)
    expected = _content(expected_path)
    differing = []
    for reading, read in _reading_doors(source).items():
        for writing, write in _writing_doors(writer).items():
            streamed = reading.startswith("stream.")
            if streamed and ((source, writer) in KEPT_APART or writing == "Varno.output"):
                continue  # the facade holds whole documents
            output = tmp_path / f"{reading}-{writing}{suffix}"
            write(read(path), output)
            if _content(output) != expected:
                differing.append(f"{reading} -> {writing}")
    assert differing == []


def test_a_streamed_xliff_document_keeps_the_translations_of_the_whole_one(sources, tmp_path):
    path = str(sources / "app.xlf")
    varno.parse.file(path).export.varno(tmp_path / "whole.varno")
    varno.stream.file(path).export.varno(tmp_path / "streamed.varno")
    whole = varno.parse.file(str(tmp_path / "whole.varno"))
    streamed = varno.parse.file(str(tmp_path / "streamed.varno"))
    assert [(unit_id, unit.target) for unit_id, unit in whole.data.items()] == [
        (unit_id, unit.targets["de"].text if "de" in unit.targets else unit.target)
        for unit_id, unit in streamed.data.items()
    ]
