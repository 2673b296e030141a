import dataclasses
import importlib
import sys
import types

import pytest

import varno.placeholders as placeholders
from varno.data.structure import CodePart, Data, TextPart
from varno.placeholders import (
    CanonicalPlaceholderText,
    PlaceholderOccurrence,
    PlaceholderProjection,
    PlaceholderRole,
    PlaceholderSyntax,
    PlaceholderValueType,
    ReformedTarget,
)

NATIVE = "varno._interchange_native"
OCCURRENCE = PlaceholderOccurrence(PlaceholderSyntax.C_PRINTF, PlaceholderRole.VALUE, PlaceholderValueType.INTEGER,
                                   "1", 4, 6, None, None, "%d")


class Engine:
    """A stand-in for the native engine that records its calls."""

    def __init__(self, **results):
        self.calls = []
        self.results = results

    def install(self, monkeypatch):
        module = types.ModuleType(NATIVE)
        for name in self.results:
            setattr(module, name, self._function(name))
        monkeypatch.setitem(sys.modules, NATIVE, module)
        return self

    def _function(self, name):
        def call(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return self.results[name]

        return call


@pytest.fixture
def engine(monkeypatch):
    def make(**results):
        return Engine(**results).install(monkeypatch)

    return make


def test_detect_returns_the_engines_records(engine):
    second = PlaceholderOccurrence(PlaceholderSyntax.PYTHON_BRACE, PlaceholderRole.WIDTH, PlaceholderValueType.ANY,
                                   "w", 0, 3, 1, 2, "{w}")
    records = (OCCURRENCE, second)
    fake = engine(detect_placeholder_records=records)
    selection = [PlaceholderSyntax.PYTHON_BRACE, "c-printf"]
    found = placeholders.detect("Got %d", selection, ["c-format"], auto_detect=False, max_occurrences=5)
    assert found is records
    # A list or tuple reaches the engine as given (it checks the items and
    # keeps what they resolve to); any other iterable as its values.
    placeholders.detect("Got %d", iter(selection))
    assert fake.calls == [
        ("detect_placeholder_records", ("Got %d", selection, ["c-format"], False, None, 5, None, None), {}),
        ("detect_placeholder_records", ("Got %d", ("python-brace", "c-printf"), None, True, None, None, None, None),
         {}),
    ]
    assert fake.calls[0][1][1] is selection


def test_text_operations_pass_defaults_positionally(engine):
    fake = engine(
        canonicalize_placeholders=("{0}", "sig"),
        project_placeholders=("\ue000", {}, [], "\ue000"),
        detect_placeholder_records=(),
        reform_placeholders=("Hallo %s", True, "sig"),
    )
    assert placeholders.canonicalize("%s") == CanonicalPlaceholderText("{0}", "sig")
    assert placeholders.project("%s") == PlaceholderProjection("\ue000", {}, [], "\ue000")
    assert placeholders.detect("plain") == ()
    assert placeholders.reform("Hi %d", "Hallo %d", "Hi %s", None, None, max_nesting=3) == ReformedTarget(
        "Hallo %s", True, "sig"
    )
    defaults = (None, None, True, None, None, None, None)
    assert fake.calls == [
        ("canonicalize_placeholders", ("%s", *defaults), {}),
        ("project_placeholders", ("%s", *defaults), {}),
        ("detect_placeholder_records", ("plain", *defaults), {}),
        ("reform_placeholders", ("Hi %d", "Hallo %d", "Hi %s", None, None, True, None, None, None, 3), {}),
    ]


def test_projection_keeps_the_engines_objects(engine):
    tag_map, parts = {"ph1": object()}, [TextPart("a"), CodePart("ph1")]
    engine(project_placeholders=("a\ue000", tag_map, parts, "\ue000"))
    projection = placeholders.project("a%s")
    assert projection.tag_map is tag_map and projection.parts is parts


def test_data_operations_return_the_engines_unit(engine):
    unit, projected = Data("Hello %s"), Data("Hello \ue000")
    fake = engine(project_data_placeholders=projected, resolve_data_placeholders=unit,
                  literalize_data_placeholders=unit)
    assert placeholders.project_data(unit, runtime_placeholders=False, inline_placeholders=False) is projected
    assert placeholders.project_data(unit, syntaxes=[PlaceholderSyntax.C_PRINTF]) is projected
    assert placeholders.resolve_data(projected) is unit
    assert placeholders.literalize_data(projected) is unit
    assert fake.calls == [
        ("project_data_placeholders", (unit, False, False, True, None, None, True, None, None, None, None), {}),
        ("project_data_placeholders", (unit, True, True, True, ("c-printf",), None, True, None, None, None, None), {}),
        ("resolve_data_placeholders", (projected,), {}),
        ("literalize_data_placeholders", (projected,), {}),
    ]


@pytest.mark.parametrize(
    "function, result, message",
    [
        ("detect_placeholder_records", [OCCURRENCE], "tuple object expected; got list"),
        ("project_placeholders", ("t", [], [], "p"), "tuple[str, dict, list, str] object expected; got tuple"),
        ("canonicalize_placeholders", None, "tuple[str, str] object expected; got None"),
        ("reform_placeholders", ("t", 1, "s"), "tuple[str, bool, str] object expected; got tuple"),
        ("resolve_data_placeholders", {"source": "x"}, "varno.data.structure.Data object expected; got dict"),
    ],
)
def test_results_of_the_wrong_shape_are_refused(engine, function, result, message):
    engine(**{function: result})
    call = {
        "detect_placeholder_records": lambda: placeholders.detect("x"),
        "project_placeholders": lambda: placeholders.project("x"),
        "canonicalize_placeholders": lambda: placeholders.canonicalize("x"),
        "reform_placeholders": lambda: placeholders.reform("a", "b", "c"),
        "resolve_data_placeholders": lambda: placeholders.resolve_data(Data("x")),
    }[function]
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_engine_errors_reach_the_caller(monkeypatch):
    module = types.ModuleType(NATIVE)

    def refuse(*args):
        raise ValueError("max_nesting must be greater than zero")

    module.canonicalize_placeholders = refuse
    monkeypatch.setitem(sys.modules, NATIVE, module)
    with pytest.raises(ValueError, match="^max_nesting must be greater than zero$"):
        placeholders.canonicalize("x", max_nesting=0)


OPERATIONS = [
    lambda: placeholders.detect("x"),
    lambda: placeholders.project("x"),
    lambda: placeholders.canonicalize("x"),
    lambda: placeholders.reform("a", "b", "c"),
    lambda: placeholders.project_data(Data("x")),
    lambda: placeholders.resolve_data(Data("x")),
    lambda: placeholders.literalize_data(Data("x")),
]


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("module", [None, types.ModuleType(NATIVE)], ids=["no-module", "no-function"])
def test_missing_engine_raises_import_error(monkeypatch, operation, module):
    monkeypatch.setitem(sys.modules, NATIVE, module)
    with pytest.raises(ImportError):
        operation()


def test_a_failed_import_is_tried_again(monkeypatch, engine):
    monkeypatch.setitem(sys.modules, NATIVE, None)
    with pytest.raises(ImportError):
        placeholders.canonicalize("x")
    engine(canonicalize_placeholders=("x", ""))
    assert placeholders.canonicalize("x") == CanonicalPlaceholderText("x", "")


@pytest.mark.compiled_only
@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: placeholders.detect("x", auto_detect=1), "bool object expected; got int"),
        (lambda: placeholders.detect(b"x"), "str object expected; got bytes"),
        (lambda: placeholders.canonicalize("x", max_input_bytes="9"), "int or None object expected; got str"),
        (lambda: placeholders.reform("a", None, "c"), "str object expected; got None"),
        (lambda: placeholders.project_data(Data("x"), project_targets=0), "bool object expected; got int"),
        (lambda: placeholders.resolve_data("x"), "varno.data.structure.Data object expected; got str"),
        (lambda: placeholders.literalize_data(None), "varno.data.structure.Data object expected; got None"),
    ],
)
def test_bad_arguments_are_refused_before_the_engine_is_reached(monkeypatch, call, message):
    monkeypatch.setitem(sys.modules, NATIVE, None)
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def real_engine(name):
    try:
        native = importlib.import_module(NATIVE)
    except ImportError as error:
        return pytest.mark.skip(reason=f"the native module cannot be imported: {error}")
    return pytest.mark.skipif(
        not hasattr(native, name), reason=f"the native module does not provide {name} yet"
    )


