"""The main road through the package on small inputs: a document built by
hand and the PO and XLIFF files beside this script are read into the one
document model, written as `.varno` files and read back."""

from __future__ import annotations

import sys
import tempfile
from pathlib import Path
from typing import Any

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
        print(f"\n[{unit_id!r}] {unit.source!r}  status={unit.status}")
        if unit.target is not None:
            print(f"  target: {unit.target!r}")
        if unit.plural is not None:
            print(f"  plural: {unit.plural.variant!r} ({unit.plural.category})")
        for comment in unit.comments:
            print(f"  # {comment.context}")
        for locale, target in unit.targets.items():
            plural = f"  plural {target.plural.variant!r}" if target.plural else ""
            print(f"  {locale}: {target.text!r}  {target.status}{plural}")


EXAMPLES = Path(__file__).resolve().parent


def from_extractor(extractor: Any, units: dict[str, Data]) -> BaseStructure:
    """A document from an extractor's metadata and the units it gave."""
    target_locale = getattr(extractor, "target_locale", None)
    return BaseStructure(
        getattr(extractor, "source_locale", "") or "",
        target_locale,
        units,
        (target_locale,) if target_locale else (),
        source_language=getattr(extractor, "source_language", None),
        target_language=getattr(extractor, "target_language", None),
        extensions=dict(getattr(extractor, "extensions", {})),
    )


def read_example(name: str, extractor_class: Any, *args: str) -> BaseStructure:
    extractor = extractor_class(str(EXAMPLES / name), *args)
    # Texts as the file has them: no placeholder tokens to resolve on output.
    units = dict(extractor.extract(runtime_placeholders=False, inline_placeholders=False))
    print(f"\nread {name} through {extractor_class.__name__}: {len(units)} units")
    return from_extractor(extractor, units)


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


def check(document: BaseStructure) -> bool:
    again = round_trip(document)
    same = again.data == document.data
    print("read back through VarnoExtractor:", "equal units" if same else "DIFFERENT")
    return same


if __name__ == "__main__":
    documents = [build_document()]
    show(documents[0])
    # Extractor classes picked by format name, as a caller that knows only
    # the format would pick them.
    registry = varno.parsers.extractors
    for name, extractor_class, args in (
        ("demo.po", registry.po, ("en",)),
        ("demo.xlf", registry.xliff, ()),
    ):
        document = read_example(name, extractor_class, *args)
        show(document)
        documents.append(document)
    sys.exit(0 if all([check(document) for document in documents]) else 1)
