"""The public entry points of the import front end (`varno.importers.import_po`
and the like): faces over the format table, as the reading doors are.

Each face carries its parameter list (names, kinds, defaults and the types
`help()` shows) and hands what it was called with to `varno.formats.read`,
which checks every argument once under the face's public name
("importers.import_po: source_locale must be str, got int") and calls the
format's one road. So a face adds no checks of its own and no second body.
This module loads only when a public name of the front end is asked for:
the reading doors call the roads directly.
"""

from __future__ import annotations

from typing import Any, Final

from varno._front_end import TabularOptions
from varno.formats import ASYNC, NO_PROGRESS, STREAM, WHOLE, read
from varno.parsers.po.modes import PoImportMode
from varno.types.content import TagSyntax, UnsupportedTagPolicy

# Stands for a parameter without a default.
REQUIRED: Final[object] = object()

# A parameter of a face: its name, its default (or REQUIRED) and the type
# its signature shows.
Spec = tuple[str, object, str]

_READER: Final[tuple[Spec, ...]] = (
    ("include_tags", False, "bool"),
    ("tag_syntax", TagSyntax.NATIVE, "TagSyntax"),
    ("unsupported_tags", UnsupportedTagPolicy.ERROR, "UnsupportedTagPolicy"),
    ("runtime_placeholders", True, "bool"),
    ("inline_placeholders", True, "bool"),
    ("placeholder_syntaxes", None, "Any"),
)

# Every tabular option in the order `read` takes them; a face without one
# hands on its default.
_TABULAR: Final[tuple[Spec, ...]] = (
    ("header_mode", "auto", "str"),
    ("include_header_as_data", False, "bool"),
    ("source_column", "auto", "str"),
    ("target_column", "auto", "str"),
    ("target_columns", None, "Mapping[str, str] | None"),
    ("id_column", "auto", "str"),
    ("status_column", "auto", "str"),
    ("comment_column", "auto", "str"),
    ("sheet_name", "", "str"),
    ("sheet_index", 0, "int"),
    ("preserve_extra_columns", True, "bool"),
    ("strict_language_headers", True, "bool"),
)
_TABULAR_DEFAULTS: Final = tuple(spec[1] for spec in _TABULAR)
_TABULAR_INDEX: Final = {spec[0]: index for index, spec in enumerate(_TABULAR)}
_NO_SHEET: Final = frozenset(["sheet_name", "sheet_index"])
_NO_TARGET_COLUMN: Final = frozenset(["target_column"])


# One public entry point of the front end over format ``form`` of the
# format table, on ``road``. ``own`` are the format's own arguments in the
# table's order, the first ``positional`` of them positional; ``progress``
# is the default of the face's ``progress`` (NO_PROGRESS: it has none);
# ``tabular`` names the tabular options it takes (None: not a sheet). The
# parameter list runs in the order of the signature: own arguments,
# progress, tabular options, the six reader options. The name is set on
# the instance and the documentation is a property (a compiled instance
# keeps no documentation of its own, and a class docstring would be every
# face's); the signature is built only when asked for, so loading the
# faces loads no `inspect`.
class Face:
    def __init__(
        self,
        name: str,
        form: str,
        road: int,
        own: tuple[Spec, ...],
        positional: int,
        returns: str,
        progress: object = NO_PROGRESS,
        tabular: frozenset[str] | None = None,
        summary: str = "",
    ) -> None:
        self._name = name
        self.__name__ = name
        self.__qualname__ = name
        self._door = "importers." + name
        self._form = form
        self._road = road
        self._own = own
        self._positional = tuple(spec[0] for spec in own[:positional])
        self._returns = returns
        self._progress = progress
        self._tabular = tabular
        self._summary = summary
        self._keywords = self._keyword_specs()
        self._defaults: dict[str, object] = {spec[0]: spec[1] for spec in (*own, *self._keywords)}

    def _keyword_specs(self) -> tuple[Spec, ...]:
        specs: list[Spec] = list(self._own[len(self._positional):])
        if self._progress is not NO_PROGRESS:
            specs.append(("progress", self._progress, "bool"))
        if self._tabular is not None:
            specs.extend(spec for spec in _TABULAR if spec[0] in self._tabular)
        specs.extend(_READER)
        return tuple(specs)

    @property
    def __doc__(self) -> str:  # type: ignore[override]
        return self._summary

    @property
    def __signature__(self) -> Any:
        import inspect

        parameter = inspect.Parameter
        empty = parameter.empty
        listed: list[Any] = []
        for index, (name, default, annotation) in enumerate((*self._own[: len(self._positional)], *self._keywords)):
            kind = parameter.POSITIONAL_OR_KEYWORD if index < len(self._positional) else parameter.KEYWORD_ONLY
            listed.append(parameter(name, kind, default=empty if default is REQUIRED else default, annotation=annotation))
        return inspect.Signature(listed, return_annotation=self._returns)

    def __get__(self, instance: object, owner: Any = None) -> Face:
        # Read from a class it stays the function it is, as a builtin does.
        return self

    def __repr__(self) -> str:
        return f"<function varno.importers.{self._name}>"

    def __call__(self, *arguments: Any, **keywords: Any) -> Any:
        values = self._bound(arguments, keywords)
        own = tuple(values[spec[0]] for spec in self._own)
        reader = tuple(values[spec[0]] for spec in _READER)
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


