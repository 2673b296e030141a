#!/usr/bin/env python3
"""Write the checking members of the document records and their dataclass
twins from one field table.

Each record class of `src/varno/data/structure.py` checks the type of every
field in its constructor, written out (a compiled, typed constructor would
name a rejected tuple by its items), behind a typed overload that callers
are checked against. Its twin in `src/varno/data/record_fields.py` is the
dataclass whose field tables the record hands `dataclasses`. Both say the
same fields, types and defaults, so both are made here from `RECORDS`.

What the tool writes of each class, between a mark line that opens the
stretch and one that closes it (a reader sees which lines it owns): the
overload and the constructor; a `_copy` for the records a unit's
single-target copy takes whole; and for a lean record (one whose containers
or tags are made at their first read) the property and the checking setter
of each such field, its `__eq__` (an omitted container equals the empty
one) and its `__repr__`. It also writes the block of twins between its two
marker lines. `--check` fails when any of these differs from what the table
makes. The rest of each class (`__slots__`, `__match_args__`, pickling and
other methods) stays hand-written, outside the stretch.

    tools/record_checks.py           rewrite the constructors and the twins
    tools/record_checks.py --check   exit 1 when either is out of date
"""

from __future__ import annotations

import ast
import sys
from pathlib import Path
from typing import NamedTuple

ROOT = Path(__file__).resolve().parents[1] / "src" / "varno" / "data"
RECORDS_MODULE = ROOT / "structure.py"
TWINS_MODULE = ROOT / "record_fields.py"
# The lines that open and close the stretch of a record class the tool writes.
STRETCH_BEGIN = "    # ---- from here to the end mark, written by tools/record_checks.py from its field table\n"
STRETCH_END = "    # ---- end of what tools/record_checks.py writes\n"
BEGIN = "# ---------------------------------------------------------------- the records' twins (tools/record_checks.py)\n"
END = "# ---------------------------------------------------------------- end of the records' twins\n"
WIDTH = 120
TYPE_PREFIX = "varno.data.structure."
BUILTINS = frozenset(["str", "int", "float", "bool", "dict", "list", "tuple"])

# How a field is checked and kept:
CHECK = "check"  # an isinstance check of the annotation's class (None too for "X | None")
FRESH = "fresh"  # a container, a new empty one when the argument is omitted
HELD = "held"  # a lean container, kept in a private slot only once it exists
DEFERRED = "deferred"  # a unit's extensions: a dict, None, or a reader's deferred record
TAGS = "tags"  # a checked record in a private slot, beside the reader's compact record
FLOAT = "float"  # a number, kept as a float
ANY = "any"  # anything: an iterable the document's reader checks as it reads
EDITED = "edited"  # a text kept in a private slot, whose setter marks the record edited


class Field(NamedTuple):
    name: str
    annotation: str
    default: str | None = None
    kind: str = CHECK


# The header of both documents, around their units (`data`, `items`).
_LOCALES = (Field("source_locale", "str"), Field("target_locale", "str | None"))
_HEADER = (
    Field("target_locales", "tuple[str, ...]", "()"),
    Field("format_version", "str", '"0.1"'),
    Field("export_origin", "str", '""'),
    Field("export_timestamp", "str", '""'),
    Field("source_language", "str | None", "None"),
    Field("target_language", "str | None", "None"),
    Field("target_languages", "tuple[str, ...]", "()"),
    Field("extensions", "dict[str, str]", "{}", FRESH),
)

