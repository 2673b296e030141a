"""Faces over the format table: public reading functions made from a
parameter list instead of a body of their own.

A `Face` carries its parameter list, the very records its format's checks
are made of (`varno.argument_checks.Parameter`: name, check, default and
the type `help()` shows; one record per parameter), and hands what it was called with to `varno.formats.read`,
which checks every argument once, naming the face and the parameter
("parse.po: source_locale must be str, got int"), and calls the format's
one road. So a face adds no checks and no second body, and a door that
reads a format is one row of a table. The reading doors (`varno.parse`,
`varno.stream`) and the front end's entry points (`varno.importers`) are
faces; the signature is built only when asked for, so making the faces
loads no `inspect`. The asynchronous twins of the reading doors
(`varno.parse.async_`) are `Twin`s of them. Faces and twins are names, as
functions are: they pickle and copy by reference.
"""

from __future__ import annotations

from typing import Any, Final

from varno.argument_checks import (
    PLACEHOLDER_SYNTAXES, READER, REQUIRED, SOURCE_LOCALE, TABULAR, TARGET_LOCALE, Parameter, TabularOptions, flag,
)
from varno.formats import FORMATS, NO_PROGRESS, call_as_twin, read

# A parameter of a face: the record its door checks it with, which carries
# its name, its default (or REQUIRED) and the type its signature shows.
ParameterRow = Parameter

_READER: Final[tuple[Parameter, ...]] = (*READER, PLACEHOLDER_SYNTAXES)

# Every tabular option in the order `read` takes them; a face without one
# hands on its default.
_TABULAR: Final[tuple[Parameter, ...]] = TABULAR
_TABULAR_DEFAULTS: Final = tuple(row.default for row in _TABULAR)
_TABULAR_INDEX: Final = {row.name: index for index, row in enumerate(_TABULAR)}
TABULAR_NAMES: Final = frozenset(row.name for row in _TABULAR)

# The own arguments of each format, as the format table checks them.
PATH: Final = FORMATS["file"].parameters[0]
LOCALES: Final[tuple[Parameter, ...]] = (SOURCE_LOCALE, TARGET_LOCALE)
TMX_OWN: Final = FORMATS["tmx"].parameters
TMX_PARALLEL: Final = FORMATS["tmx_parallel"].parameters
# The batch size of a read in batches stands between the domain and the mode.
TMX_BATCHES_OWN: Final = FORMATS["tmx_batches"].parameters
PO_OWN: Final = FORMATS["po"].parameters
JSON_I18N_OWN: Final = FORMATS["json_i18n"].parameters
OFFICE_OWN: Final = FORMATS["docx"].parameters
PO_TARGETS_OWN: Final = FORMATS["po_targets"].parameters
SHEET_TARGETS_OWN: Final = FORMATS["csv_targets"].parameters
# The tabular options of a CSV file (no sheet) and of a read into one
# document per target column (no single target column).
CSV_NAMES: Final = TABULAR_NAMES - frozenset(["sheet_name", "sheet_index"])
PER_TARGET_CSV_NAMES: Final = CSV_NAMES - frozenset(["target_column"])
PER_TARGET_XLSX_NAMES: Final = TABULAR_NAMES - frozenset(["target_column"])


def door_by_name(module: str, name: str) -> Any:
    """The public door ``name`` of ``module``: what a pickled door is loaded
    as, so that it comes back as the very door that was pickled."""
    import importlib

    return getattr(importlib.import_module(module), name)


