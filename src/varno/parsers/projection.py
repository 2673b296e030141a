"""Projection of extracted units into the requested placeholder form and tag syntax.

Every reader hands its units through `project_items`: placeholders are
projected through the placeholder interface, and the unit's texts are
rendered as markup of the requested tag syntax from the inline tags the
reader recorded in its own syntax.

The segment model and the placeholder interface are imported at call time,
so that loading this module loads neither.
"""

from __future__ import annotations

import importlib
import sys
from collections.abc import Callable, Generator, Iterable, Iterator, Mapping
from typing import Any, ClassVar, Final, Protocol, cast

from varno.core.patterns import compiled_pattern
from varno.core.unit_names import unit_name
from varno.type_checks import expected_type_error
from varno.core.records import FrozenRecord, register_fields_twin
from varno.data.structure import Data, TargetData, held_extensions, held_targets, holds_tags
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.data.read_options import ReadOptions
from varno.core.native_binding import native_module

ExtractItem = tuple[str, Data]

_ITEM_TYPE = "tuple[str, varno.data.structure.Data]"
_DATA_TYPE = "varno.data.structure.Data"
_TARGET_TYPE = "varno.data.structure.TargetData"
_TAG_SYNTAX_TYPE = "varno.types.content.TagSyntax"
_POLICY_TYPE = "varno.types.content.UnsupportedTagPolicy"


class _Closable(Protocol):
    def close(self) -> None: ...


def _type_error(expected: str, value: object) -> TypeError:
    return TypeError(f"{expected} object expected; got {type(value).__name__}")


def _content() -> Any:
    return importlib.import_module("varno.types.content")


def _check_bool(value: object) -> None:
    if not isinstance(value, bool):
        raise _type_error("bool", value)


def syntax_names(syntaxes: Any) -> list[str] | None:
    """The placeholder syntaxes an extractor was given, as the names a
    native reader takes; None for the default ones."""
    if syntaxes is None:
        return None
    names: list[str] = []
    for item in syntaxes:
        value: object = getattr(item, "value", item)
        if not isinstance(value, str):
            raise expected_type_error("union[varno.placeholders.PlaceholderSyntax, str]", item)
        names.append(value)
    return names


def check_extract_options(
    include_tags: object,
    tag_syntax: object,
    unsupported_tags: object,
    runtime_placeholders: object,
    inline_placeholders: object,
) -> None:
    """The checks every extractor's `extract` makes of its options before it
    opens its file; the messages name the types as the records do."""
    content = _content()
    if not isinstance(include_tags, bool):
        raise expected_type_error("bool", include_tags)
    if not isinstance(tag_syntax, content.TagSyntax):
        raise expected_type_error(_TAG_SYNTAX_TYPE, tag_syntax)
    if not isinstance(unsupported_tags, content.UnsupportedTagPolicy):
        raise expected_type_error(_POLICY_TYPE, unsupported_tags)
    for flag in (runtime_placeholders, inline_placeholders):
        if not isinstance(flag, bool):
            raise expected_type_error("bool", flag)


