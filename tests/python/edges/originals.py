"""Small originals of every format that regeneration takes, and the table of
every writer: what each regeneration and export is called with.

Each original holds one translatable unit whose source is "Hello", so that
a test can give that unit any translation and find it again in the output.
"""

from __future__ import annotations

import asyncio
import inspect
import json
import zipfile
from collections.abc import Callable
from pathlib import Path
from typing import Any

import varno

DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>\n'
XLIFF = DECLARATION + (
    '<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">\n'
    '<file original="app" source-language="en" target-language="de" datatype="plaintext"><body>\n'
    '<trans-unit id="u1"><source>Hello</source><target>Hallo</target></trans-unit>\n'
    "</body></file></xliff>\n"
)
XLIFF2 = DECLARATION + (
    '<xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en" trgLang="de">\n'
    '<file id="f1"><unit id="u1"><segment><source>Hello</source><target>Hallo</target></segment></unit></file>\n'
    "</xliff>\n"
)
TMX = DECLARATION + (
    '<tmx version="1.4"><header srclang="en" datatype="plaintext" segtype="sentence" adminlang="en" '
    'creationtool="t" creationtoolversion="1" o-tmf="x"/>\n<body>\n'
    '<tu tuid="u1"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>\n'
    "</body></tmx>\n"
)
PO = (
    'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n\n'
    'msgid "Hello"\nmsgstr "Hallo"\n'
)
JSON = json.dumps({"u1": "Hello"}) + "\n"
CSV = "id,source,target\nu1,Hello,Hallo\n"
HTML = "<!DOCTYPE html>\n<html><head><title>t</title></head><body><p>Hello</p></body></html>\n"
IDML_NS = "http://ns.adobe.com/AdobeInDesign/idms/1.0/"
IDML_STORY = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    f'<idPkg:Story xmlns:idPkg="{IDML_NS}" DOMVersion="8.0"><Story Self="u1"><ParagraphStyleRange>'
    "<CharacterStyleRange><Content>Hello</Content></CharacterStyleRange>"
    "</ParagraphStyleRange></Story></idPkg:Story>"
)
IDML_DESIGNMAP = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    f'<Document xmlns:idPkg="{IDML_NS}" DOMVersion="8.0" Self="d"><idPkg:Story src="Stories/Story_u1.xml"/></Document>'
)


def _text(name: str, text: str) -> Callable[[Path], Path]:
    def build(directory: Path) -> Path:
        path = directory / name
        path.write_text(text, encoding="utf-8")
        return path

    return build


def build_xlsx(directory: Path) -> Path:
    import openpyxl

    path = directory / "original.xlsx"
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.append(["id", "source", "target"])
    sheet.append(["u1", "Hello", "Hallo"])
    workbook.save(path)
    return path


def build_idml(directory: Path, story: str = IDML_STORY, designmap: str = IDML_DESIGNMAP) -> Path:
    path = directory / "original.idml"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.adobe.indesign-idml-package")
        archive.writestr("designmap.xml", designmap)
        archive.writestr("Stories/Story_u1.xml", story)
    return path


def build_docx(directory: Path) -> Path:
    import docx

    path = directory / "original.docx"
    document = docx.Document()
    document.add_paragraph("Hello")
    document.save(path)
    return path


def build_pptx(directory: Path) -> Path:
    import pptx

    path = directory / "original.pptx"
    presentation = pptx.Presentation()
    slide = presentation.slides.add_slide(presentation.slide_layouts[5])
    slide.shapes.title.text = "Hello"
    presentation.save(path)
    return path


ORIGINALS: dict[str, Callable[[Path], Path]] = {
    "xliff": _text("original.xlf", XLIFF),
    "xliff2": _text("original2.xlf", XLIFF2),
    "tmx": _text("original.tmx", TMX),
    "po": _text("original.po", PO),
    "json": _text("original.json", JSON),
    "csv": _text("original.csv", CSV),
    "xlsx": build_xlsx,
    "html": _text("original.html", HTML),
    "idml": build_idml,
    "docx": build_docx,
    "pptx": build_pptx,
}

# The regeneration function of each original, by the name of its module.
REGEN_OF = {"xliff2": "xliff", "json": "json_i18n"}
SUFFIX = {"xliff": ".xlf", "xliff2": ".xlf", "json": ".json"}


def suffix(kind: str) -> str:
    return SUFFIX.get(kind, "." + kind)


def run(value: Any) -> Any:
    """The outcome of a call, awaited when it is a coroutine."""
    if inspect.isawaitable(value):
        return asyncio.run(_wait(value))
    return value


async def _wait(value: Any) -> Any:
    return await value


def regenerate(kind: str, document: Any, original: Path, output: Path, *, asynchronous: bool = False) -> Any:
    name = REGEN_OF.get(kind, kind)
    if asynchronous:
        return run(getattr(varno.export.regen, name + "_async")(document, str(original), str(output)))
    return getattr(varno.export.regen, name)(document, str(original), str(output))


def document_of(original: Path) -> Any:
    """The original read back, with its translations in one target per unit."""
    return varno.parse.file(str(original))


def hello_unit(document: Any) -> str:
    """The id of the unit whose source is "Hello"."""
    for unit_id, unit in document.data.items():
        if unit.source == "Hello":
            return unit_id
    raise AssertionError("no unit with the source Hello: " + repr(list(document.data)))


def translated_units(source: Any, locales: tuple[str, ...]) -> dict[str, Any]:
    """The original's units (or, without one, a plain unit and one with
    paired, nested and isolated codes), each translated into every locale."""
    from varno.data.structure import Data, TargetData

    if source is None:
        units = {
            "plain": Data(source="Hello"),
            "coded": Data(source="<b>Bold</b> and <br/> a <i><b>nest</b></i>"),
        }
    else:
        units = dict(source.data)
    for unit_id, unit in units.items():
        text = "Hallo" if source is None or unit_id == hello_unit(source) else unit.source
        unit.targets = {locale: TargetData(text=f"{text} {locale}") for locale in locales}
        unit.target = None
    return units


def set_translation(document: Any, unit_id: str, text: str) -> None:
    unit = document.data[unit_id]
    if unit.targets:
        for target in unit.targets.values():
            target.text = text
    unit.target = text


def translation(document: Any, unit_id: str) -> str | None:
    unit = document.data[unit_id]
    if unit.target is not None:
        return unit.target
    for target in unit.targets.values():
        if target.text is not None:
            return target.text
    return None