# The records in the order of their module, each with its fields in order.
RECORDS: dict[str, tuple[Field, ...]] = {
    "Plural": (
        Field("variant", "str"),
        Field("count", "int | None", "None"),
        Field("category", "PluralCategory | None", "None"),
        Field("extensions", "dict[str, str]", "{}", FRESH),
    ),
    "Meta": (
        Field("usage_count", "int | None", "None"),
        Field("last_used", "str | None", "None"),
        Field("first_used", "str | None", "None"),
        Field("created", "str | None", "None"),
        Field("updated", "str | None", "None"),
        Field("max_length", "int | None", "None"),
        Field("min_length", "int | None", "None"),
        Field("extensions", "dict[str, str]", "{}", HELD),
    ),
    "Origin": (
        Field("system", "str | None", "None"),
        Field("project", "str | None", "None"),
        Field("creator_id", "str | None", "None"),
        Field("extensions", "dict[str, str]", "{}", FRESH),
    ),
    "Comment": (
        Field("context", "str"),
        Field("timestamp", "str | None", "None"),
        Field("origin", "Origin | None", "None"),
        Field("context_key", "str | None", "None"),
        Field("extensions", "dict[str, str]", "{}", HELD),
    ),
    "TextPart": (Field("value", "str"),),
    "CodePart": (Field("ref", "str"),),
    "Tags": (
        Field("source_tag_map", "dict[str, TieData]", "{}", FRESH),
        Field("target_tag_map", "dict[str, TieData]", "{}", HELD),
        Field("source_parts", "list[SegmentPart]", "[]", FRESH),
        Field("target_parts", "list[SegmentPart]", "[]", HELD),
    ),
    "TargetTags": (
        Field("tag_map", "dict[str, TieData]", "{}", FRESH),
        Field("parts", "list[SegmentPart]", "[]", FRESH),
    ),
    "TargetData": (
        Field("text", "str | None", "None", EDITED),
        Field("status", "TranslationStatus", "TranslationStatus.UNKNOWN"),
        Field("tags", "TargetTags | None", "None", TAGS),
        Field("plural", "Plural | None", "None"),
        Field("meta", "Meta", "Meta()", HELD),
        Field("comments", "list[Comment]", "[]", HELD),
        Field("extensions", "dict[str, str]", "{}", HELD),
    ),
    "AdjacentContext": (
        Field("unit_id", "str | None", "None"),
        Field("source", "str | None", "None"),
        Field("target", "str | None", "None"),
        Field("extensions", "dict[str, str]", "{}", FRESH),
    ),
    "Data": (
        Field("source", "str"),
        Field("target", "str | None", "None", EDITED),
        Field("targets", "dict[str, TargetData]", "{}", HELD),
        Field("plural", "Plural | None", "None"),
        Field("tags", "Tags | None", "None", TAGS),
        Field("meta", "Meta", "Meta()", HELD),
        Field("status", "TranslationStatus", "TranslationStatus.UNKNOWN"),
        Field("comments", "list[Comment]", "[]", HELD),
        Field("previous_context", "AdjacentContext | None", "None"),
        Field("next_context", "AdjacentContext | None", "None"),
        Field("extensions", "dict[str, str]", "{}", DEFERRED),
    ),
    "BaseStructure": (*_LOCALES, Field("data", "dict[str, Data]"), *_HEADER),
    "StreamingStructure": (*_LOCALES, Field("items", "Any", None, ANY), *_HEADER),
    "ConversionStats": (
        Field("units_read", "int"),
        Field("units_written", "int"),
        Field("input_bytes", "int"),
        Field("output_bytes", "int"),
        Field("seconds", "float", None, FLOAT),
    ),
}

# The fields of each record that a regeneration writes from: setting one, or
# reading one that hands out a container the caller may change in place,
# marks the record edited (`_edited`), so that a regeneration from the file
# the document was read from copies only the records nobody touched.
EDIT_MARKED: dict[str, frozenset[str]] = {
    "TargetData": frozenset(["text", "tags"]),
    "Data": frozenset(["target", "targets", "tags"]),
}

# The documents a reader notes the file of (its units as read), beside the
# edit marks of those units.
READ_MARKED = frozenset(["BaseStructure"])

# What an omitted container is marked by, and what its twin makes instead.
MARKERS = {"{}": "OMITTED_DICT", "[]": "OMITTED_LIST", "Meta()": "OMITTED_META"}
FACTORIES = {"{}": "dict", "[]": "list", "Meta()": "Meta"}
HELPERS = {"{}": "_held_dict", "[]": "_held_list", "Meta()": "_held_meta"}
FRESH_HELPERS = {"{}": "fresh_dict", "[]": "fresh_list"}

# The records a unit's single-target copy (`_clone_for_target`) copies
# whole: each gets a `_copy` that shares no record, list or dict with it.
COPIED = ("Plural", "Meta", "Origin", "Comment", "TextPart", "CodePart", "Tags", "TargetTags", "AdjacentContext")
# How a field is copied, by its annotation; any other is an immutable value.
COPIES = {
    "dict[str, str]": "dict({})",
    "dict[str, TieData]": "copied_tie_map({})",
    "list[SegmentPart]": "copied_parts({})",
    "Origin | None": "None if {0} is None else {0}._copy()",
}


