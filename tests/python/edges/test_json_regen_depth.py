"""JSON i18n regeneration keeps the reader's nesting limit: what the reader
reads regenerates, what it refuses is refused with the same ValueError,
however deep (no RecursionError)."""

from __future__ import annotations

import pytest

import varno
from varno.data.structure import BaseStructure, Data

LIMIT_MESSAGE = "JSON nesting exceeds the 256-level safety limit"


def _original(tmp_path, levels: int, opener: str) -> str:
    closer = "}" if opener == "{" else "]"
    inner = '{"x": ' if opener == "{" else "["
    path = tmp_path / "original.json"
    # The root object is one level; `levels` more containers nest in it.
    path.write_text('{"a": "Hello", "n": ' + inner * levels + '"deep"' + closer * levels + "}", encoding="utf-8")
    return str(path)


@pytest.mark.parametrize("opener", ["{", "["], ids=["objects", "arrays"])
@pytest.mark.parametrize("levels", [255, 256, 5000, 100_000])
def test_regeneration_refuses_what_the_reader_refuses(tmp_path, levels, opener):
    original = _original(tmp_path, levels, opener)
    document = BaseStructure("en", "de", {"a": Data(source="Hello", target="Hallo")})
    output = tmp_path / "out.json"
    if levels < 256:
        varno.parse.json_i18n(original)
        varno.export.regen.json_i18n(document, original, str(output), target_locale="de")
        assert varno.parse.json_i18n(str(output)).data["a"].source == "Hallo"
        return
    with pytest.raises(ValueError, match=LIMIT_MESSAGE):
        varno.parse.json_i18n(original)
    with pytest.raises(ValueError, match=LIMIT_MESSAGE):
        varno.export.regen.json_i18n(document, original, str(output), target_locale="de")
    assert not output.exists()
