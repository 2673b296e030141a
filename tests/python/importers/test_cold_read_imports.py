"""What a fresh process loads to read one small file: its own format's
reader, and no other format's reader, front-end road or table it does not use."""

import json
import os
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

from import_fixtures import PO_TEXT, XLIFF_SINGLE, tmx_text

# The reader of each format, and the front-end road module that calls it.
_READER_MODULES = {
    "po": ("varno.po.reader.extraction", "varno.importers.po"),
    "xliff": ("varno.xliff.reader", "varno.importers.xliff"),
    "tmx": ("varno.tmx.reader.extraction", "varno.importers.tmx"),
    "json_i18n": ("varno.parsers.json_i18n", "varno.importers.markup"),
    "html": ("varno.parsers.html", "varno.importers.markup"),
    "idml": ("varno.parsers.idml", "varno.importers.markup"),
    "csv": ("varno.parsers.csv", "varno.importers.sheets"),
    "xlsx": ("varno.parsers.xlsx", "varno.importers.sheets"),
    "varno": ("varno.parsers.varno", "varno.importers.native_formats"),
}

# Loaded by no small read of these formats: the MessageFormat parser, TMX
# conversion, the exporters, and the stdlib modules of spools and archives.
_NEVER_LOADED = (
    "varno.messages.message_format", "varno.importers.conversion", "varno.po.writer",
    "varno.xliff.writer", "varno.tmx.writer", "openpyxl", "asyncio", "tqdm", "zipfile", "logging",
)

_CSV_TEXT = "source,target\nHello,Hallo\nBye,Tschüss\n"
_JSON_TEXT = json.dumps({"menu": {"open": "Open", "close": "Close"}})
_HTML_TEXT = "<!DOCTYPE html><html><head><title>T</title></head><body><p>Hello <b>world</b></p></body></html>"

# What records are made with: the records are plain classes, and only
# asking for their dataclass field table loads these.
_RECORD_MACHINERY = ("dataclasses", "inspect", "ast", "dis", "tokenize", "varno.data.record_fields")

# File name, text, the formats whose readers the read may load, and the
# modules it must not load beside the other formats' readers: a file named
# by its extension needs no XML parser, a PO file no markup escapes, writers,
# language table, placeholder records, match result or record machinery, and
# no other format the gettext plural rules; and no threads module, as a
# plain read starts no thread.
_CASES = [
    (
        "de.po",
        PO_TEXT,
        {"po"},
        (
            "lxml.etree", "html", "varno.tabular", "varno.data.lang_codes", "varno.parse.write",
            "varno.placeholders", "varno.types.match", "json", "copy", "varno.io.json", "threading",
            *_RECORD_MACHINERY,
        ),
    ),
    ("a.xlf", XLIFF_SINGLE, {"xliff"}, ("varno.messages.plural_rules",)),
    ("a.tmx", tmx_text(3), {"tmx"}, ("varno.messages.plural_rules",)),
    ("en.json", _JSON_TEXT, {"json_i18n"}, ("lxml.etree",)),
    ("a.csv", _CSV_TEXT, {"csv"}, ("lxml.etree",)),
    ("a.html", _HTML_TEXT, {"html"}, ()),
]

# The probe names the modules it watches in plain text, so that it loads
# no module of its own (json among them) before it looks.
_PROBE = """
import sys, varno
document = varno.parse.file(sys.argv[1])
print(len(document.data), *sorted(m for m in sys.argv[2].split(",") if m in sys.modules))
"""


def _probe(probe: str, path: str, watched: list[str], **options: object) -> tuple[int, list[str]]:
    """The units read and the watched modules loaded by a fresh process running `probe`."""
    result = subprocess.run(
        [sys.executable, "-c", probe, path, ",".join(watched)], capture_output=True, text=True, check=True,
        **options,  # type: ignore[call-overload]
    )
    units, *loaded = result.stdout.split()
    return int(units), loaded


