"""Argument checks of the public entry points: the exact TypeError texts
(the reading doors name themselves and the parameter),
strict flags, members only where members are asked for, and nothing loaded
or read when a check fails."""

import asyncio
import inspect
from pathlib import Path
from typing import Any, Callable

import pytest
from public_fixtures import run_isolated

import varno.exporters
import varno.importers
import varno.parse
import varno.parse.async_
import varno.parse.write
import varno.parse.write.async_
import varno.parse.write.regen
import varno.quick_parse
import varno.quick_parse.async_
import varno.stream
import varno.stream.async_
from varno.data.structure import BaseStructure
from varno.facade import Varno
from varno.po.reader.extraction import PoImportMode
from varno.tmx.reader.models import TmxParseMode
from varno.types import TagSyntax

PATH_TYPE = f"{type(Path()).__module__}.{type(Path()).__qualname__}"
DOCUMENT = "BaseStructure | StreamingStructure"


def _document() -> BaseStructure:
    return BaseStructure("en", "de", {})


CASES: list[tuple[str, Callable[..., Any], tuple[Any, ...], dict[str, Any], str]] = [
    ("file path object", varno.parse.file, (Path("a.po"),), {}, f"parse.file: filepath must be str, got {PATH_TYPE}"),
    ("tag syntax as text", varno.parse.file, ("a.po",), {"tag_syntax": "html"},
     "parse.file: tag_syntax must be TagSyntax, got str"),
    ("progress as 1", varno.parse.po, ("a.po",), {"progress": 1}, "parse.po: progress must be bool, got int"),
    ("source locale None", varno.parse.csv, ("a.csv", None), {}, "parse.csv: source_locale must be str, got None"),
    ("tmx mode as text", varno.parse.tmx, ("a.tmx",), {"mode": "text"},
     "parse.tmx: mode must be TmxParseMode, got str"),
    ("po mode as number", varno.parse.po, ("a.po",), {"mode": 3},
     "parse.po: mode must be PoImportMode | str, got int"),
    ("strings as number", varno.parse.to_dict, ("a.po",), {"strings": 5},
     "parse.to_dict: strings must be StringMode | str, got int"),
    ("to_dict language None", varno.parse.to_dict, ("a.po", None), {}, "parse.to_dict: source_language must be str, got None"),
    ("sheet index as text", varno.parse.xlsx, ("a.xlsx",), {"sheet_index": "0"}, "parse.xlsx: sheet_index must be int, got str"),
    ("target columns as list", varno.stream.csv, ("a.csv",), {"target_columns": ["de"]},
     "stream.csv: target_columns must be dict or None, got list"),
    ("stream docx progress", varno.stream.docx, (Path("a.docx"),), {"progress": 0}, "stream.docx: progress must be bool, got int"),
    ("async tag syntax", varno.parse.async_.tmx, ("a.tmx",), {"tag_syntax": "native"},
     "parse.async_.tmx: tag_syntax must be TagSyntax, got str"),
    ("async csv locale", varno.parse.async_.csv, ("a.csv", None), {}, "parse.async_.csv: source_locale must be str, got None"),
    ("batches size", varno.stream.async_.tmx_batches, ("a.tmx",), {"batch_size": "1"},
     "stream.async_.tmx_batches: batch_size must be int, got str"),
    ("po source locale", varno.parse.po, ("ok.po", 1), {}, "parse.po: source_locale must be str, got int"),
    ("po target locale", varno.parse.po, ("ok.po", "en", 1), {}, "parse.po: target_locale must be str or None, got int"),
    ("stream po target locale", varno.stream.po, ("ok.po", "en", 1), {},
     "stream.po: target_locale must be str or None, got int"),
    ("tmx language", varno.stream.tmx, ("a.tmx", 1), {}, "stream.tmx: source_language must be str or None, got int"),
    ("files flag", varno.parse.files, (["a.po"],), {"inline_placeholders": 0},
     "parse.files: inline_placeholders must be bool, got int"),
    ("stream to_dict domain", varno.stream.to_dict, ("a.po", "en", "de", 1), {},
     "stream.to_dict: domain must be str, got int"),
    ("async to_dict flag", varno.stream.async_.to_dict, ("a.po",), {"runtime_placeholders": 1},
     "stream.async_.to_dict: runtime_placeholders must be bool, got int"),
    ("write_jsonl policy", varno.stream.write_jsonl, ("a.po", "o.jsonl"), {"unsupported_tags": "error"},
     "stream.write_jsonl: unsupported_tags must be UnsupportedTagPolicy, got str"),
    ("async write_jsonl flag", varno.stream.async_.write_jsonl, ("a.po", "o.jsonl"), {"include_tags": 1},
     "stream.async_.write_jsonl: include_tags must be bool, got int"),
    ("office options", varno.parse.docx, ("a.docx", "en", None), {"options": {}},
     "parse.docx: options must be OfficeImportOptions or None, got dict"),
    ("parallel options", varno.parse.tmx_parallel, ("a.tmx",), {"options": 1},
     "parse.tmx_parallel: options must be TmxParallelOptions or None, got int"),
    ("write document", varno.parse.write.tmx, ({}, "o.tmx"), {}, f"parse.write.tmx: document must be {DOCUMENT}, got dict"),
    ("write a number", varno.parse.write.po, (1, "o.po"), {},
     "parse.write.po: document must be BaseStructure | StreamingStructure, got int"),
    ("header style", varno.parse.write.csv, (_document(), "o.csv"), {"header_style": 1},
     "parse.write.csv: header_style must be str, got int"),
    ("column order list", varno.parse.write.xlsx, (_document(), "o.xlsx"), {"column_order": ["a"]},
     "parse.write.xlsx: column_order must be tuple, got list"),
    ("write flag", varno.parse.write.async_.csv, (_document(), "o.csv"), {"write_header": 1},
     "parse.write.async_.csv: write_header must be bool, got int"),
    ("docx locale", varno.parse.write.docx, (_document(), "o.docx"), {"target_locale": 1},
     "parse.write.docx: target_locale must be str or None, got int"),
    ("proxy flag", _document().export.xliff, ("o.xlf",), {"group_by_resource": 1},
     "parse.write.xliff: group_by_resource must be bool, got int"),
    ("regen indent", varno.parse.write.regen.json, (_document(), "a.json", "b.json"), {"indent": "2"},
     "parse.write.regen.json: indent must be int, got str"),
    ("regen sheet layout", varno.parse.write.regen.xlsx, (_document(), "a.xlsx", "b.xlsx"), {"sheet_index": "0"},
     "parse.write.regen.xlsx: sheet_index must be int, got str"),
    ("regen async locale", varno.parse.write.regen.po_async, (_document(), "a.po", "b.po"), {"target_locale": 5},
     "parse.write.regen.po_async: target_locale must be str or None, got int"),
    ("regen proxy document", _document().regen.po, (1, "b.po"), {"resolve_placeholders": 1},
     "parse.write.regen.po: resolve_placeholders must be bool, got int"),
    ("targets dict", varno.exporters.write.xliff_targets, ([], "o.xlf"), {}, "dict object expected; got list"),
    ("namespace document", varno.exporters.write.tmx, ({}, "o.tmx"), {}, f"parse.write.tmx: document must be {DOCUMENT}, got dict"),
    ("importer locale", varno.importers.import_po, ("ok.po", 1), {}, "importers.import_po: source_locale must be str, got int"),
    ("importer sheet option", varno.importers.stream_xlsx, ("a.xlsx",), {"sheet_index": "0"},
     "importers.stream_xlsx: sheet_index must be int, got str"),
    ("importer targets", varno.importers.import_po_targets, ("a.po", [("de", "de.po")]), {},
     "importers.import_po_targets: target_filepaths must be Mapping[str, str], got list"),
    ("importer async flag", varno.importers.import_xliff_async, ("a.xlf",), {"include_tags": 1},
     "importers.import_xliff_async: include_tags must be bool, got int"),
    ("importer tmx language", varno.importers.import_tmx, ("a.tmx", 1), {},
     "importers.import_tmx: source_language must be str or None, got int"),
    ("importer tmx stream mode", varno.importers.stream_tmx_parallel, ("a.tmx",), {"mode": "full"},
     "importers.stream_tmx_parallel: mode must be TmxParseMode, got str"),
    ("importer tmx parallel options", varno.importers.import_tmx_parallel, ("a.tmx",), {"options": 4},
     "importers.import_tmx_parallel: options must be TmxParallelOptions or None, got int"),
    ("importer tmx batch size", varno.importers.import_tmx_batches_async, ("a.tmx",), {"batch_size": "2"},
     "importers.import_tmx_batches_async: batch_size must be int, got str"),
    # The callback driver is a function of its own: compiled, its typed
    # parameters refuse in the compiled form, so it words its checks so too.
    ("importer tmx callback driver", lambda *a, **k: asyncio.run(varno.importers.process_tmx_async(*a, **k)),
     ("a.tmx", print), {"domain": 5}, "str or None object expected; got int"),
    ("importer tmx callback driver mode", lambda *a, **k: asyncio.run(varno.importers.process_tmx_async(*a, **k)),
     ("a.tmx", print), {"mode": "full"}, "varno.parsers.tmx.models.TmxParseMode object expected; got str"),
    ("convert source path", varno.quick_parse.tmx_to_csv, (Path("a.tmx"), "o.csv"), {},
     f"convert.tmx_to_csv: source must be str, got {PATH_TYPE}"),
    ("convert sheet locale", varno.quick_parse.xlsx_to_xliff, ("a.xlsx", "o.xlf"), {"target_locale": 1},
     "convert.xlsx_to_xliff: target_locale must be str or None, got int"),
    ("async convert language", varno.quick_parse.async_.tmx_to_xliff, ("a.tmx", "o.xlf"), {"target_language": 1},
     "async_.convert.tmx_to_xliff: target_language must be str or None, got int"),
    ("convert progress", varno.quick_parse.async_.csv_to_xliff, ("a.csv", "o.xlf"), {"progress": 1},
     "async_.convert.csv_to_xliff: progress must be bool, got int"),
    ("json conversion flag", varno.quick_parse.tmx_to_json, ("a.tmx", "o.jsonl"), {"include_tags": 1},
     "convert.tmx_to_json: include_tags must be bool, got int"),
    ("json conversion language", varno.quick_parse.async_.tmx_to_json, ("a.tmx", "o.jsonl"), {"source_language": 1},
     "async_.convert.tmx_to_json: source_language must be str or None, got int"),
    ("facade bytes", Varno.parse_bytes, (bytearray(b"x"),), {}, "Varno.parse_bytes: data must be bytes, got bytearray"),
    ("facade document", Varno, (varno.types.StreamingStructure("en", None, iter(())),), {},
     "varno.data.structure.BaseStructure object expected; got varno.data.structure.StreamingStructure"),
    ("jsonl flag", Varno.to_jsonl, ("a.po", "o.jsonl"), {"include_tags": 1},
     "Varno.to_jsonl: include_tags must be bool, got int"),
    ("facade output flag", Varno(_document()).output, ("o.po",), {"resolve_placeholders": 1},
     "Varno.output: resolve_placeholders must be bool, got int"),
    ("facade filter answer", Varno(BaseStructure("en", "de", {"a": varno.types.Data("x")})).filter, (lambda *_: 1,), {},
     "Varno.filter: the predicate's answer must be bool, got int"),
    ("facade where path", Varno(_document()).where, (1, "x"), {}, "Varno.where: key_path must be str, got int"),
    ("facade parse policy", Varno.parse, ("a.po",), {"unsupported_tags": "keep"},
     "Varno.parse: unsupported_tags must be UnsupportedTagPolicy, got str"),
]


