import subprocess
import sys

import pytest

import varno.placeholders as placeholders
from varno.placeholders import (
    CanonicalPlaceholderText,
    PlaceholderOccurrence,
    PlaceholderProjection,
    PlaceholderRole,
    PlaceholderSyntax,
    PlaceholderValueType,
    ReformedTarget,
    _syntax_values,
)


def occurrence(**changes):
    fields = dict(
        syntax=PlaceholderSyntax.C_PRINTF, role=PlaceholderRole.VALUE, value_type=PlaceholderValueType.INTEGER,
        key="1", start_byte=0, end_byte=2, key_start_byte=None, key_end_byte=None, original_text="%d",
    )
    fields.update(changes)
    return PlaceholderOccurrence(**fields)


def test_enumerations_hold_the_engine_identifiers_in_order():
    syntaxes = [member.value for member in PlaceholderSyntax]
    assert len(syntaxes) == 45
    assert (syntaxes[0], syntaxes[24], syntaxes[-1]) == ("c-printf", "qt-arg", "ycp")
    assert [member.value for member in PlaceholderRole] == ["value", "width", "precision", "selector", "markup"]
    assert [member.value for member in PlaceholderValueType] == [
        "any", "string", "integer", "number", "float", "character", "date", "time", "pointer", "count",
    ]
    assert PlaceholderSyntax("c-printf") is PlaceholderSyntax.C_PRINTF
    assert PlaceholderSyntax.C_PRINTF == "c-printf" and str(PlaceholderSyntax.KDE) == "kde"
    with pytest.raises(ValueError):
        PlaceholderSyntax("C_PRINTF")


def test_export_list():
    assert placeholders.__all__ == [
        "CanonicalPlaceholderText", "PlaceholderOccurrence", "PlaceholderProjection", "PlaceholderRole",
        "PlaceholderSyntax", "PlaceholderValueType", "ReformedTarget", "canonicalize", "detect",
        "literalize_data", "project", "project_data", "reform", "resolve_data",
    ]


def test_records_are_frozen_values():
    assert occurrence() == occurrence() and hash(occurrence()) == hash(occurrence())
    assert occurrence() != occurrence(key="2")
    assert repr(ReformedTarget("t", False, "s")) == "ReformedTarget(text='t', changed=False, signature='s')"
    with pytest.raises(TypeError):
        hash(PlaceholderProjection("t", {}, [], "\ue000"))
    canonical = CanonicalPlaceholderText("t", "s")
    with pytest.raises(AttributeError):
        canonical.text = "u"
    with pytest.raises(AttributeError):
        del canonical.signature


@pytest.mark.compiled_only
@pytest.mark.parametrize(
    "build, message",
    [
        (lambda: occurrence(syntax="c-printf"), "varno.placeholders.PlaceholderSyntax object expected; got str"),
        (lambda: occurrence(role="value"), "varno.placeholders.PlaceholderRole object expected; got str"),
        (lambda: occurrence(start_byte=None), "int object expected; got None"),
        (lambda: occurrence(key_end_byte="2"), "int or None object expected; got str"),
        (lambda: PlaceholderProjection("t", [], [], ""), "dict object expected; got list"),
        (lambda: PlaceholderProjection("t", {}, "ab", ""), "list object expected; got str"),
        (lambda: ReformedTarget("t", 1, "s"), "bool object expected; got int"),
    ],
)
def test_record_fields_are_type_checked(build, message):
    with pytest.raises(TypeError) as raised:
        build()
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "selection, expected",
    [
        (None, None),
        ([], ()),
        ([PlaceholderSyntax.QT_ARG, "boost", "boost"], ("qt-arg", "boost", "boost")),
        (["no-such-syntax"], ("no-such-syntax",)),
        ("boost", ("b", "o", "o", "s", "t")),
        (iter([PlaceholderSyntax.YCP]), ("ycp",)),
    ],
)
def test_syntax_values(selection, expected):
    assert _syntax_values(selection) == expected


def test_syntax_values_refuse_other_items():
    with pytest.raises(TypeError) as raised:
        _syntax_values([PlaceholderSyntax.KDE, 1])
    assert str(raised.value) == "union[varno.placeholders.PlaceholderSyntax, str] object expected; got int"
    with pytest.raises(TypeError):
        _syntax_values(3)


def test_loading_does_not_load_the_native_module():
    probe = "import sys, varno.placeholders, varno.types; print('varno._interchange_native' in sys.modules)"
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=True,
                            env=None, cwd="/")
    assert result.stdout.strip() == "False"