@pytest.mark.parametrize(("name", "text", "own", "also_not_loaded"), _CASES, ids=[case[0] for case in _CASES])
def test_a_fresh_read_loads_only_its_formats_reader(write_file, name, text, own, also_not_loaded) -> None:
    path = write_file(name, text)
    others = [module for fmt, modules in _READER_MODULES.items() if fmt not in own for module in modules]
    # A road module shared with the file's own format is no stranger.
    own_modules = {module for fmt in own for module in _READER_MODULES[fmt]}
    watched = sorted({*others, *_NEVER_LOADED, *also_not_loaded} - own_modules)
    units, loaded = _probe(_PROBE, path, watched)
    assert units > 0
    assert loaded == []


_PACKAGE_TYPES = "http://schemas.openxmlformats.org/package/2006/content-types"
_RELATIONSHIPS = "http://schemas.openxmlformats.org/package/2006/relationships"
_OFFICE_DOCUMENT = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"
_MAIN_TYPES = {
    "docx": ("word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"),
    "pptx": ("ppt/slides/slide1.xml", "application/vnd.openxmlformats-officedocument.presentationml.slide+xml"),
}
_WORD = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
_DRAWING = "http://schemas.openxmlformats.org/drawingml/2006/main"
_PRESENTATION = "http://schemas.openxmlformats.org/presentationml/2006/main"


def _office_file(path: Path, fmt: str) -> str:
    """A small package: a bold and a plain run (DOCX), one text box on one slide (PPTX)."""
    part, content_type = _MAIN_TYPES[fmt]
    entries = {"_rels/.rels": f'<Relationships xmlns="{_RELATIONSHIPS}"><Relationship Id="rId1" '
                              f'Type="{_OFFICE_DOCUMENT}" Target="{"word/document.xml" if fmt == "docx" else "ppt/presentation.xml"}"/>'
                              "</Relationships>"}
    overrides = f'<Override PartName="/{part}" ContentType="{content_type}"/>'
    if fmt == "docx":
        entries[part] = (f'<w:document xmlns:w="{_WORD}"><w:body><w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Bold </w:t></w:r>'
                         "<w:r><w:t>then plain</w:t></w:r></w:p></w:body></w:document>")
    else:
        main = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"
        overrides += f'<Override PartName="/ppt/presentation.xml" ContentType="{main}"/>'
        entries["ppt/presentation.xml"] = (
            f'<p:presentation xmlns:p="{_PRESENTATION}" xmlns:r="http://schemas.openxmlformats.org/officeDocument/'
            '2006/relationships"><p:sldIdLst><p:sldId id="256" r:id="rId2"/></p:sldIdLst></p:presentation>')
        entries["ppt/_rels/presentation.xml.rels"] = (
            f'<Relationships xmlns="{_RELATIONSHIPS}"><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/'
            'officeDocument/2006/relationships/slide" Target="slides/slide1.xml"/></Relationships>')
        entries[part] = (f'<p:sld xmlns:p="{_PRESENTATION}" xmlns:a="{_DRAWING}"><p:cSld><p:spTree><p:sp><p:txBody>'
                         "<a:bodyPr/><a:p><a:r><a:t>Slide text</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>")
    entries["[Content_Types].xml"] = (f'<Types xmlns="{_PACKAGE_TYPES}"><Default Extension="rels" ContentType="'
                                      'application/vnd.openxmlformats-package.relationships+xml"/>'
                                      f'<Default Extension="xml" ContentType="application/xml"/>{overrides}</Types>')
    with zipfile.ZipFile(path, "w") as archive:
        for name, text in entries.items():
            archive.writestr(name, text)
    return str(path)


