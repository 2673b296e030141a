"""Small documents and packages for the JSON i18n, CSV and XLSX regeneration tests."""

import asyncio
import tempfile
import threading
import zipfile
from pathlib import Path

from varno.data.structure import BaseStructure, StreamingStructure

RAW = {"runtime_placeholders": False, "inline_placeholders": False}

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def upper_document(extractor, *, streaming: bool = False):
    """The extractor's units with every target text upper-cased, and its header."""
    units = dict(extractor.extract(**RAW))
    for unit in units.values():
        if unit.target is not None:
            unit.target = unit.target.upper()
        for target in unit.targets.values():
            if target.text is not None:
                target.text = target.text.upper()
    header = dict(
        source_locale=extractor.source_locale or "",
        target_locale=extractor.target_locale,
        target_locales=tuple(extractor.target_locales),
    )
    if streaming:
        return StreamingStructure(items=iter(list(units.items())), **header)
    return BaseStructure(data=units, **header)


def spool_directories(prefix: str) -> list[str]:
    return [p.name for p in Path(tempfile.gettempdir()).iterdir() if p.name.startswith(prefix)]


class BlockingItems:
    """Items that stop after the first until released, to cancel mid-run."""

    def __init__(self, items):
        self.items = list(items)
        self.started = threading.Event()
        self.release = threading.Event()

    def __iter__(self):
        for position, item in enumerate(self.items):
            if position == 1:
                self.started.set()
                self.release.wait(10)
            yield item


def cancel_mid_run(start_coroutine, blocking: BlockingItems) -> None:
    """Start the coroutine, cancel it once the worker has begun, expect CancelledError."""

    async def scenario():
        task = asyncio.ensure_future(start_coroutine())
        assert await asyncio.to_thread(blocking.started.wait, 10)
        task.cancel()
        blocking.release.set()
        try:
            await task
        except asyncio.CancelledError:
            return True
        return False

    assert asyncio.run(scenario())


CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
    '<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>'
    "</Types>"
)
ROOT_RELS = (
    f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG}">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
    "</Relationships>"
)
WORKBOOK = (
    f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook xmlns="{MAIN}" xmlns:r="{REL}">'
    '<sheets><sheet name="Strings" sheetId="1" r:id="rId1"/></sheets></workbook>'
)
WORKBOOK_RELS = (
    f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG}">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
    '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
    '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/>'
    "</Relationships>"
)
# Header id, en, de, fr; rich text and a phonetic run in the shared strings.
SHARED_STRINGS = (
    f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="{MAIN}" count="7" uniqueCount="7">'
    "<si><t>id</t></si><si><t>en</t></si><si><t>de</t></si><si><t>fr</t></si>"
    '<si><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space="preserve"> start</t></r><rPh sb="0" eb="1"><t>ボ</t></rPh></si>'
    "<si><t>Hello</t></si><si><t>Hallo</t></si>"
    "</sst>"
)
# Row 3 has no "r" and its cells none either; column D of row 2 is a formula
# in a French column here, in a column of its own in `SHEET`.
SHEET_FR = (
    f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="{MAIN}"><sheetData>'
    '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c></row>'
    '<row r="2"><c r="A2" t="inlineStr"><is><t>k1</t></is></c><c r="B2" t="s"><v>5</v></c><c r="C2" t="s"><v>6</v></c>'
    '<c r="D2" s="0"><f>LEN(B2)</f><v>5</v></c></row>'
    '<row><c t="inlineStr"><is><t>k2</t></is></c><c t="s"><v>4</v></c><c t="inlineStr"><is><t>Fett</t></is></c></row>'
    "</sheetData></worksheet>"
)
SHEET = SHEET_FR.replace('<c r="D1" t="s"><v>3</v></c>', '<c r="D1" t="inlineStr"><is><t>calc</t></is></c>')
CALC_CHAIN = f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<calcChain xmlns="{MAIN}"><c r="D2" i="1"/></calcChain>'


def build_xlsx(
    path: Path, *, sheet: str = SHEET, chain_first: bool = False, chain: str = CALC_CHAIN, comment: bytes = b"kept"
) -> Path:
    members = [
        ("[Content_Types].xml", CONTENT_TYPES),
        ("_rels/.rels", ROOT_RELS),
        ("xl/workbook.xml", WORKBOOK),
        ("xl/_rels/workbook.xml.rels", WORKBOOK_RELS),
        ("xl/worksheets/sheet1.xml", sheet),
        ("xl/sharedStrings.xml", SHARED_STRINGS),
    ]
    members.insert(4 if chain_first else len(members), ("xl/calcChain.xml", chain))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in members:
            archive.writestr(name, text)
        archive.comment = comment
    return path
