"""The main road through the package on small inputs.

The PO and XLIFF files beside this script are read into the one document
model, written out in every format that has an exporter and read back,
and regenerated: a copy of each original with upper-cased translations in
which nothing but the translations changes. Written PO files are checked by
GNU gettext's msgfmt where it is installed. Last, the XLIFF file is loaded
into a translation memory on a private PostgreSQL cluster (skipped where the
server is not installed) and a sentence is looked up in it. A small DOCX
package made here, with a bold word and a link, is read and written back
translated: the bold word and the link stay on the right words.
"""

from __future__ import annotations

import difflib
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import varno
from varno.data.structure import BaseStructure, TextPart

EXAMPLES = Path(__file__).resolve().parent
OUTPUTS = ("demo.varno", "demo.po", "demo.tmx", "demo.xlf", "demo.csv", "demo.xlsx", "demo.json")


def show(name: str, document: BaseStructure) -> None:
    targets = ", ".join(document.target_locales) or document.target_locale or "-"
    print(f"\n{name}: {len(document.data)} units, {document.source_locale or '-'} -> {targets}")
    for unit_id, unit in document.data.items():
        texts = [f"{locale}={target.text!r}" for locale, target in unit.targets.items()]
        if unit.target is not None:
            texts.insert(0, f"target={unit.target!r}")
        print(f"  [{unit_id!r}] {unit.source!r} {unit.status} {' '.join(texts)}")


def sources(document: BaseStructure) -> list[str]:
    return sorted(unit.source for unit in document.data.values())


def msgfmt_ok(path: Path) -> bool:
    if shutil.which("msgfmt") is None:
        return True
    result = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(path)], capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stderr)
    return result.returncode == 0


def write_every_format(document: BaseStructure, directory: Path) -> bool:
    """Write the document in each format, read each file back, compare the sources."""
    ok = True
    directory.mkdir(parents=True, exist_ok=True)
    for name in OUTPUTS:
        path = directory / name
        suffix = path.suffix.lstrip(".")
        writer = {"xlf": "xliff", "json": "json_i18n"}.get(suffix, suffix)
        getattr(document.export, writer)(str(path))
        again = varno.parse.file(str(path))
        # A JSON i18n file holds one language: its keys are the unit ids and
        # its values the translations, which read back as the texts.
        # Formats without inline markup write codes as their text, so only
        # the formats that carry codes can give the sources back as read.
        if suffix == "json":
            same = sorted(again.data) == sorted(document.data)
        elif suffix in ("varno", "tmx", "xlf"):
            same = sources(again) == sources(document)
        else:
            same = len(again.data) == len(document.data)
        checked = msgfmt_ok(path) if suffix == "po" else True
        print(f"  wrote {name:12s} {path.stat().st_size:6d} bytes, read back {len(again.data)} units:"
              f" {'as written' if same else 'DIFFERENT'}{'' if checked else ', msgfmt FAILED'}")
        ok = ok and same and checked
    return ok


# Placeholders and markup stay as they are; the words around them change.
_CODES = re.compile(r"%[-+ #0-9.]*[a-zA-Z]|\{[^}]*\}|<[^>]*>")


def shout(text: str) -> str:
    pieces, end = [], 0
    for match in _CODES.finditer(text):
        pieces += [text[end : match.start()].upper(), match.group(0)]
        end = match.end()
    return "".join(pieces) + text[end:].upper()


def upper_cased(document: BaseStructure) -> None:
    """Every translation becomes the source in capitals, inline codes kept."""
    for unit in document.data.values():
        unit.target = shout(unit.source)
        for target in unit.targets.values():
            target.text = shout(unit.source)
        tags = unit.tags
        if tags is not None:
            tags.target_tag_map = dict(tags.source_tag_map)
            tags.target_parts = [
                TextPart(shout(part.value)) if isinstance(part, TextPart) else part for part in tags.source_parts
            ]


def regenerate(name: str, document: BaseStructure, directory: Path) -> bool:
    """A copy of the original with upper-cased translations; show what changed."""
    original = EXAMPLES / name
    output = directory / f"regen-{name}"
    # Texts as the file writes them, so the new translations need no tokens.
    document = varno.parse.file(str(original), runtime_placeholders=False, inline_placeholders=False)
    upper_cased(document)
    getattr(document.regen, "xliff" if name.endswith(".xlf") else "po")(str(original), str(output))
    changed = [line for line in difflib.unified_diff(
        original.read_text(encoding="utf-8").splitlines(), output.read_text(encoding="utf-8").splitlines(),
        lineterm="", n=0) if line[:1] in "+-" and line[:3] not in ("+++", "---")]
    print(f"\nregenerated {name}: {len(changed)} changed lines")
    for line in changed:
        print(f"  {line}")
    again = varno.parse.file(str(output), runtime_placeholders=False, inline_placeholders=False)
    targets_ok = all(
        (unit.target or next(iter(t.text for t in unit.targets.values()), None)) in (None, shout(unit.source))
        for unit in again.data.values()
    )
    return targets_ok and (msgfmt_ok(output) if name.endswith(".po") else True)


