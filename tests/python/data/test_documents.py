import sys
import types

import pytest

from varno.data.interchange_types import DEFAULT_DICT_FIELDS, DictField, StringMode
from varno.parse.write import ExportProxy
from varno.parse.write.regen import RegenProxy
from varno.data.structure import (
    BaseStructure,
    ConversionStats,
    Data,
    StreamingStructure,
    TargetData,
)
from varno.data.targets import StreamingTargetSplit


@pytest.fixture
def document():
    return BaseStructure("en", "de", {"u1": Data("Hello", "Hallo")}, ("de",))


class Recorder:
    """Stands in for a service module and records each call."""

    def __init__(self, result=None):
        self.calls = []
        self.result = result

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.result


@pytest.fixture
def fake_modules(monkeypatch):
    """Installs fake service modules under the names the operations import."""

    def install(name, **functions):
        module = types.ModuleType(name)
        for attribute, value in functions.items():
            setattr(module, attribute, value)
        monkeypatch.setitem(sys.modules, name, module)
        return module

    return install


def test_base_structure_defaults():
    doc = BaseStructure("en", None, {})
    assert doc.target_locales == () and doc.target_languages == ()
    assert doc.format_version == "0.1"
    assert doc.export_origin == "" and doc.export_timestamp == ""
    assert doc.source_language is None and doc.target_language is None
    assert doc.extensions == {} and doc.extensions is not BaseStructure("en", None, {}).extensions


def test_target_locale_must_be_passed():
    with pytest.raises(TypeError):
        BaseStructure("en", data={})


@pytest.mark.parametrize(
    "build, message",
    [
        (lambda: BaseStructure("en", None, {}, ["de"]), "tuple object expected; got list"),
        (lambda: ConversionStats(1, 2, 3, 4, "1"), "float object expected; got str"),
        (lambda: ExportProxy(3), "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure] object expected; got int"),
        (lambda: RegenProxy(None), "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure] object expected; got None"),
    ],
)
def test_document_type_errors(build, message):
    with pytest.raises(TypeError) as raised:
        build()
    assert str(raised.value) == message


def test_conversion_stats_stores_a_float():
    assert ConversionStats(1, 1, 10, 20, 2).seconds == 2.0
    assert isinstance(ConversionStats(1, 1, 10, 20, 2).seconds, float)


def test_streaming_structure_accepts_any_items_and_compares_them():
    items = iter([])
    assert StreamingStructure("en", None, items) == StreamingStructure("en", None, items)
    assert StreamingStructure("en", None, (x for x in [])) != StreamingStructure("en", None, (x for x in []))
    assert StreamingStructure("en", None, 42).items == 42


def test_export_and_regen_give_new_proxies(document):
    first, second = document.export, document.export
    assert isinstance(first, ExportProxy) and first is not second
    assert first._document is document and second._document is document
    assert isinstance(document.regen, RegenProxy)
    with pytest.raises(AttributeError):
        document.export = None


def test_export_methods_write_what_the_write_functions_write(document, tmp_path):
    # A proxy method is the write function of its name with the document
    # first: the same checks, defaults and file.
    import varno.parse.write as write

    document.export.json(tmp_path / "method.json", False)
    write.json(document, tmp_path / "function.json", False)
    document.export.csv(tmp_path / "method.csv", include_id=False)
    write.csv(document, tmp_path / "function.csv", include_id=False)
    for suffix in ("json", "csv"):
        assert (tmp_path / f"method.{suffix}").read_bytes() == (tmp_path / f"function.{suffix}").read_bytes()
    assert (tmp_path / "method.json").read_text(encoding="utf-8").startswith('{\n  "u1"')
    with pytest.raises(TypeError):
        document.export.idml(tmp_path / "out.idml")
    with pytest.raises(TypeError):
        document.export.csv(tmp_path / "out.csv", "generic")
    assert sorted(path.name for path in tmp_path.iterdir()) == ["function.csv", "function.json", "method.csv", "method.json"]


@pytest.mark.compiled_only
def test_truth_values_accept_only_bools(document, tmp_path):
    with pytest.raises(TypeError, match="^parse.write.csv: write_header must be bool, got int$"):
        document.export.csv(tmp_path / "out.csv", write_header=1)
    assert list(tmp_path.iterdir()) == []