# One public reading function over format ``form`` of the format table, on
# ``road``, named ``prefix`` + ``name`` in its refusals (no prefix: a
# reading door, named by its road, or as its asynchronous twin when called
# as one). ``own`` are the format's own arguments in the table's order
# (every argument after them is named in the row), the first
# ``positional`` of them positional; ``progress`` is the default of the
# face's ``progress`` (NO_PROGRESS: it has none); ``tabular`` names the
# tabular options it takes (None: not a sheet). The parameter list runs in
# the order of the signature: own arguments, progress, tabular options, the
# six reader options. The name is set on the instance and the documentation
# is a property (a compiled instance keeps no documentation of its own, and
# a class docstring would be every face's); the signature is built only
# when asked for, so loading the faces loads no `inspect`. A face pickles
# (and copies) by reference: as the door of its module that it is, as a
# function does.
class Face:
    def __init__(
        self,
        prefix: str,
        name: str,
        form: str,
        road: int,
        own: tuple[Parameter, ...],
        *,
        positional: int,
        returns: str,
        progress: object = NO_PROGRESS,
        tabular: frozenset[str] | None = None,
        summary: str = "",
        home: str = "",
    ) -> None:
        self._name = name
        self.__name__ = name
        self.__qualname__ = name
        # The module that offers the face, which names it to pickle: the
        # front end's module by its prefix, a reading door's module as given.
        self._home = home or ("varno." + prefix[:-1] if prefix else "")
        self._door: str | None = prefix + name if prefix else None
        self._form = form
        self._road = road
        self._own = own
        self._positional = tuple(row.name for row in own[:positional])
        self._returns = returns
        self._progress = progress
        self._tabular = tabular
        self._summary = summary
        self._keywords = self._keyword_rows()
        self._defaults: dict[str, object] = {row.name: row.default for row in (*own, *self._keywords)}

    def _keyword_rows(self) -> tuple[Parameter, ...]:
        rows: list[Parameter] = list(self._own[len(self._positional):])
        if self._progress is not NO_PROGRESS:
            rows.append(flag("progress", self._progress))
        if self._tabular is not None:
            rows.extend(row for row in _TABULAR if row.name in self._tabular)
        rows.extend(_READER)
        return tuple(rows)

    @property
    def __doc__(self) -> str:  # type: ignore[override]
        return self._summary

    @property
    def __signature__(self) -> Any:
        import inspect

        parameter = inspect.Parameter
        empty = parameter.empty
        listed: list[Any] = []
        for index, row in enumerate((*self._own[: len(self._positional)], *self._keywords)):
            kind = parameter.POSITIONAL_OR_KEYWORD if index < len(self._positional) else parameter.KEYWORD_ONLY
            default = empty if row.default is REQUIRED else row.default
            listed.append(parameter(row.name, kind, default=default, annotation=row.shown))
        return inspect.Signature(listed, return_annotation=self._returns)

    def __get__(self, instance: object, owner: Any = None) -> Face:
        # Read from a class it stays the function it is, as a builtin does.
        return self

    def __repr__(self) -> str:
        return f"<function {self._name}>"

    def __reduce__(self) -> tuple[Any, tuple[str, str]]:
        return (door_by_name, (self._home, self._name))

    def __call__(self, *arguments: Any, **keywords: Any) -> Any:
        values = self._bound(arguments, keywords)
        own = tuple(values[row.name] for row in self._own)
        reader = tuple(values[row.name] for row in _READER)
        progress = values["progress"] if self._progress is not NO_PROGRESS else NO_PROGRESS
        tabular: TabularOptions | None = None
        if self._tabular is not None:
            layout = list(_TABULAR_DEFAULTS)
            for name in self._tabular:
                layout[_TABULAR_INDEX[name]] = values[name]
            tabular = (
                layout[0], layout[1], layout[2], layout[3], layout[4], layout[5], layout[6], layout[7],
                layout[8], layout[9], layout[10], layout[11],
            )
        options = (reader[0], reader[1], reader[2], reader[3], reader[4], reader[5])
        return read(self._road, self._form, own, options, progress, tabular, self._door)

    def _bound(self, arguments: tuple[Any, ...], keywords: dict[str, Any]) -> dict[str, Any]:
        """The arguments by name, defaults filled in; the interpreter's own
        TypeErrors for a call that does not fit the parameter list."""
        names = self._positional
        if len(arguments) > len(names):
            raise TypeError(
                f"{self._name}() takes at most {len(names)} positional arguments but {len(arguments)} were given"
            )
        values: dict[str, Any] = dict(zip(names, arguments))
        for key, value in keywords.items():
            if key not in self._defaults:
                raise TypeError(f"{self._name}() got an unexpected keyword argument {key!r}")
            if key in values:
                raise TypeError(f"{self._name}() got multiple values for argument {key!r}")
            values[key] = value
        for key, default in self._defaults.items():
            if key not in values:
                if default is REQUIRED:
                    raise TypeError(f"{self._name}() missing required argument: {key!r}")
                values[key] = default
        return values


# The asynchronous twin of a whole-document door (`whole`, of `varno.parse`):
# that door called on the asynchronous road, with its parameters less
# ``progress``; it returns the stream unawaited. The twins' module (`home`)
# is loaded after the doors' and hands each twin its door. Like a face, a
# twin shows its door's signature and pickles by reference.
class Twin:
    def __init__(self, whole: Face, summary: str, home: str) -> None:
        self._name = whole._name
        self.__name__ = whole._name
        self.__qualname__ = whole._name
        self._summary = summary
        self._whole_door = whole
        self._home = home

    def _whole(self) -> Face:
        return self._whole_door

    @property
    def __doc__(self) -> str:  # type: ignore[override]
        return self._summary

    @property
    def __signature__(self) -> Any:
        signature = self._whole().__signature__
        listed = [parameter for parameter in signature.parameters.values() if parameter.name != "progress"]
        return signature.replace(parameters=listed, return_annotation="AsyncExtractionBridge[Any]")

    def __get__(self, instance: object, owner: Any = None) -> Twin:
        return self

    def __repr__(self) -> str:
        return f"<function {self._name}>"

    def __reduce__(self) -> tuple[Any, tuple[str, str]]:
        return (door_by_name, (self._home, self._name))

    def __call__(self, *arguments: Any, **keywords: Any) -> Any:
        return call_as_twin(self._whole(), arguments, keywords, progress=True)
