"""A regenerated file hands no external entity on to the next tool: the
document type declaration loses its external and parameter entity
declarations and its parameter entity references, and keeps its name,
external identifier and internal entities; a document that refers to a
dropped entity is refused as the readers refuse it. Packages copied member
by member are refused when a member declares such an entity or any
external DTD."""

from __future__ import annotations

import os
import re
import zipfile
from pathlib import Path

import pytest

import varno
from originals import DECLARATION, TMX, XLIFF, XLIFF2, build_docx, build_idml, build_pptx, build_xlsx, document_of
from originals import hello_unit, regenerate, set_translation, suffix

OUTSIDE = (
    '<!DOCTYPE {root} SYSTEM "file:///etc/passwd" [<!ENTITY ext SYSTEM "file:///etc/passwd">'
    '<!ENTITY % pe SYSTEM "http://example.invalid/x.dtd"> %pe; <!ENTITY int "internal text">]>\n'
)
POINTING_OUTSIDE = re.compile(r"%\s*pe|ENTITY ext|example\.invalid")


def _with_declaration(text: str, root: str) -> str:
    return text.replace(DECLARATION, DECLARATION + OUTSIDE.format(root=root), 1)


def _edited_member(package: Path, member: str, edit) -> Path:
    with zipfile.ZipFile(package) as original:
        members = [(info, original.read(info)) for info in original.infolist()]
    with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as copy:
        for info, data in members:
            copy.writestr(info, edit(data.decode("utf-8")).encode("utf-8") if info.filename == member else data)
    return package


def _xlsx_with(tmp_path: Path, cell: str = "") -> Path:
    def edit(text: str) -> str:
        end = text.index("?>") + 2 if "?>" in text else 0
        text = text[:end] + OUTSIDE.format(root="worksheet") + text[end:]
        return text.replace("</sheetData>", cell + "</sheetData>") if cell else text

    return _edited_member(build_xlsx(tmp_path), "xl/worksheets/sheet1.xml", edit)


def _text_original(name: str, text: str, root: str):
    def build(tmp_path: Path) -> Path:
        path = tmp_path / name
        path.write_text(_with_declaration(text, root), encoding="utf-8")
        return path

    return build


XML_ORIGINALS = {
    "xliff": _text_original("original.xlf", XLIFF, "xliff"),
    "xliff2": _text_original("original2.xlf", XLIFF2, "xliff"),
    "tmx": _text_original("original.tmx", TMX, "tmx"),
}


def _xml_texts(path: Path) -> str:
    if zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as package:
            return "".join(package.read(name).decode("utf-8", "replace") for name in package.namelist())
    return path.read_text(encoding="utf-8")


@pytest.mark.parametrize("kind", sorted(XML_ORIGINALS))
def test_regeneration_drops_what_points_outside_and_keeps_internal_entities(tmp_path, kind):
    original = XML_ORIGINALS[kind](tmp_path)
    document = document_of(original)
    set_translation(document, hello_unit(document), "Neu")
    output = tmp_path / ("out" + suffix(kind))
    regenerate(kind, document, original, output)
    written = _xml_texts(output)
    assert POINTING_OUTSIDE.search(written) is None, written[:400]
    root = kind.rstrip("2")
    assert f'<!DOCTYPE {root} SYSTEM "file:///etc/passwd" [' in written
    assert '<!ENTITY int "internal text">' in written
    assert any(unit.source == "Hello" for unit in varno.parse.file(str(output)).data.values())


@pytest.mark.parametrize("cell", ["", '<row r="3"><c r="A3" t="inlineStr"><is><t>&ext;</t></is></c></row>'],
                         ids=["declared", "referred-to"])
