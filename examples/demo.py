"""A small document built by hand: units with targets, plurals and comments."""

from __future__ import annotations

import varno._interchange_native as native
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


if __name__ == "__main__":
    show(build_document())
