"""The type checks of the package's arguments and values, and the texts of
their errors: "<expected> object expected; got <type>"."""

from __future__ import annotations

from typing import Any, SupportsFloat, cast


def type_name(value: object) -> str:
    """The type name used in the package's type errors.

    "None" for None, the bare name for built-in types, and module plus
    qualified name for every other class, as the compiled records name them.
    """
    if value is None:
        return "None"
    kind = type(value)
    if kind.__module__ == "builtins":
        return kind.__qualname__
    return f"{kind.__module__}.{kind.__qualname__}"


def expected_type_error(expected: str, value: object) -> TypeError:
    """TypeError "<expected> object expected; got <type of value>"."""
    return TypeError(f"{expected} object expected; got {type_name(value)}")


def checked_iterable_tuple(value: object) -> tuple[Any, ...]:
    """The items of an iterable argument as a tuple; a value that cannot be
    iterated raises the package's TypeError "iterable object expected; got …"
    (errors raised while iterating reach the caller unchanged)."""
    try:
        iterator = iter(value)  # type: ignore[call-overload]
    except TypeError:
        raise expected_type_error("iterable", value) from None
    return tuple(iterator)


def checked_str(value: object) -> str:
    if not isinstance(value, str):
        raise expected_type_error("str", value)
    return value


def checked_optional_str(value: object) -> str | None:
    if value is not None and not isinstance(value, str):
        raise expected_type_error("str or None", value)
    return value


def checked_bool(value: object) -> bool:
    if not isinstance(value, bool):
        raise expected_type_error("bool", value)
    return value


def checked_list(value: object) -> list[Any]:
    if not isinstance(value, list):
        raise expected_type_error("list", value)
    return value


def checked_float(value: object) -> float:
    """A float, or what the float protocol converts (``__float__`` or
    ``__index__``: an int, a Decimal); a text is refused, and so is a value
    whose conversion fails (an int too large for a double)."""
    if isinstance(value, float):
        return value
    kind = type(value)
    if hasattr(kind, "__float__") or hasattr(kind, "__index__"):
        try:
            return float(cast(SupportsFloat, value))
        except (TypeError, ValueError, OverflowError):
            pass
    raise expected_type_error("float", value)


# Argument checks of the public entry points. Their messages name tuples by
# their items ("tuple[str, int]"; the records name them "tuple"), and they
# never import a back end, so a wrong argument fails before anything is loaded.

_TUPLE_ITEMS_NAMED = 10


def argument_type_name(value: object) -> str:
    """The type name of an argument in a public entry point's TypeError."""
    if type(value) is tuple:
        if len(value) > _TUPLE_ITEMS_NAMED:
            return f"tuple[<{len(value)} items>]"
        return "tuple[" + ", ".join(argument_type_name(item) for item in value) + "]"
    return type_name(value)


def argument_error(expected: str, value: object) -> TypeError:
    """TypeError "<expected> object expected; got <argument type name>"."""
    return TypeError(f"{expected} object expected; got {argument_type_name(value)}")


def door_argument_error(door: str, parameter: str, expected: str, value: object) -> TypeError:
    """TypeError "<door>: <parameter> must be <expected>, got <argument type
    name>": the refusal of a public door, which names where the fault is and
    the type it wants as a caller writes it ("BaseStructure | StreamingStructure")."""
    return TypeError(f"{door}: {parameter} must be {written_type(expected)}, got {argument_type_name(value)}")


def written_type(expected: str) -> str:
    """A type of the errors' notation ("union[varno.data.structure.BaseStructure,
    str]") as a caller writes it in an annotation ("BaseStructure | str"):
    each name without its module, a union as its members joined by "|"."""
    import re

    text = re.sub(r"\b(?:[A-Za-z_]\w*\.)+([A-Za-z_]\w*)", r"\1", expected)
    while True:
        # The innermost unions first, so that a member may itself be one.
        joined = re.sub(r"union\[([^\[\]]*)\]", lambda match: " | ".join(match.group(1).split(", ")), text)
        if joined == text:
            return text
        text = joined


def expect_str(value: object) -> None:
    if not isinstance(value, str):
        raise argument_error("str", value)


def expect_optional_str(value: object) -> None:
    if value is not None and not isinstance(value, str):
        raise argument_error("str or None", value)


def expect_bool(value: object) -> None:
    if not isinstance(value, bool):
        raise argument_error("bool", value)


def expect_int(value: object) -> None:
    if not isinstance(value, int):
        raise argument_error("int", value)


def expect_tuple(value: object) -> None:
    if not isinstance(value, tuple):
        raise argument_error("tuple", value)


def expect_dict(value: object) -> None:
    if not isinstance(value, dict):
        raise argument_error("dict", value)


def expect_optional_dict(value: object) -> None:
    if value is not None and not isinstance(value, dict):
        raise argument_error("dict or None", value)


def expect_instance(value: object, kind: type, expected: str) -> None:
    """An instance of ``kind`` (enumerations: members only, never their text)."""
    if not isinstance(value, kind):
        raise argument_error(expected, value)


def expect_optional_instance(value: object, kind: type, expected: str) -> None:
    if value is not None and not isinstance(value, kind):
        raise argument_error(expected, value)


def expect_member_or_str(value: object, kind: type, expected: str) -> None:
    if not isinstance(value, (kind, str)):
        raise argument_error(expected, value)


def expect_tabular_options(
    header_mode: object,
    include_header_as_data: object,
    source_column: object,
    target_column: object,
    target_columns: object,
    id_column: object,
    status_column: object,
    comment_column: object,
    sheet_name: object,
    sheet_index: object,
    preserve_extra_columns: object,
    strict_language_headers: object,
) -> None:
    """The tabular import options, in their order; a function without an
    option passes that option's default."""
    expect_str(header_mode)
    expect_bool(include_header_as_data)
    expect_str(source_column)
    expect_str(target_column)
    expect_optional_dict(target_columns)
    expect_str(id_column)
    expect_str(status_column)
    expect_str(comment_column)
    expect_str(sheet_name)
    expect_int(sheet_index)
    expect_bool(preserve_extra_columns)
    expect_bool(strict_language_headers)
