"""`doc.export.<format>` and `doc.regen.<format>` show and take the
parameters of the write door they hand on to (`help()` and
`inspect.signature` read them), with the door's defaults: a proxy whose
parameters drifted from its door would pass a stale default or refuse an
argument the door takes."""

import inspect

import pytest

import varno.parse.write as writes
import varno.parse.write.regen as regens
from varno.data.structure import BaseStructure

_DOCUMENT = BaseStructure(source_locale="en", target_locale=None, data={})


def _shape(signature: inspect.Signature) -> list[tuple[str, object, object]]:
    return [(parameter.name, parameter.kind, parameter.default) for parameter in signature.parameters.values()]


_EXPORTS = ("csv", "docx", "html", "idml", "json", "json_i18n", "varno", "po", "pptx", "tmx", "xliff", "xlsx")
_REGENS = ("csv", "docx", "html", "idml", "json", "json_i18n", "po", "pptx", "tmx", "xliff", "xlsx")


@pytest.mark.parametrize(
    ("proxy", "name"), [("export", name) for name in _EXPORTS] + [("regen", name) for name in _REGENS]
)
def test_a_proxy_method_shows_its_doors_parameters(proxy: str, name: str) -> None:
    door = getattr(writes if proxy == "export" else regens, name)
    method = getattr(getattr(_DOCUMENT, proxy), name)
    door_parameters = _shape(inspect.signature(door))[1:]  # the door's first parameter is the document
    assert _shape(inspect.signature(method)) == door_parameters
    assert "arguments" not in str(inspect.signature(method))
