"""The front end's public entry points are faces over the format table: they
bind their arguments as a function with their parameter list would, show
that list to `inspect.signature` and `help()`, and read through the same
road as the reading doors."""

import inspect
import pydoc
from pathlib import Path
from typing import Any, Callable

import pytest

import varno.importers as importers
import varno.parse
import varno.stream
from varno.importers import import_xliff
from varno.tmx.reader.models import TmxParseMode
from varno.tmx.reader.parallel import TmxParallelOptions
from varno.types import TagSyntax

_CSV = "id,source,target\na,Hello <b>world</b>,Hallo <b>Welt</b>\nb,Bye,Tschüss\n"
_TMX = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
    'segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/><body>\n'
    '<tu tuid="a"><tuv xml:lang="en"><seg>Hello <bpt i="1">&lt;b&gt;</bpt>world<ept i="1">&lt;/b&gt;</ept></seg></tuv>'
    '<tuv xml:lang="de"><seg>Hallo <bpt i="1">&lt;b&gt;</bpt>Welt<ept i="1">&lt;/b&gt;</ept></seg></tuv></tu>\n'
    '<tu tuid="b"><tuv xml:lang="en"><seg>Bye</seg></tuv><tuv xml:lang="de"><seg>Tschüss</seg></tuv></tu>\n'
    "</body></tmx>\n"
)
_PO = 'msgid ""\nmsgstr ""\n"Language: de\\n"\n\nmsgid "Hello <b>%s</b>"\nmsgstr "Hallo <b>%s</b>"\n\nmsgid "Bye"\nmsgstr "Tschüss"\n'


def _units(document: Any) -> list[tuple[str, str, Any]]:
    items = document.data.items() if hasattr(document, "data") else document.items
    return [(unit_id, unit.source, unit.target) for unit_id, unit in items]


# A face and the reading door it must agree with, called with the same
# arguments given by position and by name (a plain and a coded unit each).
_AGREEING: list[tuple[str, Callable[..., Any], Callable[..., Any], str, str, tuple[Any, ...], dict[str, Any]]] = [
    ("po by position", importers.import_po, varno.parse.po, "de.po", _PO, ("en", "de"), {"progress": False}),
    ("po by name", importers.import_po, varno.parse.po, "de.po", _PO, (),
     {"source_locale": "en", "target_locale": "de", "mode": "gettext", "include_tags": True,
      "tag_syntax": TagSyntax.HTML}),
    ("po stream", importers.stream_po, varno.stream.po, "de.po", _PO, ("en",), {"runtime_placeholders": False}),
    ("csv layout", importers.import_csv, varno.parse.csv, "a.csv", _CSV, ("en", "de"),
     {"id_column": "id", "source_column": "source", "target_column": "target", "progress": False}),
    ("csv stream layout", importers.stream_csv, varno.stream.csv, "a.csv", _CSV, ("en",),
     {"source_column": "source", "target_column": "target", "include_tags": True, "tag_syntax": TagSyntax.HTML}),
    ("tmx by position", importers.import_tmx, varno.parse.tmx, "a.tmx", _TMX, ("en", "de", "ui", TmxParseMode.FULL),
     {"progress": False, "include_tags": True}),
    ("tmx stream", importers.stream_tmx, varno.stream.tmx, "a.tmx", _TMX, (), {"source_language": "en", "mode": TmxParseMode.TEXT}),
    ("tmx parallel", importers.import_tmx_parallel, varno.parse.tmx_parallel, "a.tmx", _TMX,
     ("en", None, None, TmxParseMode.FULL, TmxParallelOptions(workers=2, batch_units=1)), {"progress": False, "include_tags": True}),
    ("tmx parallel stream", importers.stream_tmx_parallel, varno.stream.tmx_parallel, "a.tmx", _TMX, (),
     {"options": None, "include_tags": True, "tag_syntax": TagSyntax.HTML}),
]


@pytest.mark.parametrize(
    "face, door, name, text, arguments, keywords", [case[1:] for case in _AGREEING], ids=[case[0] for case in _AGREEING]
)
def test_a_face_reads_as_its_door(
    tmp_path: Path, face: Callable[..., Any], door: Callable[..., Any], name: str, text: str,
    arguments: tuple[Any, ...], keywords: dict[str, Any],
) -> None:
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    by_face = face(str(path), *arguments, **keywords)
    by_door = door(str(path), *arguments, **keywords)
    units = _units(by_door)
    assert _units(by_face) == units and len(units) == 2
    assert by_face.source_locale == by_door.source_locale and by_face.target_locale == by_door.target_locale


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: importers.import_po("a.po", "en", None, "gettext"),
         "import_po() takes at most 3 positional arguments but 4 were given"),
        (lambda: importers.import_xliff("a.xlf", progres=True), "import_xliff() got an unexpected keyword argument 'progres'"),
        (lambda: importers.stream_po("a.po", "en", source_locale="de"), "stream_po() got multiple values for argument 'source_locale'"),
        (lambda: importers.import_po_targets("a.po"), "import_po_targets() missing required argument: 'target_filepaths'"),
        # A stream has no progress bar, a whole sheet read no sheet in a CSV file.
        (lambda: importers.stream_xliff("a.xlf", progress=True), "stream_xliff() got an unexpected keyword argument 'progress'"),
        (lambda: importers.import_csv("a.csv", sheet_index=1), "import_csv() got an unexpected keyword argument 'sheet_index'"),
        # A read in batches takes its mode by name only: the batch size stands before it.
        (lambda: importers.import_tmx_batches_async("a.tmx", None, None, None, TmxParseMode.FULL),
         "import_tmx_batches_async() takes at most 4 positional arguments but 5 were given"),
    ],
)
def test_a_call_that_does_not_fit_is_refused_as_the_interpreter_would(call: Callable[[], Any], message: str) -> None:
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_the_parameter_list_is_shown() -> None:
    signature = inspect.signature(importers.import_po)
    assert list(signature.parameters)[:5] == ["filepath", "source_locale", "target_locale", "mode", "progress"]
    assert signature.parameters["mode"].kind is inspect.Parameter.KEYWORD_ONLY
    assert signature.parameters["target_locale"].default is None
    assert "filepath" not in inspect.signature(importers.import_po_targets).parameters
    text = pydoc.render_doc(importers.import_xlsx_targets, renderer=pydoc.plaintext)
    assert "import_xlsx_targets(" in text and "source_locale: 'str' = ''," in text
    assert "target_column:" not in text and "sheet_index: 'int' = 0," in text


def test_a_face_is_one_object_under_its_name() -> None:
    assert import_xliff is importers.import_xliff
    assert importers.import_xliff.__name__ == "import_xliff" and varno.parse.po.__name__ == "po"
    with pytest.raises(AttributeError):
        importers.import_nothing  # noqa: B018
