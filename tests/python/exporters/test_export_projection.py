import sys
import types

import pytest

from varno.data.structure import BaseStructure, Data, StreamingStructure, Tags, TargetData, TargetTags
from varno.export_projection import prepare_export_data, prepare_export_document


def fake_engine(monkeypatch, resolve, literalize):
    """Stands in for the native placeholder engine the interface calls."""
    engine = types.ModuleType("varno._interchange_native")

    def reporting(operation):
        # The engine's calls answer (unit, texts taken) when asked to report.
        def run(data, report=False, keep_unpaired=False):
            result = operation(data)
            return (result, 0, 0, 0, 0, 0) if report else result

        return run

    engine.resolve_data_placeholders = reporting(resolve)
    engine.literalize_data_placeholders = reporting(literalize)
    monkeypatch.setitem(sys.modules, "varno._interchange_native", engine)


@pytest.fixture
def calls(monkeypatch):
    """Records which placeholder operation each unit went through."""
    seen = []

    def operation(name, mark):
        def run(data):
            seen.append((name, data.source))
            return Data(data.source + mark)

        return run

    fake_engine(monkeypatch, operation("resolve", "!"), operation("literalize", "?"))
    return seen


class Source:
    """A one-pass source that records whether it was opened and closed."""

    def __init__(self, pairs):
        self.pairs = pairs
        self.opened = False
        self.closed = 0

    def __iter__(self):
        self.opened = True
        return self

    def __next__(self):
        if not self.pairs:
            raise StopIteration
        return self.pairs.pop(0)

    def close(self):
        self.closed += 1


def stream(pairs, **header):
    return StreamingStructure("en", "de", pairs, **header)


def test_metadata_is_carried_and_extensions_copied():
    doc = BaseStructure("en", "de", {}, ("de",), extensions={"k": "v"}, source_language="en")
    prepared = prepare_export_document(doc, resolve_placeholders=True)
    assert isinstance(prepared, StreamingStructure)
    assert prepared.target_locales is doc.target_locales and prepared.source_language == "en"
    prepared.extensions["new"] = "1"
    assert doc.extensions == {"k": "v"}
    assert list(prepared.items) == []


@pytest.mark.parametrize(
    "unit, sent",
    [
        (Data("plain"), False),
        (Data("plain", targets={"de": TargetData("x")}), False),
        (Data("target tags", targets={"de": TargetData("x"), "fr": TargetData("y", tags=TargetTags())}), True),
        (Data("source tags", tags=Tags()), True),
    ],
)
def test_only_units_with_tag_records_go_through_the_placeholder_interface(calls, unit, sent):
    result = prepare_export_data(unit, resolve_placeholders=True)
    assert (result is not unit) is sent
    assert calls == ([("resolve", unit.source)] if sent else [])


@pytest.mark.parametrize("flag, operation", [(True, "resolve"), (False, "literalize")])
def test_the_flag_picks_the_operation_for_every_unit(calls, flag, operation):
    doc = BaseStructure("en", None, {"a": Data("a", tags=Tags()), "b": Data("b", tags=Tags())})
    prepared = prepare_export_document(doc, resolve_placeholders=flag)
    assert [unit_id for unit_id, _ in prepared.items] == ["a", "b"]
    assert calls == [(operation, "a"), (operation, "b")]
    assert doc.data["a"].source == "a"


def test_source_is_opened_late_and_closed_on_every_way_out(calls):
    untouched = Source([("a", Data("a"))])
    prepare_export_document(stream(untouched), resolve_placeholders=True).items.close()
    assert not untouched.opened and untouched.closed == 0

    finished = Source([("a", Data("a"))])
    assert len(list(prepare_export_document(stream(finished), resolve_placeholders=True).items)) == 1
    assert finished.closed == 1

    stopped = Source([("a", Data("a")), ("b", Data("b")), ("c", Data("c"))])
    items = prepare_export_document(stream(stopped), resolve_placeholders=True).items
    next(items), next(items)
    items.close()
    assert stopped.closed == 1

    failing = Source([("a", Data("a")), ("b", Data("b")), ["c", Data("c")]])
    items = prepare_export_document(stream(failing), resolve_placeholders=True).items
    assert [next(items)[0], next(items)[0]] == ["a", "b"]
    with pytest.raises(TypeError, match=r"^tuple\[str, varno.data.structure.Data\] object expected; got list$"):
        next(items)
    assert failing.closed == 1


@pytest.mark.parametrize("pair", [["a", Data("a")], ("a", Data("a"), 1), ("a", "text"), (1, Data("a"))])
def test_malformed_pairs_are_refused(pair):
    items = prepare_export_document(stream([pair]), resolve_placeholders=True).items
    with pytest.raises(TypeError, match=r"^tuple\[str, varno.data.structure.Data\] object expected"):
        next(items)


def test_a_base_structure_can_be_prepared_twice_and_a_list_source_too():
    doc = BaseStructure("en", None, {"a": Data("a")})
    for _ in range(2):
        assert [u for u, _ in prepare_export_document(doc, resolve_placeholders=False).items] == ["a"]
    listed = stream([("a", Data("a"))])
    for _ in range(2):
        assert len(list(prepare_export_document(listed, resolve_placeholders=True).items)) == 1


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: prepare_export_document(Data("x"), resolve_placeholders=True),
         "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure] object expected; got varno.data.structure.Data"),
        (lambda: prepare_export_document(BaseStructure("en", None, {}), resolve_placeholders=1), "bool object expected; got int"),
        (lambda: prepare_export_data("x", resolve_placeholders=True), "varno.data.structure.Data object expected; got str"),
        (lambda: prepare_export_data(Data("x", targets={"de": "text"}), resolve_placeholders=True),
         "varno.data.structure.TargetData object expected; got str"),
    ],
)
def test_type_errors(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_resolve_placeholders_is_required():
    with pytest.raises(TypeError):
        prepare_export_document(BaseStructure("en", None, {}))


def test_refusals_of_the_placeholder_interface_name_the_unit(monkeypatch):
    def refuse(data):
        raise ValueError("engine refused")

    fake_engine(monkeypatch, refuse, refuse)
    items = prepare_export_document(stream([("a", Data("a", tags=Tags()))]), resolve_placeholders=False).items
    with pytest.raises(ValueError, match="^placeholders of unit 'a' cannot be resolved: engine refused$"):
        next(items)