_PATH: Final[Spec] = ("filepath", REQUIRED, "str")
_ANY_PATH: Final[Spec] = ("filepath", REQUIRED, "Any")
_LOCALES: Final[tuple[Spec, ...]] = (("source_locale", "", "str"), ("target_locale", None, "str | None"))
_PO: Final[tuple[Spec, ...]] = (_PATH, *_LOCALES, ("mode", PoImportMode.AUTO, "PoImportMode | str"))
_JSON_I18N: Final[tuple[Spec, ...]] = (
    _PATH, *_LOCALES, ("target_filepath", None, "str | None"), ("target_filepaths", None, "Any"),
)
_OFFICE: Final[tuple[Spec, ...]] = (_ANY_PATH, *_LOCALES, ("options", None, "Any"))
_SHEET_TARGETS: Final[tuple[Spec, ...]] = (_PATH, ("source_locale", "", "str"))
_PO_TARGETS: Final[tuple[Spec, ...]] = (
    ("source_filepath", REQUIRED, "str"), ("target_filepaths", REQUIRED, "Mapping[str, str]"), ("source_locale", "", "str"),
)
_CSV: Final = frozenset(spec[0] for spec in _TABULAR) - _NO_SHEET
_XLSX: Final = frozenset(spec[0] for spec in _TABULAR)

_WHOLE: Final = "BaseStructure"
_STREAM: Final = "StreamingStructure"
_BRIDGE: Final = "AsyncExtractionBridge[Any]"
_TARGETS: Final = "dict[str, BaseStructure]"

_READ: Final = "Read the whole file into a document."
_STREAMED: Final = "Read the file as a stream of units, each read when asked for."
_ASYNC: Final = "Read the file as an asynchronous stream of units, read on a worker thread."