def test_regen_methods_regenerate_with_the_defaults(document, tmp_path):
    import varno.parse.write.regen as regen

    original = tmp_path / "in.json"
    original.write_text('{"u1": "Hello"}', encoding="utf-8")
    document.regen.json(original, tmp_path / "method.json")
    regen.json(document, original, tmp_path / "function.json", target_locale=None, indent=2)
    assert (tmp_path / "method.json").read_bytes() == (tmp_path / "function.json").read_bytes()
    assert (tmp_path / "method.json").read_text(encoding="utf-8") == '{"u1": "Hallo"}'
    sheet = tmp_path / "in.xlsx"
    document.export.xlsx(sheet)
    document.regen.xlsx(sheet, tmp_path / "method.xlsx")
    regen.xlsx(document, sheet, tmp_path / "function.xlsx", sheet_name="", sheet_index=0)
    assert (tmp_path / "method.xlsx").read_bytes() == (tmp_path / "function.xlsx").read_bytes()


@pytest.mark.interpreted_only
def test_to_dict_of_a_base_structure_views_its_units(document, fake_modules):
    seen = {}

    def document_rows(doc, source_language, target_language, domain, fields, strings):
        seen.update(doc=doc, fields=fields, strings=strings)
        return iter([{"source": data.source} for _, data in doc.items])

    fake_modules("varno.data.dict_projection", document_rows=document_rows)
    assert document.to_dict(strings="raw") == [{"source": "Hello"}]
    assert isinstance(seen["doc"], StreamingStructure)
    assert seen["doc"].target_locales == ("de",) and seen["doc"].extensions is document.extensions
    assert seen["fields"] is None and seen["strings"] == "raw"


@pytest.mark.interpreted_only
def test_document_rows_normalise_the_fields_then_the_string_mode(monkeypatch):
    from varno.data import dict_projection

    seen = {}

    def iter_structure_rows(doc, *, fields, strings, source_language, target_language, domain):
        seen.update(fields=fields, strings=strings)
        return iter(())

    monkeypatch.setattr(dict_projection, "iter_structure_rows", iter_structure_rows)
    list(dict_projection.document_rows(None, "", "", "", None, "raw"))
    assert seen["fields"] == DEFAULT_DICT_FIELDS and seen["strings"] is StringMode.RAW


@pytest.mark.compiled_only
def test_to_dict_and_split_targets_check_argument_types(document):
    with pytest.raises(TypeError, match=r"^union\[varno.data.interchange_types.StringMode, str\] object expected; got int$"):
        document.to_dict(strings=3)
    with pytest.raises(TypeError, match="^tuple object expected; got list$"):
        document.split_targets(["de"])
    with pytest.raises(TypeError, match="^bool object expected; got int$"):
        document.split_targets(include_missing=1)


def test_split_targets_of_both_document_kinds():
    units = {
        "u1": Data("Hello", targets={"de": TargetData("Hallo"), "fr": TargetData("Salut")}),
        "u2": Data("Bye", targets={"fr": TargetData("Salut")}),
    }
    document = BaseStructure("en", None, units, ("de", "fr"))
    split = document.split_targets(include_missing=False)
    assert list(split) == ["de", "fr"] and list(split["de"].data) == ["u1"]
    assert split["fr"].data["u2"].target == "Salut" and split["fr"].target_locales == ("fr",)
    with pytest.raises(ValueError, match="^target locales cannot contain an empty value$"):
        document.split_targets(("de", " "))

    stream = StreamingStructure("en", None, iter(units.items()), ("de", "fr"))
    streaming_split = stream.split_targets(("fr",))
    assert type(streaming_split) is StreamingTargetSplit
    with streaming_split as documents:
        assert [(unit_id, unit.target) for unit_id, unit in documents["fr"].items] == [("u1", "Salut"), ("u2", "Salut")]
    with pytest.raises(ValueError, match="^target split supports at most 256 locales$"):
        stream.split_targets(tuple(f"l{index}" for index in range(257)))


@pytest.mark.interpreted_only
def test_split_targets_forwards(document, fake_modules):
    split = Recorder({"de": document})
    split_class = Recorder("split")
    fake_modules("varno.data.targets", split_targets=split, StreamingTargetSplit=split_class)
    assert document.split_targets(("de",), include_missing=False) == {"de": document}
    assert split.calls == [((document, ("de",)), {"include_missing": False})]
    stream = StreamingStructure("en", "de", iter([]))
    assert stream.split_targets() == "split"
    assert split_class.calls == [((stream, ()), {"include_missing": True})]