def _class_of(annotation: str) -> tuple[str, bool]:
    """The class an isinstance check takes, and whether None passes too."""
    optional = annotation.endswith(" | None")
    base = annotation.removesuffix(" | None").split("[", 1)[0]
    return base, optional


def _type_text(annotation: str) -> str:
    base, optional = _class_of(annotation)
    text = base if base in BUILTINS else TYPE_PREFIX + base
    return text + " or None" if optional else text


def _signature(parameters: list[str], indent: str, tail: str) -> list[str]:
    """`def __init__(...)` on one line where it fits, else with its
    parameters packed on the lines between."""
    one_line = f"{indent}def __init__(self, {', '.join(parameters)}){tail}"
    if len(one_line) <= WIDTH:
        return [one_line]
    inner = indent + "    "
    packed: list[str] = []
    line = inner + "self,"
    for item in parameters:
        if len(line) + len(item) + 2 > WIDTH:
            packed.append(line)
            line = inner + item + ","
        else:
            line += " " + item + ","
    packed.append(line)
    return [f"{indent}def __init__(", *packed, f"{indent}){tail}"]


# Texts, the most common fields, are checked by the shared checks of the same message.
TEXT_CHECKS = {"str": "checked_str", "str | None": "checked_optional_str"}


def _check(name: str, annotation: str, target: str, indent: str) -> list[str]:
    if annotation in TEXT_CHECKS:
        return [f"{indent}{target}: {annotation} = {TEXT_CHECKS[annotation]}({name})"]
    base, optional = _class_of(annotation)
    test = f"{name} is not None and not isinstance({name}, {base})" if optional else f"not isinstance({name}, {base})"
    return [f"{indent}if {test}:", f"{indent}    raise expected_type_error({_type_text(annotation)!r}, {name})".replace(
        "'", '"'), f"{indent}{target} = {name}"]


def _body(field: Field, indent: str) -> list[str]:
    name, annotation, default, kind = field
    if kind == CHECK:
        return _check(name, annotation, f"self.{name}", indent)
    if kind == TAGS:
        return _check(name, annotation, f"self._{name}: {annotation}", indent) + [
            f"{indent}# A reader's compact record of the tags, until they are first read.",
            f"{indent}self._lean_{name}: object = None",
        ]
    if kind == FRESH:
        assert default is not None
        return [f"{indent}self.{name}: {annotation} = {FRESH_HELPERS[default]}({name})"]
    if kind == HELD:
        assert default is not None
        return [f"{indent}self._{name}: {annotation} | None = {HELPERS[default]}({name})"]
    if kind == DEFERRED:
        return [
            f"{indent}# A dict, None while there is none, or a reader's deferred record.",
            f"{indent}self._{name}: object = _held_extensions({name})",
        ]
    if kind == EDITED:
        return [f"{indent}self._{name}: {annotation} = {TEXT_CHECKS[annotation]}({name})"]
    if kind == FLOAT:
        return [f"{indent}self.{name} = checked_float({name})"]
    if kind == ANY:
        return [f"{indent}self.{name} = {name}"]
    raise SystemExit(f"unknown kind {kind!r} of field {name!r}")


def constructor(fields: tuple[Field, ...], marked: bool = False, read_marked: bool = False) -> str:
    """A record's typed overload and its checking constructor, indented as
    class members; a record with edit-marked fields starts unedited, and a
    document whose units a reader may note starts without a note."""
    typed: list[str] = []
    loose: list[str] = []
    for field in fields:
        if field.default is None:
            typed.append(f"{field.name}: {field.annotation}")
            loose.append(f"{field.name}: {'Any' if field.kind == ANY else 'object'}")
        elif field.default in MARKERS:
            typed.append(f"{field.name}: {field.annotation} = ...")
            loose.append(f"{field.name}: object = {MARKERS[field.default]}")
        else:
            typed.append(f"{field.name}: {field.annotation} = {field.default}")
            loose.append(f"{field.name}: object = {field.default}")
    lines = ["    @overload  # type: ignore[misc]"]
    lines += _signature(typed, "    ", " -> None: ...")
    lines.append("")
    lines += _signature(loose, "    ", " -> None:")
    for field in fields:
        lines += _body(field, "        ")
    if marked:
        lines += [
            "        # Whether a field a regeneration writes from was set, or handed out",
            "        # to be changed in place, since the record was made.",
            "        self._edited: bool = False",
        ]
    if read_marked:
        lines += [
            "        # What a reader noted of the file the units were read from (`varno.data.read_edits`).",
            "        self._read_mark: object = None",
        ]
    return "\n".join(lines) + "\n"