@real_engine("detect_placeholder_records")
def test_real_engine_detects_a_printf_placeholder():
    found = placeholders.detect("Got %d files", [PlaceholderSyntax.C_PRINTF])
    assert [(item.syntax, item.original_text, item.start_byte, item.end_byte) for item in found] == [
        (PlaceholderSyntax.C_PRINTF, "%d", 4, 6)
    ]
    assert placeholders.detect("no placeholders here", [PlaceholderSyntax.C_PRINTF]) == ()


@real_engine("detect_placeholder_records")
def test_real_engine_refuses_bad_options():
    with pytest.raises(ValueError):
        placeholders.detect("x", ["no-such-syntax"])
    with pytest.raises(ValueError, match="max_occurrences must be greater than zero"):
        placeholders.detect("x", max_occurrences=0)
    with pytest.raises(OverflowError):
        placeholders.detect("x", max_occurrences=-1)
    with pytest.raises(TypeError):
        placeholders.detect("x", None, "c-format")


@real_engine("project_data_placeholders")
def test_real_engine_round_trips_a_unit():
    unit = Data("Hello %s", target="Hallo %s")
    projected = placeholders.project_data(unit, syntaxes=[PlaceholderSyntax.C_PRINTF])
    assert isinstance(projected, Data) and "%s" not in projected.source
    resolved = placeholders.resolve_data(projected)
    assert (resolved.source, resolved.target) == ("Hello %s", "Hallo %s")