@pytest.mark.parametrize("function, args, kwargs, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_wrong_types_raise_the_package_message(
    function: Callable[..., Any], args: tuple[Any, ...], kwargs: dict[str, Any], message: str
) -> None:
    with pytest.raises(TypeError) as caught:
        function(*args, **kwargs)
    assert str(caught.value) == message


def test_tuples_are_named_by_their_items() -> None:
    with pytest.raises(TypeError, match=r"^parse.file: filepath must be str, got tuple\[int, str\]$"):
        varno.parse.file((1, "a"))
    with pytest.raises(TypeError, match=r"^parse.file: filepath must be str, got tuple\[<11 items>\]$"):
        varno.parse.file(tuple(range(11)))


@pytest.mark.parametrize(
    "call",
    [
        lambda: varno.parse.csv("a.csv", "", None, True),
        lambda: varno.parse.write.xliff(_document(), "o.xlf", True),
        lambda: varno.parse.write.idml(_document(), "o.idml"),
        lambda: varno.stream.tmx("a.tmx", progress=True),
        lambda: varno.stream.async_.tmx_batches("a.tmx", None, None, None, 5),
        lambda: varno.quick_parse.csv_to_xliff("a.csv", "o.xlf", ""),
    ],
)
def test_binding_errors_are_the_interpreter_type_errors(call: Callable[[], Any]) -> None:
    with pytest.raises(TypeError):
        call()