def bridge_extract(
    extract: Callable[..., Iterator[ExtractItem]],
    *,
    include_tags: bool,
    tag_syntax: Any,
    unsupported_tags: Any,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
    batch_size: int = 128,
) -> AsyncExtractionBridge[ExtractItem]:
    """An extractor's `extract_async`: the options are checked here, and
    `extract` with them runs, file opening included, on the bridge's worker."""
    check_extract_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)

    def items() -> Iterator[ExtractItem]:
        return extract(
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    return AsyncExtractionBridge(items, batch_size=batch_size)


def _check_render_options(tag_syntax: object, native_syntax: object, unsupported_tags: object) -> None:
    content = _content()
    if not isinstance(tag_syntax, content.TagSyntax):
        raise _type_error(_TAG_SYNTAX_TYPE, tag_syntax)
    if not isinstance(native_syntax, content.TagSyntax):
        raise _type_error(_TAG_SYNTAX_TYPE, native_syntax)
    if not isinstance(unsupported_tags, content.UnsupportedTagPolicy):
        raise _type_error(_POLICY_TYPE, unsupported_tags)


def project_items(
    items: Iterable[Any],
    *,
    include_tags: bool,
    tag_syntax: Any,
    native_syntax: Any,
    unsupported_tags: Any,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> Generator[Any, Any, None]:
    """Project every item of `items`, one out for each in, in order.

    Only the options are checked now; the source is read at the first request.
    """
    options = _checked_options(
        include_tags, tag_syntax, native_syntax, unsupported_tags,
        runtime_placeholders, inline_placeholders, placeholder_syntaxes,
    )
    return options.items(items)


# Units a batched projection hands the engine in one call.
_PROJECTION_BATCH: Final = 256



def project_items_batched(
    items: Iterable[Any],
    *,
    include_tags: bool,
    tag_syntax: Any,
    native_syntax: Any,
    unsupported_tags: Any,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
    keep_literal: Callable[[Data], bool] | None = None,
) -> Generator[Any, Any, None]:
    """`project_items` for a reader that hands on fresh units and never
    changes one once handed on: the units are read a batch ahead, and the
    engine projects a batch in one call, each unit in place. A unit for
    which `keep_literal` is true passes unprojected.

    The results and errors are those of `project_items`, in the same order.
    """
    options = _checked_options(
        include_tags, tag_syntax, native_syntax, unsupported_tags,
        runtime_placeholders, inline_placeholders, placeholder_syntaxes,
    )
    if not include_tags and not runtime_placeholders and not inline_placeholders:
        return _pass_through(items)
    return _project_batched_stream(items, options, keep_literal)


def _project_batched_stream(
    items: Iterable[Any], options: Projection, keep_literal: Callable[[Data], bool] | None
) -> Generator[ExtractItem, Any, None]:
    source: Iterator[Any] = iter(items)
    batch: list[ExtractItem] = []
    try:
        while True:
            try:
                batch.append(_checked_item(next(source)))
            except StopIteration:
                break
            except Exception as error:
                # The units read before the fault come out first, as one
                # at a time they would.
                yield from _project_batch(batch, options, keep_literal)
                raise error
            if len(batch) == _PROJECTION_BATCH:
                yield from _project_batch(batch, options, keep_literal)
                batch = []
        yield from _project_batch(batch, options, keep_literal)
    finally:
        _close_source(source)


def _needs_engine(data: Data, options: Projection) -> bool:
    """Whether projecting the unit's placeholders could change it."""
    if not options.runtime_placeholders and not options.inline_placeholders:
        return False
    return options.placeholder_syntaxes is not None or not _projection_is_identity(data)


def _batchable(data: Data, options: Projection) -> bool:
    """Whether the engine may project the unit with the batch's options: a
    unit with gettext flags needs options of its own, so do given syntaxes."""
    return options.placeholder_syntaxes is None and "flags" not in held_extensions(data)


# What a batch does with each of its units.
_AS_IS: Final = 0
_RENDER: Final = 1
_ALONE: Final = 2


def _project_batch(
    batch: list[ExtractItem], options: Projection, keep_literal: Callable[[Data], bool] | None
) -> Generator[ExtractItem, Any, None]:
    # Units without placeholder work are only rendered, when tags are asked for.
    settled = _RENDER if options.include_tags else _AS_IS
    plans: list[int] = []
    chosen: list[int] = []
    units: list[Data] = []
    for index, (_unit_id, data) in enumerate(batch):
        if keep_literal is not None and keep_literal(data):
            plans.append(_AS_IS)
        elif not _needs_engine(data, options):
            plans.append(settled)
        elif _batchable(data, options):
            plans.append(_ALONE)
            chosen.append(index)
            units.append(data)
        else:
            plans.append(_ALONE)
    if units:
        for index, unit in zip(chosen, _engine_batch(units, options)):
            # The engine projected the unit in place; one it refused stays
            # to be projected alone.
            if isinstance(unit, Data):
                plans[index] = settled
    for index, (unit_id, data) in enumerate(batch):
        plan = plans[index]
        if plan == _AS_IS:
            yield unit_id, data
        elif plan == _RENDER:
            yield unit_id, options.project(data, True)
        else:
            # Projected alone, a unit the engine refused raises its error
            # here, after the units before it.
            yield unit_id, project_unit(options, unit_id, data)


def _engine_batch(units: list[Data], options: Projection) -> list[object]:
    native: Any = native_module()
    result: object = native.project_data_placeholders_batch(
        units, options.runtime_placeholders, options.inline_placeholders
    )
    if not isinstance(result, list):
        raise _type_error("list", result)
    return result


def _close_source(source: object) -> None:
    close: object = getattr(source, "close", None)
    if callable(close):
        close()


def project_grouped_items(
    items: Iterable[Any],
    *,
    include_tags: bool,
    tag_syntax: Any,
    native_syntax: Any,
    unsupported_tags: Any,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> Generator[Any, Any, None]:
    """`project_items` over the items with each gettext plural group held
    back until it is complete, in one pass: the forms of a group are
    projected only once the first unit after the group was read, or the
    input ended, since reading the later forms completes the first one.

    Only the options are checked now; the source is read at the first request.
    """
    options = _checked_options(
        include_tags, tag_syntax, native_syntax, unsupported_tags,
        runtime_placeholders, inline_placeholders, placeholder_syntaxes,
    )
    return _project_grouped_stream(items, options)


def project_grouped_marked_items(
    items: Iterable[tuple[str, Data, bool]],
    *,
    include_tags: bool,
    tag_syntax: Any,
    native_syntax: Any,
    unsupported_tags: Any,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> Generator[ExtractItem, Any, None]:
    """`project_grouped_items` over (unit_id, data, placeholders_done)
    triples: a unit whose reader already projected its placeholders with
    these options is only rendered in the tag syntax asked for."""
    options = _checked_options(
        include_tags, tag_syntax, native_syntax, unsupported_tags,
        runtime_placeholders, inline_placeholders, placeholder_syntaxes,
    )
    return _project_marked_stream(items, options)


def _checked_options(
    include_tags: bool,
    tag_syntax: Any,
    native_syntax: Any,
    unsupported_tags: Any,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
) -> Projection:
    """The options of a projection, checked now, before any unit is read."""
    _check_bool(include_tags)
    _check_render_options(tag_syntax, native_syntax, unsupported_tags)
    _check_bool(runtime_placeholders)
    _check_bool(inline_placeholders)
    return Projection(
        include_tags, tag_syntax, native_syntax, unsupported_tags,
        runtime_placeholders, inline_placeholders, placeholder_syntaxes,
    )


class Projection(FrozenRecord):
    """The projection of one stream of units: the reader options, and the tag
    syntax (`native_syntax`) the reader recorded the units' inline tags in.
    Every projecting step of the package takes this one record."""

    __slots__ = (
        "include_tags", "tag_syntax", "native_syntax", "unsupported_tags", "runtime_placeholders",
        "inline_placeholders", "placeholder_syntaxes",
    )
    __match_args__: ClassVar[tuple[str, ...]] = (
        "include_tags", "tag_syntax", "native_syntax", "unsupported_tags", "runtime_placeholders",
        "inline_placeholders", "placeholder_syntaxes",
    )

    include_tags: bool
    tag_syntax: Any
    native_syntax: Any
    unsupported_tags: Any
    runtime_placeholders: bool
    inline_placeholders: bool
    placeholder_syntaxes: Any

    def __new__(cls, *args: object, **kwargs: object) -> Projection:
        # Made without its constructor (as pickle and copy make it), an
        # instance has its fields unset.
        return object.__new__(cls)

    def __init__(
        self,
        include_tags: bool,
        tag_syntax: Any,
        native_syntax: Any,
        unsupported_tags: Any,
        runtime_placeholders: bool,
        inline_placeholders: bool,
        placeholder_syntaxes: Any,
    ) -> None:
        object.__setattr__(self, "include_tags", include_tags)
        object.__setattr__(self, "tag_syntax", tag_syntax)
        object.__setattr__(self, "native_syntax", native_syntax)
        object.__setattr__(self, "unsupported_tags", unsupported_tags)
        object.__setattr__(self, "runtime_placeholders", runtime_placeholders)
        object.__setattr__(self, "inline_placeholders", inline_placeholders)
        object.__setattr__(self, "placeholder_syntaxes", placeholder_syntaxes)

    @staticmethod
    def of(options: ReadOptions, native_syntax: Any) -> Projection:
        """The projection that `options`, checked where they came in, ask for
        of units read in `native_syntax`."""
        _check_render_options(options.tag_syntax, native_syntax, options.unsupported_tags)
        return Projection(
            options.include_tags, options.tag_syntax, native_syntax, options.unsupported_tags,
            options.runtime_placeholders, options.inline_placeholders, options.placeholder_syntaxes,
        )

    def project(self, data: Data, placeholders_done: bool = False) -> Data:
        projected = data
        if not placeholders_done:
            projected = _project_placeholders(
                data,
                runtime_placeholders=self.runtime_placeholders,
                inline_placeholders=self.inline_placeholders,
                placeholder_syntaxes=self.placeholder_syntaxes,
            )
        if self.include_tags and (holds_tags(projected) or _has_target_tags(projected)):
            projected = _project_data_in_place(
                projected,
                tag_syntax=self.tag_syntax,
                native_syntax=self.native_syntax,
                unsupported_tags=self.unsupported_tags,
            )
        return projected

    def items(self, items: Iterable[Any]) -> Generator[Any, Any, None]:
        """`project_items` with these options: one item out for each in."""
        if not self.include_tags and not self.runtime_placeholders and not self.inline_placeholders:
            return _pass_through(items)
        return _project_stream(items, self)

    def marked_items(self, items: Iterable[tuple[str, Data, bool]]) -> Generator[ExtractItem, Any, None]:
        """`project_grouped_marked_items` with these options: a unit whose
        reader projected its placeholders is only rendered."""
        return _project_marked_stream(items, self)

    def marked_batches(self, batches: Iterable[tuple[list[tuple[str, Data]], list[int]]]) -> Generator[ExtractItem, Any, None]:
        """`marked_items` over batches of units, each with the positions of
        the units whose placeholders are left to project: a batch with
        nothing to do is handed on as it stands."""
        return _project_marked_batches(batches, self)

    def units_in_place(self, units: dict[str, Data], left: Iterable[str]) -> None:
        """`project_units_in_place` with these options."""
        if self.runtime_placeholders or self.inline_placeholders:
            for unit_id in left:
                units[unit_id] = _unit_placeholders(
                    unit_id, units[unit_id], self.runtime_placeholders, self.inline_placeholders,
                    self.placeholder_syntaxes,
                )
        if not self.include_tags:
            return
        for unit_id, data in units.items():
            if holds_tags(data) or _has_target_tags(data):
                units[unit_id] = self.project(data, True)


register_fields_twin(
    "varno.parsers.projection.Projection", __name__, "ProjectionFields",
    [("include_tags", "bool"), ("tag_syntax", "Any"), ("native_syntax", "Any"), ("unsupported_tags", "Any"),
     ("runtime_placeholders", "bool"), ("inline_placeholders", "bool"), ("placeholder_syntaxes", "Any")],
    frozen=True, slots=True,
)


def project_units_in_place(
    units: dict[str, Data],
    left: Iterable[str],
    *,
    include_tags: bool,
    tag_syntax: Any,
    native_syntax: Any,
    unsupported_tags: Any,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> None:
    """Project a whole document's units where they stand: the placeholders
    of the units named in `left` (their reader projected the others), then,
    when tags are asked for, every unit's texts in the tag syntax asked for.

    The document is complete, so a plural group needs no holding back, and
    a unit that needs neither step is not visited: the units keep their
    order and the map stays the same object."""
    _checked_options(
        include_tags, tag_syntax, native_syntax, unsupported_tags,
        runtime_placeholders, inline_placeholders, placeholder_syntaxes,
    ).units_in_place(units, left)


def _plural_group_key(data: Data) -> str | None:
    # The key shared by the forms of one gettext plural group; None outside groups.
    if data.plural is None:
        return None
    key = data.extensions.get("po_entry_index")
    return key if key is not None else ""


def _project_grouped_stream(items: Iterable[Any], options: Projection) -> Generator[ExtractItem, Any, None]:
    source: Iterator[Any] = iter(items)
    group: list[ExtractItem] = []
    group_key: str | None = None
    try:
        for item in source:
            unit_id, data = _checked_item(item)
            key = _plural_group_key(data)
            if group and key != group_key:
                held = group
                group = []
                for held_id, held_data in held:
                    yield held_id, project_unit(options, held_id, held_data)
            if key is None:
                yield unit_id, project_unit(options, unit_id, data)
            else:
                group.append((unit_id, data))
            group_key = key
        held = group
        group = []
        for held_id, held_data in held:
            yield held_id, project_unit(options, held_id, held_data)
    finally:
        _close_source(source)


def _project_marked_stream(
    items: Iterable[tuple[str, Data, bool]], options: Projection
) -> Generator[ExtractItem, Any, None]:
    source: Iterator[tuple[str, Data, bool]] = iter(items)
    group: list[tuple[str, Data, bool]] = []
    group_key: str | None = None
    try:
        for unit_id, data, done in source:
            key = _plural_group_key(data)
            if group and key != group_key:
                held = group
                group = []
                for held_id, held_data, held_done in held:
                    yield held_id, project_unit(options, held_id, held_data, held_done)
            if key is None:
                yield unit_id, project_unit(options, unit_id, data, done)
            else:
                group.append((unit_id, data, done))
            group_key = key
        held = group
        group = []
        for held_id, held_data, held_done in held:
            yield held_id, project_unit(options, held_id, held_data, held_done)
    finally:
        _close_source(source)


def _project_marked_batches(
    batches: Iterable[tuple[list[tuple[str, Data]], list[int]]], options: Projection
) -> Generator[ExtractItem, Any, None]:
    # The units of each batch as `_project_marked_stream` takes them, with a
    # gettext plural group held back across batches until it is complete.
    source: Iterator[tuple[list[tuple[str, Data]], list[int]]] = iter(batches)
    group: list[tuple[str, Data, bool]] = []
    group_key: str | None = None
    rendered = options.include_tags
    try:
        for pairs, left in source:
            if not left and not group and not rendered:
                # Every unit's placeholders were projected as it was built,
                # and none is to be rendered: each is handed on as it is.
                yield from pairs
                continue
            not_done = set(left)
            for position, (unit_id, data) in enumerate(pairs):
                done = position not in not_done
                key = _plural_group_key(data)
                if group and key != group_key:
                    held = group
                    group = []
                    for held_id, held_data, held_done in held:
                        yield held_id, project_unit(options, held_id, held_data, held_done)
                if key is None:
                    yield unit_id, project_unit(options, unit_id, data, done)
                else:
                    group.append((unit_id, data, done))
                group_key = key
        held = group
        group = []
        for held_id, held_data, held_done in held:
            yield held_id, project_unit(options, held_id, held_data, held_done)
    finally:
        _close_source(source)


def _pass_through(items: Iterable[Any]) -> Generator[Any, Any, None]:
    source: Iterator[Any] = iter(items)
    try:
        yield from source
    finally:
        _close_source(source)


def _checked_item(item: object) -> tuple[str, Data]:
    if not isinstance(item, tuple) or len(item) != 2:
        raise _type_error(_ITEM_TYPE, item)
    unit_id: object = item[0]
    data: object = item[1]
    if not isinstance(unit_id, str):
        raise _type_error("str", unit_id)
    if not isinstance(data, Data):
        raise _type_error(_DATA_TYPE, data)
    return unit_id, data


def _project_stream(items: Iterable[Any], options: Projection) -> Generator[ExtractItem, Any, None]:
    source: Iterator[Any] = iter(items)
    try:
        for item in source:
            unit_id, data = _checked_item(item)
            yield unit_id, project_unit(options, unit_id, data)
    finally:
        _close_source(source)


def _gettext_flags(data: Data) -> tuple[str, ...] | None:
    extensions: Mapping[str, object] = held_extensions(data)
    flags = extensions.get("flags")
    if flags is not None and not isinstance(flags, str):
        raise _type_error("str or None", flags)
    if flags:
        return (flags,)
    return None


# Above this many characters a text may pass the engine's input limit
# (64 MiB of UTF-8), which only the engine reports.
_FAST_TEXT_CHARACTERS: Final = 1 << 24


def may_hold_placeholder(text: str) -> bool:
    # Every placeholder of every syntax the engine knows begins at "%", "{",
    # "$", a backslash or "~"; a text without any of them holds none.
    if len(text) > _FAST_TEXT_CHARACTERS:
        return True
    return "%" in text or "{" in text or "$" in text or "\\" in text or "~" in text


_PLACEHOLDERS_MODULE: Final = "varno.placeholders"


def _projection_is_identity(data: Data) -> bool:
    """Whether projecting the unit with the default syntaxes would give an
    equal unit: no tag records, no gettext flags that could refuse the
    options, and no text that can hold a placeholder. Plural forms are left
    to the engine: a reader may still complete the first form of a group
    after it was handed on, which must not reach the unit handed on."""
    if holds_tags(data) or data.plural is not None or may_hold_placeholder(data.source):
        return False
    target = data.target
    if target is not None and may_hold_placeholder(target):
        return False
    # Walked as a dict of objects: a value of another type is the engine's
    # to report.
    targets = cast("dict[str, object]", held_targets(data))
    for target_data in targets.values():
        if not isinstance(target_data, TargetData):
            return False
        if holds_tags(target_data):
            return False
        text = target_data.text
        if text is not None and may_hold_placeholder(text):
            return False
    return "flags" not in held_extensions(data)


def _project_placeholders(
    data: Data, *, runtime_placeholders: bool, inline_placeholders: bool, placeholder_syntaxes: Any
) -> Data:
    """The unit with its placeholders projected; `data` itself when both
    switches are off or when projection could change nothing."""
    if not runtime_placeholders and not inline_placeholders:
        return data
    if placeholder_syntaxes is None and _projection_is_identity(data):
        return data
    gettext_flags = _gettext_flags(data)
    # Taken from the module cache once loaded: an import per unit would cost
    # more than many a unit's projection.
    placeholders: Any = sys.modules.get(_PLACEHOLDERS_MODULE)
    if placeholders is None:
        placeholders = importlib.import_module(_PLACEHOLDERS_MODULE)
    projected: object = placeholders.project_data(
        data,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        syntaxes=placeholder_syntaxes,
        gettext_flags=gettext_flags,
    )
    if not isinstance(projected, Data):
        raise _type_error(_DATA_TYPE, projected)
    return projected


def project_unit(options: Projection, unit_id: str, data: Data, placeholders_done: bool = False) -> Data:
    """`options.project` of the unit `unit_id`: a refusal of its
    placeholders (more than the engine takes, say) names the unit."""
    projected = data
    if not placeholders_done:
        projected = _unit_placeholders(
            unit_id, data, options.runtime_placeholders, options.inline_placeholders, options.placeholder_syntaxes
        )
    return options.project(projected, True)


def _unit_placeholders(
    unit_id: str, data: Data, runtime_placeholders: bool, inline_placeholders: bool, placeholder_syntaxes: Any
) -> Data:
    """`_project_placeholders` of the unit `unit_id`; a refusal for one of the
    engine's limits (occurrences, sizes, nesting: all worded "placeholder
    ...") is the unit's and names it, one of the options stays as it is."""
    try:
        return _project_placeholders(
            data,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
    except ValueError as error:
        if type(error) is not ValueError or not str(error).startswith(_PLACEHOLDER_LIMIT_LEAD):
            raise
        message = str(error)
        if not _is_text_limit(message):
            raise ValueError(f"unit {unit_name(unit_id)}: {message}") from None
    # A unit past one of the limits on a text's size or count of placeholders
    # keeps its texts as written rather than failing the file, as a PO
    # catalog's reader keeps it.
    from varno.core.logger import logger

    logger.warning(
        "unit %s: %s; its texts are kept as written, their placeholders as plain text", unit_name(unit_id), message
    )
    return data


_PLACEHOLDER_LIMIT_LEAD: Final = "placeholder "
# The limits on one text (its length, its count of placeholders, the length
# of one placeholder), past which a unit is kept as written; a placeholder
# nested too deep is still refused.
_TEXT_LIMIT_SOURCE: Final = r"placeholder (?:occurrence limit \d+ exceeded|input is \d+ bytes; |at byte \d+ exceeds the \d+-byte limit)"


def _is_text_limit(message: str) -> bool:
    return compiled_pattern(_TEXT_LIMIT_SOURCE).match(message) is not None


def _checked_targets(data: Data) -> list[TargetData]:
    targets: Mapping[str, object] = data.targets
    checked: list[TargetData] = []
    for target in targets.values():
        if not isinstance(target, TargetData):
            raise _type_error(_TARGET_TYPE, target)
        checked.append(target)
    return checked


def _has_target_tags(data: Data) -> bool:
    for target in _checked_targets(data):
        if holds_tags(target):
            return True
    return False


def _render(text: str, parts: object, tag_map: object, *, tag_syntax: Any, native_syntax: Any, unsupported_tags: Any) -> str:
    content = _content()
    segment = content.segment_from_legacy(text, parts, tag_map, syntax=native_syntax)
    rendered: object = content.render_segment(
        segment, tag_syntax, native_syntax=native_syntax, unsupported_tags=unsupported_tags
    )
    if not isinstance(rendered, str):
        raise _type_error("str", rendered)
    return rendered


def _project_data_in_place(projected: Data, *, tag_syntax: Any, native_syntax: Any, unsupported_tags: Any) -> Data:
    """Render the unit's texts as markup of the output syntax, in place."""
    tags = projected.tags
    if tags is not None:
        projected.source = _render(
            projected.source,
            tags.source_parts,
            tags.source_tag_map,
            tag_syntax=tag_syntax,
            native_syntax=native_syntax,
            unsupported_tags=unsupported_tags,
        )
        target = projected.target
        if target is not None:
            projected.target = _render(
                target,
                tags.target_parts,
                tags.target_tag_map,
                tag_syntax=tag_syntax,
                native_syntax=native_syntax,
                unsupported_tags=unsupported_tags,
            )
    for target_data in _checked_targets(projected):
        text = target_data.text
        target_tags = target_data.tags
        if text is None or target_tags is None:
            continue
        target_data.text = _render(
            text,
            target_tags.parts,
            target_tags.tag_map,
            tag_syntax=tag_syntax,
            native_syntax=native_syntax,
            unsupported_tags=unsupported_tags,
        )
    return projected


def project_data(
    data: Data,
    *,
    tag_syntax: Any,
    native_syntax: Any,
    unsupported_tags: Any,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> Data:
    """A projected copy of one unit; the argument is left unchanged."""
    checked: object = data
    if not isinstance(checked, Data):
        raise _type_error(_DATA_TYPE, checked)
    _check_render_options(tag_syntax, native_syntax, unsupported_tags)
    _check_bool(runtime_placeholders)
    _check_bool(inline_placeholders)
    projected = _project_placeholders(
        data,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )
    if projected is data:
        import copy  # only a unit kept twice is copied

        duplicate: object = copy.deepcopy(data)
        if not isinstance(duplicate, Data):
            raise _type_error(_DATA_TYPE, duplicate)
        projected = duplicate
    return _project_data_in_place(
        projected, tag_syntax=tag_syntax, native_syntax=native_syntax, unsupported_tags=unsupported_tags
    )