@real_engine("detect_placeholder_records")
def test_real_engine_records_hold_what_the_plain_scan_finds():
    native = importlib.import_module(NATIVE)
    # Long enough for the engine to share repeated texts among records.
    text = "é %s {name} %(x)d {} " * 50
    for syntaxes in (None, ["c-printf", "python-brace"], ["python-percent"]):
        found = placeholders.detect(text, syntaxes, max_occurrences=1000)
        plain = native.detect_placeholders(text, syntaxes, max_occurrences=1000)
        assert [tuple(getattr(record, field.name) for field in dataclasses.fields(record)) for record in found] == plain
        assert all(type(record) is PlaceholderOccurrence and type(record.syntax) is PlaceholderSyntax
                   and type(record.role) is PlaceholderRole and type(record.value_type) is PlaceholderValueType
                   for record in found)
    first = placeholders.detect("a %s")[0]
    same = PlaceholderOccurrence(PlaceholderSyntax.C_PRINTF, PlaceholderRole.VALUE, PlaceholderValueType.STRING,
                                 "@0", 2, 4, None, None, "%s")
    assert first == same and hash(first) == hash(same) and repr(first) == repr(same)
    with pytest.raises(dataclasses.FrozenInstanceError):
        first.key = "x"  # type: ignore[misc]


@real_engine("detect_placeholder_records")
def test_quoted_message_format_text_holds_no_placeholder():
    found = placeholders.detect("'{0}' {1}", [PlaceholderSyntax.ICU_MESSAGE_FORMAT_1])
    assert [(item.key, item.original_text, item.start_byte) for item in found] == [("1", "{1}", 6)]


def _found(records):
    return [(record.syntax, record.original_text) for record in records]


@real_engine("detect_placeholder_records")
def test_a_selection_changed_between_calls_is_read_anew():
    # The engine keeps the options that recent selections resolved to; a
    # list changed in place, other limits or another flag are never served
    # what an earlier call resolved.
    text = "%s and {name} and %(x)d"
    selection = ["c-printf"]
    assert _found(placeholders.detect(text, selection)) == [(PlaceholderSyntax.C_PRINTF, "%s")]
    selection[0] = "python-brace"
    assert _found(placeholders.detect(text, selection)) == [(PlaceholderSyntax.PYTHON_BRACE, "{name}")]
    selection.append(PlaceholderSyntax.PYTHON_PERCENT)
    assert _found(placeholders.detect(text, selection)) == [
        (PlaceholderSyntax.PYTHON_PERCENT, "%s"), (PlaceholderSyntax.PYTHON_BRACE, "{name}"),
        (PlaceholderSyntax.PYTHON_PERCENT, "%(x)d")]
    assert len(placeholders.detect(text, ("python-percent",), max_occurrences=2)) == 2
    with pytest.raises(ValueError):
        placeholders.detect(text, ("python-percent",), max_occurrences=1)
    assert placeholders.detect(text, [], auto_detect=False) == ()
    assert len(placeholders.detect(text, [], auto_detect=True)) == len(placeholders.detect(text))
    assert _found(placeholders.detect("%s", None, ["python-format"])) == [(PlaceholderSyntax.PYTHON_PERCENT, "%s")]
    assert _found(placeholders.detect("%s", None, ["c-format"])) == [(PlaceholderSyntax.C_PRINTF, "%s")]


@real_engine("detect_placeholder_records")
@pytest.mark.parametrize(
    "selection",
    [["c-printf", 1], ("c-printf", 1), iter(["c-printf", 1]), [b"c-printf"], [None]],
    ids=["list", "tuple", "iterator", "bytes", "none"],
)
def test_selection_items_are_refused_as_the_records_name_them(selection):
    items = list(selection) if not isinstance(selection, (list, tuple)) else selection
    got = "None" if items[-1] is None else type(items[-1]).__name__
    for _ in range(2):  # also once the good part of the selection was seen
        with pytest.raises(TypeError) as raised:
            placeholders.detect("%s", iter(items) if not isinstance(selection, (list, tuple)) else selection)
        assert str(raised.value) == f"union[varno.placeholders.PlaceholderSyntax, str] object expected; got {got}"
        placeholders.detect("%s", ["c-printf"])


@real_engine("detect_placeholder_records")
def test_bad_options_are_refused_on_every_call():
    for _ in range(2):
        with pytest.raises(ValueError, match="unknown placeholder syntax no-such-syntax"):
            placeholders.detect("x", ["no-such-syntax"])
        with pytest.raises(OverflowError) as raised:
            placeholders.detect("x", ["c-printf"], max_nesting=-1)
        assert "while processing 'max_nesting'" in raised.value.__notes__
        with pytest.raises(UnicodeEncodeError):
            placeholders.detect("x", ["c-printf\ud800"])
        with pytest.raises(TypeError):
            placeholders.detect("x", ["c-printf"], "c-format")