def copier(name: str, fields: tuple[Field, ...]) -> str:
    """A record's `_copy`: a new record through its constructor, from its
    public fields, every container and record in it copied."""
    values = [COPIES.get(field.annotation, "{}").format("self." + field.name) for field in fields]
    head = f"        return {name}("
    one_line = head + ", ".join(values) + ")"
    lines = [f"    def _copy(self) -> {name}:"]
    if len(one_line) <= WIDTH:
        lines.append(one_line)
    else:
        lines.append(head)
        row = "            " + values[0] + ","
        for value in values[1:]:
            if len(row) + len(value) + 2 > WIDTH:
                lines.append(row)
                row = "            " + value + ","
            else:
                row += " " + value + ","
        lines += [row, "        )"]
    return "\n".join(lines) + "\n"


def _accessor(field: Field, marked: bool = False) -> list[str]:
    """The property and the checking setter of one lean field; with
    `marked`, both mark the record edited."""
    name, annotation, default, kind = field
    shown = annotation.removesuffix(" | None") if kind not in (TAGS, EDITED) else annotation
    mark = ["        self._edited = True"] if marked else []
    head = ["    @property", f"    def {name}(self) -> {shown}:"]
    setter = [f"    @{name}.setter", f"    def {name}(self, value: object) -> None:", *mark]
    if kind == EDITED:
        # Typed as the field, so that a caller's type checker refuses another value.
        setter = [f"    @{name}.setter", f"    def {name}(self, value: {annotation}) -> None:", *mark]
        return [
            *head,
            f"        return self._{name}",
            "",
            *setter,
            f"        self._{name} = {TEXT_CHECKS[annotation]}(value)",
        ]
    if kind == TAGS and marked:
        base, _ = _class_of(annotation)
        return [
            *head,
            *mark,
            f"        return self._current_{name}()",
            "",
            *setter,
            *_check("value", annotation, f"self._{name}", "        "),
            f"        self._lean_{name} = None",
            "",
            f"    def _current_{name}(self) -> {annotation}:",
            "        # The tags as they stand, built if need be, without marking the record.",
            f"        lean = self._lean_{name}",
            "        if lean is not None:",
            f"            self._{name} = _built_tags(lean, {base})",
            f"            self._lean_{name} = None",
            f"        return self._{name}",
        ]
    head = [*head, *mark]
    if kind == HELD:
        assert default is not None
        return [
            *head,
            f"        {name} = self._{name}",
            f"        if {name} is None:",
            f"            {name} = self._{name} = {default}",
            f"        return {name}",
            "",
            *setter,
            f"        self._{name} = {HELPERS[default]}(value)",
        ]
    if kind == TAGS:
        base, _ = _class_of(annotation)
        return [
            *head,
            f"        lean = self._lean_{name}",
            "        if lean is not None:",
            f"            self._{name} = _built_tags(lean, {base})",
            f"            self._lean_{name} = None",
            f"        return self._{name}",
            "",
            *setter,
            *_check("value", annotation, f"self._{name}", "        "),
            f"        self._lean_{name} = None",
        ]
    if kind == DEFERRED:
        return [
            *head,
            f"        {name} = self._{name}",
            f"        if {name} is None:",
            "            made: dict[str, str] = {}",
            f"            self._{name} = made",
            "            return made",
            f"        if type({name}) is not dict:",
            f"            built = _built_{name}({name})",
            f"            self._{name} = built",
            "            return built",
            f"        return _as_{name}({name})",
            "",
            *setter,
            f"        self._{name} = _held_dict(value)",
        ]
    raise SystemExit(f"the field {name!r} of kind {kind!r} has no accessor")


