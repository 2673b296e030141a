"""Translations no file should hold as they are, given to every writer: each
writer either writes a well-formed file that reads back to the same text, or
refuses, naming the unit and the character (or the limit), and leaves the
target as it was."""

from __future__ import annotations

from pathlib import Path

import pytest

from varno.office.errors import OfficeError
from writers import WRITERS, read_back, target_name

HOSTILE = [
    pytest.param("a\ud800b", "U+D800", id="lone-surrogate"),
    pytest.param("a\ufffeb", "U+FFFE", id="U+FFFE"),
    pytest.param("a\x01b", "U+0001", id="U+0001"),
    pytest.param("a\x00b", "U+0000", id="NUL"),
    pytest.param("x" * (1 << 20), None, id="1-MB"),
    pytest.param("a]]>b", None, id="cdata-end"),
    pytest.param("a</target>b", None, id="closing-target"),
]


@pytest.mark.parametrize("text, character", HOSTILE)
@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_hostile_translation_is_written_whole_or_refused_by_name(tmp_path, writer, text, character):
    target = tmp_path / target_name(writer)
    target.write_bytes(b"old")
    write = WRITERS[writer]
    try:
        unit_id = write(tmp_path, target, text)
    except (ValueError, OSError, OfficeError) as error:
        message = str(error)
        assert target.read_bytes() == b"old", message
        assert _names_a_unit(message), message
        if character is not None:
            assert character in message, message
        return
    assert read_back(writer, target, unit_id) == text


def _names_a_unit(message: str) -> bool:
    return " unit " in message
