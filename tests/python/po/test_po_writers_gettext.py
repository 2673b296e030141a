"""Every PO writer writes what gettext and the package's readers read back.

A string far longer than a line may be goes on continuation lines; repeated
sources from TMX or XLIFF get a context, as in the PO export; plural forms
the catalog has no msgstr for are named in a warning.
"""

import logging
import pathlib
import shutil
import subprocess

import pytest

import varno._interchange_native as native
from varno.data.structure import BaseStructure, Data, Plural, PluralCategory
from varno.po.writer import export_po
from varno.po.reader import PoExtractor

needs_gettext = pytest.mark.skipif(shutil.which("msgfmt") is None, reason="GNU gettext is not installed")

# About 5 MB, mostly one line, with escapes and multi-byte characters at every possible cut.
BIG = "é\\\"x" * 1_200_000 + "\n" + "short line\n" * 10 + "end"


def msgfmt_check(path: pathlib.Path) -> None:
    done = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(path)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def write_tmx(path: pathlib.Path, units: list[tuple[str, str]]) -> None:
    body = "".join(
        f'<tu tuid="u{n}"><tuv xml:lang="en"><seg>{source}</seg></tuv><tuv xml:lang="de"><seg>{target}</seg></tuv></tu>'
        for n, (source, target) in enumerate(units)
    )
    path.write_text(
        '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header srclang="en" datatype="plaintext"'
        ' segtype="sentence" adminlang="en" creationtool="t" creationtoolversion="1" o-tmf="t"/>'
        f"<body>{body}</body></tmx>",
        encoding="utf-8",
    )


def document() -> BaseStructure:
    return BaseStructure("en", "de", {"long": Data(source="long", target=BIG), "b": Data(source="b", target="B")})


@needs_gettext
@pytest.mark.parametrize("writer", ["export_po", "convert_interchange"])
def test_a_5_mb_string_reads_back(tmp_path, writer):
    out = tmp_path / "out.po"
    if writer == "export_po":
        export_po(document(), out)
    else:
        tmx = tmp_path / "in.tmx"
        write_tmx(tmp_path / "in.tmx", [("long", BIG.replace("\n", " ")), ("b", "B")])
        native.convert_interchange(str(tmx), str(out), "tmx", "po")
    msgfmt_check(out)
    expected = BIG.replace("\n", " ") if writer == "convert_interchange" else BIG
    assert dict(PoExtractor(str(out))._extract())["long"].target == expected
    reader = native.PoReader(str(out))
    assert {uid: d.target for uid, d in reader.read_batch()}["long"] == expected
    assert max(len(line) for line in out.read_bytes().split(b"\n")) <= 65536 + 2


@needs_gettext
def test_repeated_tmx_sources_become_distinct_messages(tmp_path):
    tmx = tmp_path / "in.tmx"
    write_tmx(tmx, [("Open", "Öffnen"), ("Open", "Aufmachen"), ("Close", "Schließen"), ("Open", "Öffne")])
    out = tmp_path / "out.po"
    assert native.convert_interchange(str(tmx), str(out), "tmx", "po") == 4
    msgfmt_check(out)
    units = list(PoExtractor(str(out))._extract())
    assert [(d.source, d.target) for _, d in units] == [
        ("Open", "Öffnen"), ("Open", "Aufmachen"), ("Close", "Schließen"), ("Open", "Öffne"),
    ]
    # The first keeps its plain message; the repeats carry their unit id as
    # context and in the marker comment.
    assert [d.extensions.get("po_msgctxt") for _, d in units] == [None, "u1", None, "u3"]
    assert [uid for uid, _ in units] == ["Open", "u1", "Close", "u3"]


def plural_document() -> BaseStructure:
    forms = {}
    for index, text in enumerate(["Datei", "Dateien", "Dateien!"]):
        uid = "file" if index == 0 else f"file[{index}]"
        forms[uid] = Data(
            source="file" if index == 0 else "files",
            target=text,
            plural=Plural(variant="files", category=None, extensions={"gettext_index": str(index)}),
            extensions={"po_entry_index": "0", "gettext_index": str(index)},
        )
    return BaseStructure(
        "en", "de", forms,
        extensions={"po_metadata_json": '{"Language":"de","Plural-Forms":"nplurals=2; plural=(n != 1);"}'},
    )


def test_plural_forms_past_nplurals_are_named(tmp_path, caplog):
    out = tmp_path / "out.po"
    with caplog.at_level(logging.WARNING):
        export_po(plural_document(), out)
    warned = [r.getMessage() for r in caplog.records if "plural" in r.getMessage()]
    assert len(warned) == 1 and "file[2]" in warned[0] and "2 plural forms" in warned[0]
    assert "Dateien!" not in out.read_text(encoding="utf-8")