def accessors(name: str, fields: tuple[Field, ...]) -> str:
    """The properties and setters of a lean record's lean fields."""
    marked = EDIT_MARKED.get(name, frozenset())
    blocks = [
        "\n".join(_accessor(field, field.name in marked)) + "\n" for field in fields if field.kind in _ACCESSED
    ]
    return "\n".join(blocks)


def stretch(name: str, fields: tuple[Field, ...]) -> str:
    """All the tool writes of one record class, with its mark lines."""
    parts = [constructor(fields, name in EDIT_MARKED, name in READ_MARKED)]
    if name in COPIED:
        parts.append(copier(name, fields))
    if _lean(fields):
        parts += [accessors(name, fields), equality(name, fields)]
    return STRETCH_BEGIN + "\n".join(parts) + STRETCH_END


# The kinds of field the tool writes a property and a setter for.
_ACCESSED = (HELD, TAGS, DEFERRED, EDITED)


def _lean(fields: tuple[Field, ...]) -> bool:
    return any(field.kind in _ACCESSED for field in fields)


def _packed(terms: list[str], indent: str, joint: str) -> list[str]:
    """`terms` joined by `joint`, broken before a joint where a line would
    pass the width."""
    lines = [indent + terms[0]]
    for term in terms[1:]:
        if len(lines[-1]) + len(joint) + len(term) > WIDTH:
            lines.append(indent + joint.lstrip() + term)
        else:
            lines[-1] += joint + term
    return lines


def equality(name: str, fields: tuple[Field, ...]) -> str:
    """A lean record's `__eq__` and `__repr__`: an omitted container equals,
    and shows as, the empty one; tags are compared and shown as built."""
    terms: list[str] = []
    shown: list[str] = []
    for field in fields:
        if field.kind == HELD:
            assert field.default is not None
            marker = MARKERS[field.default]
            terms.append(f"_same(self._{field.name}, other._{field.name}, {marker})")
            shown.append(f"{field.name}={{_shown(self._{field.name}, {marker})}}")
        elif field.kind == DEFERRED:
            terms.append(f"held_{field.name}(self) == held_{field.name}(other)")
            shown.append(f"{field.name}={{held_{field.name}(self)!r}}")
        elif field.kind == EDITED:
            terms.append(f"self._{field.name} == other._{field.name}")
            shown.append(f"{field.name}={{self._{field.name}!r}}")
        elif field.kind == TAGS and field.name in EDIT_MARKED.get(name, frozenset()):
            # Comparing or showing a record is no edit of it.
            terms.append(f"self._current_{field.name}() == other._current_{field.name}()")
            shown.append(f"{field.name}={{self._current_{field.name}()!r}}")
        else:
            terms.append(f"self.{field.name} == other.{field.name}")
            shown.append(f"{field.name}={{self.{field.name}!r}}")
    lines = [
        "    def __eq__(self, other: object) -> bool:",
        "        if self is other:",
        "            return True",
        f"        if not isinstance(other, {name}) or type(other) is not type(self):",
        "            return NotImplemented",
        "        return (",
        *_packed(terms, "            ", " and "),
        "        )",
        "",
        "    def __repr__(self) -> str:",
        "        return (",
    ]
    # The shown fields, as f-strings of whole fields, each line but the
    # last ending in the separator.
    pieces = ["{type(self).__qualname__}(" + shown[0], *shown[1:]]
    pieces[-1] += ")"
    row = pieces[0]
    for piece in pieces[1:]:
        if len(f'            f"{row}, {piece}"') > WIDTH:
            lines.append(f'            f"{row}, "')
            row = piece
        else:
            row += ", " + piece
    lines.append(f'            f"{row}"')
    lines.append("        )")
    return "\n".join(lines) + "\n"


def twin(name: str, fields: tuple[Field, ...]) -> str:
    lines = ["@dataclass(slots=True)", f"class {name}Fields:"]
    for field in fields:
        if field.default is None:
            lines.append(f"    {field.name}: {field.annotation}")
        elif field.default in FACTORIES:
            lines.append(f"    {field.name}: {field.annotation} = field(default_factory={FACTORIES[field.default]})")
        else:
            lines.append(f"    {field.name}: {field.annotation} = {field.default}")
    return "\n".join(lines) + "\n"


