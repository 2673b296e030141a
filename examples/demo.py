"""A small document built by hand: units with targets, plurals and comments,
written as a `.varno` file and read back."""

from __future__ import annotations

import tempfile
from pathlib import Path

import varno._interchange_native as native
import varno.parsers
from varno.data.structure import (
    BaseStructure,
    Comment,
    Data,
    Plural,
    PluralCategory,
    TargetData,
    TranslationStatus,
)


def build_document() -> BaseStructure:
    units = {
        "greeting": Data(
            "Hello, {name}!",
            targets={
                "de-DE": TargetData("Hallo, {name}!", TranslationStatus.TRANSLATED),
                "fr-FR": TargetData("Bonjour, {name} !", TranslationStatus.REVIEWED),
            },
            comments=[Comment("Shown on the start page")],
        ),
        "files": Data(
            "%d file",
            plural=Plural("%d files", category=PluralCategory.OTHER),
            targets={
                "de-DE": TargetData("%d Datei", TranslationStatus.DRAFT, plural=Plural("%d Dateien")),
            },
            extensions={"po_msgid_plural": "%d files"},
        ),
        "bye": Data("Goodbye", status=TranslationStatus.NEW),
    }
    return BaseStructure("en-US", None, units, ("de-DE", "fr-FR"), source_language="en")


def show(document: BaseStructure) -> None:
    print(f"document {document.source_locale} -> {', '.join(document.target_locales)}"
          f" (format {document.format_version}, native backend {native.backend_version()})")
    for unit_id, unit in document.data.items():
        print(f"\n[{unit_id}] {unit.source!r}  status={unit.status}")
        if unit.plural is not None:
            print(f"  plural: {unit.plural.variant!r} ({unit.plural.category})")
        for comment in unit.comments:
            print(f"  # {comment.context}")
        for locale, target in unit.targets.items():
            plural = f"  plural {target.plural.variant!r}" if target.plural else ""
            print(f"  {locale}: {target.text!r}  {target.status}{plural}")


def round_trip(document: BaseStructure) -> BaseStructure:
    """Write the document as `.varno` and read it back through its extractor."""
    from varno.exporters.varno import export_varno

    with tempfile.TemporaryDirectory(prefix="varno-demo-") as directory:
        path = Path(directory) / "demo.varno"
        export_varno(document, path)
        print(f"\nwrote {path.name}: {path.stat().st_size} bytes; first line {path.read_text().splitlines()[0]!r}")
        extractor = varno.parsers.VarnoExtractor(str(path))
        units = dict(extractor.extract())
    return BaseStructure(
        extractor.source_locale,
        extractor.target_locale,
        units,
        extractor.target_locales,
        extractor.format_version,
        extractor.export_origin,
        extractor.export_timestamp,
        extractor.source_language,
        extractor.target_language,
        extractor.target_languages,
        extractor.extensions,
    )


if __name__ == "__main__":
    original = build_document()
    show(original)
    again = round_trip(original)
    print("read back through VarnoExtractor:", "equal" if again == original else "DIFFERENT")