def test_a_workbook_whose_part_declares_an_outside_entity_is_refused_naming_file_and_part(tmp_path, cell):
    # A workbook is copied part by part like the other packages, so it is
    # held to their rule: refused when read and when regenerated.
    plain = tmp_path / "plain"
    plain.mkdir()
    document = document_of(build_xlsx(plain))
    original = _xlsx_with(tmp_path, cell)
    message = "^" + re.escape(str(original)) + ": .*external DTD or entity: xl/worksheets/sheet1.xml$"
    with pytest.raises(ValueError, match=message):
        varno.parse.file(str(original))
    set_translation(document, hello_unit(document), "Neu")
    output = tmp_path / "out.xlsx"
    with pytest.raises(ValueError, match=message):
        regenerate("xlsx", document, original, output)
    assert not output.exists()


EXTERNAL_DTD = '<!DOCTYPE {root} SYSTEM "file:///etc/passwd">\n'


def _package_with_external_dtd(kind: str, tmp_path: Path) -> tuple[Path, str]:
    builders = {"idml": build_idml, "docx": build_docx, "pptx": build_pptx}
    members = {"idml": "Stories/Story_u1.xml", "docx": "word/document.xml", "pptx": "docProps/core.xml"}

    def edit(text: str) -> str:
        end = text.index("?>") + 2 if "?>" in text else 0
        root = re.search(r"<([\w:]+)", text[end:]).group(1)
        return text[:end] + EXTERNAL_DTD.format(root=root) + text[end:]

    return _edited_member(builders[kind](tmp_path), members[kind], edit), members[kind]


@pytest.mark.parametrize("backend", ["worker", "python"])
@pytest.mark.parametrize("kind", ["idml", "docx", "pptx"])
def test_a_package_whose_member_points_outside_is_refused(tmp_path, monkeypatch, kind, backend):
    if backend == "python":
        if kind == "idml":
            pytest.skip("IDML has one road")
        monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    original, member = _package_with_external_dtd(kind, tmp_path)
    document = document_of(original)
    set_translation(document, hello_unit(document), "Neu")
    output = tmp_path / ("out" + suffix(kind))
    with pytest.raises(ValueError if kind == "idml" else varno.office.errors.OfficePackageError) as raised:
        regenerate(kind, document, original, output)
    assert str(raised.value).endswith("declares an external DTD or entity: " + member)
    assert sorted(os.listdir(tmp_path)) == [original.name]


@pytest.mark.parametrize(
    ("source", "refused"),
    [
        # Inside CDATA "&ext;" is text: nothing refers to the entity.
        ("<![CDATA[a &ext; b]]>", False),
        ("a &ext; b", True),
    ],
    ids=["only-in-cdata", "referred-to"],
)
def test_a_dropped_entity_is_refused_naming_the_file_only_where_referred_to(tmp_path, source, refused):
    text = (
        '<?xml version="1.0"?>\n<!DOCTYPE xliff [<!ENTITY ext SYSTEM "file:///etc/passwd">]>\n'
        '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">\n'
        '<file original="a" source-language="en" target-language="de" datatype="plaintext"><body>\n'
        f'<trans-unit id="1"><source>{source}</source></trans-unit>\n'
        '<trans-unit id="2"><source>Hello</source><target>Hallo</target></trans-unit>\n</body></file></xliff>\n'
    )
    original = tmp_path / "original.xlf"
    original.write_text(text, encoding="utf-8")
    plain = tmp_path / "plain.xlf"
    plain.write_text(text.replace(source, "plain"), encoding="utf-8")
    document = varno.parse.file(str(plain))
    document.data["2"].target = "Servus"
    output = tmp_path / "out.xlf"
    if refused:
        with pytest.raises(ValueError, match="^" + re.escape(str(original)) + ": unresolved XML entity reference: &ext;$"):
            document.regen.xliff(str(original), str(output))
        assert not output.exists()
        return
    document.regen.xliff(str(original), str(output))
    written = output.read_text(encoding="utf-8")
    assert "<!ENTITY ext" not in written and "<![CDATA[a &ext; b]]>" in written and "Servus" in written