# The members the tool writes; no other member may stand among them.
MADE = frozenset(["__init__", "_copy", "__eq__", "__repr__"])


def _made_members(node: ast.ClassDef, fields: tuple[Field, ...]) -> set[str]:
    marked = EDIT_MARKED.get(node.name, frozenset())
    current = {"_current_" + field.name for field in fields if field.kind == TAGS and field.name in marked}
    return set(MADE) | current | {field.name for field in fields if field.kind in _ACCESSED}


def _stretch_lines(node: ast.ClassDef, lines: list[str], fields: tuple[Field, ...]) -> tuple[int, int]:
    """The lines (from, to: a slice) of the class's written stretch: between
    its mark lines, or, where it has none yet, from the first written member
    to the last."""
    first, last = node.lineno, node.end_lineno or node.lineno
    # A closing mark after the class's last member is a comment past its end.
    while last < len(lines) and (not lines[last].strip() or lines[last].startswith("    ")):
        last += 1
    marks = [index for index in range(first, last) if lines[index] in (STRETCH_BEGIN, STRETCH_END)]
    if marks:
        if len(marks) != 2 or lines[marks[0]] != STRETCH_BEGIN or lines[marks[1]] != STRETCH_END:
            raise SystemExit(f"{RECORDS_MODULE}:{node.lineno}: {node.name}'s mark lines are not one pair")
        return marks[0], marks[1] + 1
    made = _made_members(node, fields)
    members = [item for item in node.body if isinstance(item, ast.FunctionDef) and item.name in made]
    if not any(item.name == "__init__" for item in members):
        raise SystemExit(f"{RECORDS_MODULE}:{node.lineno}: {node.name} has no constructor")
    start = min((item.decorator_list[0].lineno if item.decorator_list else item.lineno) for item in members) - 1
    end = max(item.end_lineno or item.lineno for item in members)
    return start, end


def records_source(source: str) -> str:
    """The records' module with every tabled class's stretch as the table
    makes it."""
    lines = source.splitlines(keepends=True)
    tree = ast.parse(source)
    regions: list[tuple[int, int, str]] = []
    found = set()
    for node in tree.body:
        if not isinstance(node, ast.ClassDef) or node.name not in RECORDS:
            continue
        fields = RECORDS[node.name]
        start, end = _stretch_lines(node, lines, fields)
        made = _made_members(node, fields)
        for item in node.body:
            inside = start < item.lineno <= end
            if inside and not (isinstance(item, ast.FunctionDef) and item.name in made):
                raise SystemExit(f"{RECORDS_MODULE}:{item.lineno}: a member of {node.name} the tool does not write"
                                 " stands in its stretch: move it after the end mark")
        regions.append((start, end, stretch(node.name, fields)))
        found.add(node.name)
    missing = sorted(set(RECORDS) - found)
    if missing:
        raise SystemExit(f"{RECORDS_MODULE}: no class {', '.join(missing)}")
    for start, end, text in sorted(regions, reverse=True):
        lines[start:end] = [text]
    return "".join(lines)


def twins_source(source: str) -> str:
    if BEGIN not in source or END not in source:
        raise SystemExit(f"{TWINS_MODULE}: the marker lines of the records' twins are missing")
    head, rest = source.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    block = "\n\n".join(twin(name, fields) for name, fields in RECORDS.items())
    return head + BEGIN + "\n\n" + block + "\n\n" + END + tail


def main(argv: list[str]) -> int:
    check = argv[1:] == ["--check"]
    if argv[1:] not in ([], ["--check"]):
        print(__doc__, file=sys.stderr)
        return 2
    stale = []
    for path, make in ((RECORDS_MODULE, records_source), (TWINS_MODULE, twins_source)):
        current = path.read_text(encoding="utf-8")
        wanted = make(current)
        if wanted == current:
            continue
        if check:
            stale.append(path)
        else:
            path.write_text(wanted, encoding="utf-8")
            print(f"record_checks: rewrote {path}")
    for path in stale:
        print(f"record_checks: {path} differs from the field table; run tools/record_checks.py", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    raise SystemExit(main(sys.argv))
