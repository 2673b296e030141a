"""The base of the package's record classes: equality, representation,
hashing and `match` over their fields, as `dataclass` would make them, with
no `dataclasses` import while records are built and read.

A record is a plain class: its constructor is written out (the compiled
build checks its argument types) and its fields are its `__match_args__`, in
order. What the `dataclasses` functions read (`fields`, `asdict`, `replace`,
`is_dataclass`) is the field table of the record's twin, a dataclass
declaring the same fields in the records' own module of twins, which the
package root binds from above (`varno.core.upward`); that module, and with it
`dataclasses`, is imported the first time a table is asked for,
which only those functions do. Making dataclasses at import costs about a
millisecond each, and `dataclasses` itself brings `inspect`, `ast` and
`dis`: together most of the start of a process that reads one small file.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any, ClassVar, NoReturn

from varno.core import upward


class _TwinTable:
    """`__dataclass_fields__` or `__dataclass_params__` of a record class:
    its twin's, fetched on first use. A class without a twin has none, so
    `is_dataclass` says no."""

    __slots__ = ("_attribute", "_tables")

    def __init__(self, attribute: str) -> None:
        self._attribute = attribute
        self._tables: dict[type, object] = {}

    def __get__(self, instance: object, owner: type | None = None) -> Any:
        cls = type(instance) if owner is None else owner
        table = self._tables.get(cls)
        if table is None:
            table = getattr(_twin(cls), self._attribute)
            self._tables[cls] = table
        return table


# Twins that a module above this layer makes for its own records, by the
# record's qualified name: such a twin may need that module's names at run
# time, which the twins module here must not import.
_TWIN_MAKERS: dict[str, Callable[[], type]] = {}


def register_twin(name: str, make: Callable[[], type]) -> None:
    """Have the record `name` (module and qualified name) take its field
    table from the dataclass `make()` gives, made at the first ask."""
    _TWIN_MAKERS[name] = make


def register_fields_twin(
    name: str, module: str, class_name: str, fields: list[tuple[str, str]], *, frozen: bool = False,
    slots: bool = False,
) -> None:
    """Have the record `name` (module and qualified name) take its field
    table from a dataclass `class_name` of `fields` (each a name and its type
    as text), made at the first ask and kept: the record's own module
    declares its twin beside it without importing `dataclasses`."""
    made: list[type] = []

    def make() -> type:
        if not made:
            import dataclasses

            made.append(dataclasses.make_dataclass(class_name, fields, frozen=frozen, slots=slots, module=module))
        return made[0]

    register_twin(name, make)


def twin_of(cls: type) -> type | None:
    """The dataclass whose field tables the record class `cls` hands out."""
    name = f"{cls.__module__}.{cls.__qualname__}"
    make = _TWIN_MAKERS.get(name)
    if make is not None:
        return make()
    twins: dict[str, type] = upward.bound("record_twins")
    return twins.get(name)


def _twin(cls: type) -> type:
    twin = twin_of(cls)
    if twin is None:
        raise AttributeError(f"type object {cls.__qualname__!r} has no attribute '__dataclass_fields__'")
    return twin


class _ShownSignature:
    """`__signature__` of a record class, what `inspect.signature` shows of
    it: the parameters of its constructor as its twin declares them (the
    constructor is written from the same table), each container's default
    a new empty one, as the constructor makes it when the argument is left
    out. A compiled constructor shows no default it cannot write as a
    literal (its markers for "left out"), and an interpreted one would show
    the markers themselves, which a caller could change. None (the
    constructor's own signature decides) for a class whose constructor is
    not a record's with a twin: a subclass's own, say."""

    __slots__ = ()

    def __get__(self, instance: object, owner: type | None = None) -> Any:
        cls = type(instance) if owner is None else owner
        for klass in cls.__mro__:
            if "__init__" in vars(klass):
                twin = twin_of(klass)
                return None if twin is None else _TwinSignature(twin)
        return None


class _TwinSignature:
    """Builds the signature of a twin's constructor when `inspect` calls it."""

    __slots__ = ("_twin",)

    def __init__(self, twin: type) -> None:
        self._twin = twin

    def __call__(self) -> Any:
        import dataclasses
        import inspect

        parameters = []
        for field in dataclasses.fields(self._twin):
            if not field.init:
                continue
            default: object = field.default
            if default is dataclasses.MISSING:
                factory: Any = field.default_factory
                default = inspect.Parameter.empty if factory is dataclasses.MISSING else factory()
            kind = inspect.Parameter.KEYWORD_ONLY if field.kw_only is True else inspect.Parameter.POSITIONAL_OR_KEYWORD
            # The twin's types as written (compiled, its annotations are evaluated away).
            annotation = field.type if isinstance(field.type, str) else inspect.Parameter.empty
            parameters.append(inspect.Parameter(field.name, kind, default=default, annotation=annotation))
        return inspect.Signature(parameters)


class Record:
    """Equality and representation over the fields in `__match_args__`;
    unhashable, as a mutable dataclass is."""

    __slots__ = ()
    __match_args__: ClassVar[tuple[str, ...]] = ()
    __dataclass_fields__: ClassVar[Any] = _TwinTable("__dataclass_fields__")
    __dataclass_params__: ClassVar[Any] = _TwinTable("__dataclass_params__")
    __signature__: ClassVar[Any] = _ShownSignature()

    def __eq__(self, other: object) -> bool:
        if self is other:
            return True
        if type(other) is not type(self):
            return NotImplemented
        for name in self.__match_args__:
            if not getattr(self, name) == getattr(other, name):
                return False
        return True

    def __repr__(self) -> str:
        shown = ", ".join(f"{name}={getattr(self, name)!r}" for name in self.__match_args__)
        return f"{type(self).__qualname__}({shown})"

    def __replace__(self, **changes: Any) -> Any:
        return replaced(self, changes)


class FrozenRecord(Record):
    """A record that cannot change once built: hashed over its fields, and
    assigning or deleting a field raises `dataclasses.FrozenInstanceError`.
    Constructors set their fields with `object.__setattr__`."""

    __slots__ = ()

    def __hash__(self) -> int:
        return hash(tuple([getattr(self, name) for name in self.__match_args__]))

    def __setattr__(self, name: str, value: object) -> None:
        frozen_field(name)

    def __delattr__(self, name: str) -> None:
        frozen_field(name, "delete")

    def __getstate__(self) -> dict[str, Any]:
        return {name: getattr(self, name) for name in self.__match_args__}

    def __setstate__(self, state: object) -> None:
        # A pickle of the build without a compiler holds the list of the
        # field values, one of the compiled build a dict by field name.
        if isinstance(state, dict):
            for name, value in state.items():
                object.__setattr__(self, name, value)
        else:
            assert isinstance(state, (list, tuple))
            for name, value in zip(self.__match_args__, state):
                object.__setattr__(self, name, value)


def frozen_field(name: str, change: str = "assign to") -> NoReturn:
    import dataclasses

    raise dataclasses.FrozenInstanceError(f"cannot {change} field {name!r}")


def replaced(record: object, changes: dict[str, Any]) -> Any:
    """`record` with `changes`, as `dataclasses.replace` (and `copy.replace`)
    makes it."""
    import dataclasses

    return dataclasses.replace(record, **changes)  # type: ignore[type-var]