def test_accepted_values_that_look_odd() -> None:
    # Members pass where members are asked for; text where text is allowed.
    with pytest.raises(OSError):
        varno.parse.po("/nonexistent/a.po", mode="gettext")
    with pytest.raises((OSError, ValueError)):
        varno.parse.file("/nonexistent/a.po", tag_syntax=TagSyntax.HTML)
    with pytest.raises((OSError, ValueError)):
        varno.parse.tmx("/nonexistent/a.tmx", mode=TmxParseMode.TEXT)
    assert isinstance(PoImportMode.AUTO, str)


def test_a_failed_check_imports_no_back_end() -> None:
    out = run_isolated(
        "import sys, varno\n"
        "for call in (lambda: varno.parse.po('a.po', progress=1), lambda: varno.stream.tmx('a.tmx', mode='full'),"
        " lambda: varno.parse.write.po({}, 'o.po')):\n"
        "    try:\n        call()\n    except TypeError:\n        pass\n"
        "print([m for m in ('varno.importers', 'varno.exporters.po') if m in sys.modules])"
    )
    assert out == "[]"


def test_asynchronous_twins_check_at_the_call_and_do_nothing_unawaited(tmp_path: Path) -> None:
    with pytest.raises(TypeError):
        varno.parse.write.async_.po({}, tmp_path / "o.po")
    out = run_isolated(
        "import sys, varno, asyncio\n"
        f"c = varno.quick_parse.async_.tmx_to_tmx('a.tmx', {str(tmp_path / 'o.tmx')!r}); c.close()\n"
        f"c = varno.parse.write.async_.varno(varno.types.BaseStructure('en', None, {{}}), {str(tmp_path / 'o.varno')!r});"
        " c.close()\n"
        "c = varno.parse.async_.to_dict('a.po'); c.close()\n"
        "print([m for m in ('varno.importers', 'varno.exporters.varno', 'varno.stream.async_') if m in sys.modules])"
    )
    assert out == "[]"
    assert list(tmp_path.iterdir()) == []


def test_streams_are_not_awaitable(tmp_path: Path) -> None:
    path = tmp_path / "a.po"
    path.write_text('msgid "a"\nmsgstr "b"\n', encoding="utf-8")
    stream = varno.parse.async_.po(str(path))

    async def consume() -> list[str]:
        with pytest.raises(TypeError):
            await stream  # type: ignore[misc]
        return [unit_id async for unit_id, _unit in stream]

    assert asyncio.run(consume()) == ["a"]
    assert not inspect.isawaitable(varno.stream.async_.file(str(path)))