def match_demo(path: Path) -> bool:
    facade = varno.Varno.parse(str(path))
    results = facade.fuzzy_find("Goodby", limit=3)
    print(f"\nVarno.fuzzy_find('Goodby') in {path.name}:")
    for result in results:
        print(f"  {result.kind} {result.score:.2f} {result.unit_id!r} -> {result.translation!r}")
    return bool(results)


def memory_demo(path: Path) -> bool:
    """Load a document into a translation memory on a private PostgreSQL
    cluster, and look a sentence up in it."""
    sys.path.insert(0, str(EXAMPLES.parent / "tools"))
    from throwaway_postgres import ClusterUnavailable, ThrowawayCluster

    try:
        cluster = ThrowawayCluster("demo", port_base=56000, prefix="varno-demo-pg-")
    except ClusterUnavailable as reason:
        print(f"\ntranslation memory: skipped ({reason})")
        return True
    with cluster:
        memory = varno.database.connect_sync(cluster.uri())
        try:
            memory.setup_sync()
            document = varno.parse.file(str(path))
            stats = memory.load_sync(document, progress=False)
            print(f"\ntranslation memory: loaded {stats.units_written} of {stats.units_read} units of {path.name}")
            results = memory.match_sync(
                source="Save the changes?", source_locale=document.source_locale, target_locale="fr-FR", threshold=0.3
            )
            for result in results:
                print(f"  match('Save the changes?'): {result.kind} {result.score:.2f} -> {result.translation!r}")
            return bool(results)
        finally:
            memory.close_sync()


_PACKAGE_NS = "http://schemas.openxmlformats.org/package/2006"
_OFFICE_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
_DOCX_PARTS = {
    "[Content_Types].xml": f'''<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="{_PACKAGE_NS}/content-types"><Default Extension="rels" \
ContentType="application/vnd.openxmlformats-package.relationships+xml"/>\
<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" \
ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>''',
    "_rels/.rels": f'''<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="{_PACKAGE_NS}/relationships"><Relationship Id="rId1" \
Type="{_OFFICE_NS}/officeDocument" Target="word/document.xml"/></Relationships>''',
    "word/_rels/document.xml.rels": f'''<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="{_PACKAGE_NS}/relationships"><Relationship Id="rId5" Type="{_OFFICE_NS}/hyperlink" \
Target="https://example.org/manual" TargetMode="External"/></Relationships>''',
    "word/document.xml": f'''<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="{_OFFICE_NS}"><w:body>
<w:p><w:r><w:t xml:space="preserve">Press </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>Save</w:t></w:r>\
<w:r><w:t xml:space="preserve"> to keep your work.</w:t></w:r></w:p>
<w:p><w:r><w:t xml:space="preserve">Read the </w:t></w:r><w:hyperlink r:id="rId5"><w:r><w:t>manual</w:t></w:r>\
</w:hyperlink><w:r><w:t xml:space="preserve"> first.</w:t></w:r></w:p>
</w:body></w:document>''',
}


def office_demo(directory: Path) -> bool:
    """Read a DOCX paragraph whose runs differ in formatting, translate it and
    write it back: the formatting travels as paired codes and lands on the
    translated words."""
    original = directory / "demo.docx"
    with zipfile.ZipFile(original, "w", zipfile.ZIP_DEFLATED) as package:
        for name, text in _DOCX_PARTS.items():
            package.writestr(name, text)
    show("demo.docx", varno.parse.file(str(original)))
    document = varno.parse.file(str(original), runtime_placeholders=False, inline_placeholders=False)
    upper_cased(document)
    output = directory / "regen-demo.docx"
    result = document.regen.docx(str(original), str(output))
    again = varno.parse.file(str(output))
    print(f"\nwrote {output.name}: {result.units_written} paragraphs translated")
    for unit_id, unit in again.data.items():
        print(f"  [{unit_id!r}] {unit.source!r}")
    expected = {"PRESS {VARNO_P1}SAVE{VARNO_P2} TO KEEP YOUR WORK.", "READ THE {VARNO_P1}MANUAL{VARNO_P2} FIRST."}
    return {unit.source for unit in again.data.values()} == expected


def main() -> int:
    ok = True
    with tempfile.TemporaryDirectory(prefix="varno-demo-") as name:
        directory = Path(name)
        for example in ("demo.po", "demo.xlf"):
            document = varno.parse.file(str(EXAMPLES / example))
            show(example, document)
            print(f"\nwriting {example} in every format:")
            ok = write_every_format(document, directory / example.replace(".", "-")) and ok
            ok = regenerate(example, document, directory) and ok
        ok = match_demo(EXAMPLES / "demo.po") and ok
        ok = memory_demo(EXAMPLES / "demo.xlf") and ok
        ok = office_demo(directory) and ok
    print("\ndemo", "passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