# A read through the worker: the worker client and no in-process reader (nor
# its XML library), no reinsertion, spool or regeneration module, no event
# loop and no progress bar library.
_OFFICE_NEVER_LOADED = (
    "lxml.etree", "sqlite3", "varno.office.package", "varno.office.docx", "varno.office.pptx",
    "varno.office.extraction", "varno.office.reinsert_exports", "varno.office.worker_reinsertion",
    "varno.office.one_shot", "varno.office.translation_records", "varno.exporters.regen",
)


@pytest.mark.parametrize("fmt", ["docx", "pptx"])
def test_a_fresh_office_read_through_the_worker_loads_only_the_worker_road(tmp_path, fmt) -> None:
    from varno.office import process

    if not process.worker_available():
        pytest.skip("the varno-office worker is not built")
    path = _office_file(tmp_path / ("a." + fmt), fmt)
    others = [module for modules in _READER_MODULES.values() for module in modules if module != "varno.importers.markup"]
    never = [module for module in _NEVER_LOADED if module != "zipfile"]  # the package is a ZIP archive
    watched = sorted({*others, *never, *_OFFICE_NEVER_LOADED})
    environment = {key: value for key, value in os.environ.items() if key != "VARNO_OFFICE_BACKEND"}
    units, loaded = _probe(_PROBE, path, watched, env=environment)
    assert units > 0
    assert loaded == []


def test_names_of_the_lazy_packages_stay_reachable() -> None:
    # Every public name of the front end and the message package resolves
    # (from a fresh process, so nothing was loaded before), and a star import
    # offers them all.
    probe = (
        "import varno.importers as i, varno.messages as m\n"
        "missing = [n for p in (i, m) for n in p.__all__ if not hasattr(p, n)]\n"
        "ns = {}; exec('from varno.importers import *; from varno.messages import *', ns)\n"
        "print(missing, sorted(set(i.__all__) | set(m.__all__)) == sorted(k for k in ns if k != '__builtins__'),"
        " i._peek_xml_root.__name__, i.po.__name__, 'gettext_plural' in dir(m) or 'GettextPluralRule' in dir(m))"
    )
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=True)
    assert result.stdout.split() == ["[]", "True", "_peek_xml_root", "varno.importers.po", "True"]


def test_an_unknown_name_of_a_lazy_package_is_an_attribute_error() -> None:
    import varno.importers
    import varno.messages

    for package in (varno.importers, varno.messages):
        with pytest.raises(AttributeError, match="no attribute 'no_such_name'"):
            package.no_such_name  # noqa: B018


# A small catalog read and written back: the PO writer and none of the
# other formats' writers, no spool or spill file (nor the modules that make
# them), no copying, no line wrapper while no field is long, and no threads
# module, as the write starts no thread. (The
# writer decodes the header's metadata as the reader kept it, in JSON.)
_PO_ROUND_TRIP_NEVER_LOADED = (
    "varno.xliff.writer", "varno.tmx.writer", "varno.exporters.csv", "varno.exporters.json_i18n",
    "varno.po.writer.spool", "varno.export_projection", "sqlite3", "tempfile", "copy", "textwrap", "zipfile",
    "asyncio", "logging", "lxml.etree", "threading", *_RECORD_MACHINERY,
)

_ROUND_TRIP_PROBE = """
import sys, varno
document = varno.parse.file(sys.argv[1])
document.export.po(sys.argv[1] + ".out.po")
print(len(document.data), *sorted(m for m in sys.argv[2].split(",") if m in sys.modules))
"""


def test_a_fresh_po_read_and_write_loads_only_the_po_roads(write_file) -> None:
    path = write_file("de.po", PO_TEXT)
    others = [module for fmt, modules in _READER_MODULES.items() if fmt != "po" for module in modules]
    units, loaded = _probe(_ROUND_TRIP_PROBE, path, sorted({*others, *_PO_ROUND_TRIP_NEVER_LOADED}))
    assert units > 0
    assert loaded == []
    assert Path(path + ".out.po").read_text(encoding="utf-8").startswith('msgid ""')