FACES: Final[dict[str, Face]] = {
    "import_file": Face("import_file", "file", WHOLE, (_PATH,), 1, _WHOLE, summary="Read a file of any detected format."),
    "stream_file": Face("stream_file", "file", STREAM, (_PATH,), 1, _STREAM, summary=_STREAMED),
    "import_file_async": Face("import_file_async", "file", ASYNC, (_PATH,), 1, "Any", summary=_ASYNC),
    "import_varno": Face("import_varno", "varno", WHOLE, (_PATH,), 1, _WHOLE, True, summary=_READ),
    "stream_varno": Face("stream_varno", "varno", STREAM, (_PATH,), 1, _STREAM, summary=_STREAMED),
    "import_varno_async": Face("import_varno_async", "varno", ASYNC, (_PATH,), 1, _BRIDGE, summary=_ASYNC),
    "import_varno_json": Face("import_varno_json", "varno_json", WHOLE, (_PATH,), 1, _WHOLE, True, summary=_READ),
    "stream_varno_json": Face("stream_varno_json", "varno_json", STREAM, (_PATH,), 1, _STREAM, summary=_STREAMED),
    "import_varno_json_async": Face(
        "import_varno_json_async", "varno_json", ASYNC, (_PATH,), 1, _BRIDGE, summary=_ASYNC
    ),
    "import_xliff": Face("import_xliff", "xliff", WHOLE, (_PATH,), 1, _WHOLE, True, summary=_READ),
    "stream_xliff": Face("stream_xliff", "xliff", STREAM, (_PATH,), 1, _STREAM, summary=_STREAMED),
    "import_xliff_async": Face("import_xliff_async", "xliff", ASYNC, (_PATH,), 1, _BRIDGE, summary=_ASYNC),
    "import_po": Face("import_po", "po", WHOLE, _PO, 3, _WHOLE, True, summary=_READ),
    "stream_po": Face("stream_po", "po", STREAM, _PO, 3, _STREAM, summary=_STREAMED),
    "import_po_async": Face("import_po_async", "po", ASYNC, _PO, 3, _BRIDGE, summary=_ASYNC),
    "import_po_targets": Face(
        "import_po_targets", "po_targets", WHOLE, _PO_TARGETS, 3, _WHOLE, True,
        summary="Join a source catalog and one translated catalog per target locale into one document.",
    ),
    "import_html": Face("import_html", "html", WHOLE, (_PATH, *_LOCALES), 3, _WHOLE, True, summary=_READ),
    "stream_html": Face("stream_html", "html", STREAM, (_PATH, *_LOCALES), 3, _STREAM, summary=_STREAMED),
    "import_html_async": Face("import_html_async", "html", ASYNC, (_PATH, *_LOCALES), 3, _BRIDGE, summary=_ASYNC),
    "import_idml": Face("import_idml", "idml", WHOLE, (_PATH, *_LOCALES), 3, _WHOLE, True, summary=_READ),
    "stream_idml": Face("stream_idml", "idml", STREAM, (_PATH, *_LOCALES), 3, _STREAM, summary=_STREAMED),
    "import_idml_async": Face("import_idml_async", "idml", ASYNC, (_PATH, *_LOCALES), 3, _BRIDGE, summary=_ASYNC),
    "import_json_i18n": Face("import_json_i18n", "json_i18n", WHOLE, _JSON_I18N, 5, _WHOLE, True, summary=_READ),
    "stream_json_i18n": Face("stream_json_i18n", "json_i18n", STREAM, _JSON_I18N, 5, _STREAM, summary=_STREAMED),
    "import_json_i18n_async": Face(
        "import_json_i18n_async", "json_i18n", ASYNC, _JSON_I18N, 5, _BRIDGE, summary=_ASYNC
    ),
    "import_docx": Face("import_docx", "docx", WHOLE, _OFFICE, 3, _WHOLE, True, summary=_READ),
    "import_pptx": Face("import_pptx", "pptx", WHOLE, _OFFICE, 3, _WHOLE, True, summary=_READ),
    # An Office stream reports its progress only when told to.
    "stream_docx": Face("stream_docx", "docx", STREAM, _OFFICE, 3, _STREAM, False, summary=_STREAMED),
    "stream_pptx": Face("stream_pptx", "pptx", STREAM, _OFFICE, 3, _STREAM, False, summary=_STREAMED),
    "import_docx_async": Face("import_docx_async", "docx", ASYNC, _OFFICE, 3, "Any", summary=_ASYNC),
    "import_pptx_async": Face("import_pptx_async", "pptx", ASYNC, _OFFICE, 3, "Any", summary=_ASYNC),
    "import_csv": Face("import_csv", "csv", WHOLE, (_PATH, *_LOCALES), 3, _WHOLE, True, _CSV, summary=_READ),
    "stream_csv": Face("stream_csv", "csv", STREAM, (_PATH, *_LOCALES), 3, _STREAM, tabular=_CSV, summary=_STREAMED),
    "import_csv_async": Face(
        "import_csv_async", "csv", ASYNC, (_PATH, *_LOCALES), 3, _BRIDGE, tabular=_CSV, summary=_ASYNC
    ),
    "import_xlsx": Face("import_xlsx", "xlsx", WHOLE, (_PATH, *_LOCALES), 3, _WHOLE, True, _XLSX, summary=_READ),
    "stream_xlsx": Face(
        "stream_xlsx", "xlsx", STREAM, (_PATH, *_LOCALES), 3, _STREAM, tabular=_XLSX, summary=_STREAMED
    ),
    "import_xlsx_async": Face(
        "import_xlsx_async", "xlsx", ASYNC, (_PATH, *_LOCALES), 3, _BRIDGE, tabular=_XLSX, summary=_ASYNC
    ),
    "import_csv_targets": Face(
        "import_csv_targets", "csv_targets", WHOLE, _SHEET_TARGETS, 2, _TARGETS, True, _CSV - _NO_TARGET_COLUMN,
        summary="Read a sheet into one document per target column.",
    ),
    "import_xlsx_targets": Face(
        "import_xlsx_targets", "xlsx_targets", WHOLE, _SHEET_TARGETS, 2, _TARGETS, True, _XLSX - _NO_TARGET_COLUMN,
        summary="Read a sheet into one document per target column.",
    ),
}


def face(name: str) -> Face:
    """The public entry point ``name`` of the front end."""
    return FACES[name]
