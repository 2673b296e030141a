"""Every regeneration takes an original and writes an output whose names are
not UTF-8 (as os.fsdecode gives them), in a directory of such a name."""

from __future__ import annotations

import os

import pytest

import varno
from originals import ORIGINALS, document_of, hello_unit, regenerate, set_translation, suffix, translation

NOT_UTF8 = os.fsdecode(b"caf\xe9")


@pytest.mark.parametrize("kind", sorted(ORIGINALS))
def test_regeneration_takes_names_that_are_not_utf8(tmp_path, kind):
    directory = tmp_path / NOT_UTF8
    directory.mkdir()
    built = ORIGINALS[kind](directory)
    original = built.rename(directory / (NOT_UTF8 + suffix(kind)))
    document = document_of(original)
    unit_id = hello_unit(document)
    set_translation(document, unit_id, "Neu")
    output = directory / (NOT_UTF8 + ".out" + suffix(kind))
    regenerate(kind, document, original, output)
    back = varno.parse.file(str(output))
    written = back.data[unit_id]
    assert "Neu" in (written.source, translation(back, unit_id))
