"""Helpers shared by the regeneration tests: documents read with the
project's readers, targets upper-cased, and line diffs of two files."""

import difflib
from pathlib import Path

import pytest

from varno.data.structure import BaseStructure, StreamingStructure, TextPart

RAW = {"runtime_placeholders": False, "inline_placeholders": False}


def read_units(extractor) -> dict:
    return dict(extractor.extract(**RAW))


def document_of(extractor, *, streaming: bool = False):
    items = read_units(extractor)
    header = dict(source_locale=extractor.source_locale or "", target_locale=getattr(extractor, "target_locale", None))
    if streaming:
        return StreamingStructure(items=iter(list(items.items())), **header)
    return BaseStructure(data=items, **header)


def upper_targets(document: BaseStructure) -> None:
    """Upper-case every target text, and the text parts of its inline tags."""
    for unit in document.data.values():
        if unit.target is not None:
            unit.target = unit.target.upper()
        for target in unit.targets.values():
            if target.text is not None:
                target.text = target.text.upper()
            if target.tags is not None:
                target.tags.parts = [TextPart(p.value.upper()) if isinstance(p, TextPart) else p for p in target.tags.parts]
        if unit.tags is not None:
            unit.tags.target_parts = [
                TextPart(p.value.upper()) if isinstance(p, TextPart) else p for p in unit.tags.target_parts
            ]


def changed_lines(before: Path, after: Path) -> list[str]:
    """The lines that differ between the two files, as diff shows them."""
    diff = difflib.unified_diff(
        before.read_text(encoding="utf-8").splitlines(), after.read_text(encoding="utf-8").splitlines(), lineterm="", n=0
    )
    return [line for line in diff if line[:1] in "+-" and not line.startswith(("+++", "---"))]


@pytest.fixture
def write(tmp_path):
    def write_file(name: str, text: str) -> Path:
        path = tmp_path / name
        path.write_text(text, encoding="utf-8")
        return path

    return write_file
