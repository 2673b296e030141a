"""The private SQLite spool of the IDML writer: every paragraph replacement of
every output locale, read once from the document, then handed out story by
story.
"""

from __future__ import annotations

import sqlite3
import tempfile
from collections.abc import Generator
from collections.abc import Iterable
from collections.abc import Iterator
from pathlib import Path
from typing import Any

from varno.type_checks import expected_type_error as _type_error
from varno.core.logger import logger
from varno.data.structure import BaseStructure
from varno.data.structure import Data
from varno.data.targets import clone_for_target
from varno.export_projection import prepare_export_data
from varno.exporters.input_checks import checked_unit_item
from varno.exporters.input_checks import close_unit_items
from varno.exporters.selection import unit_for_locale
from varno.io.atomic import raise_if_cancelled
from varno.io.sqlite_spool import forget_database_name
from varno.io.text_faults import refuse_unwritable_text
from varno.parsers.idml.extraction import validate_member_name
from varno.exporters.idml.limits import Structure, BAD_SPOOL_DATA, MAX_SPOOL_BYTES, MAX_SPOOL_BYTES as _MAX_SPOOL_BYTES, MAX_TARGET_LOCALES, MAX_TARGET_LOCALES as _MAX_TARGET_LOCALES, MAX_TRANSLATION_UNITS, MAX_TRANSLATION_UNITS as _MAX_TRANSLATION_UNITS, MAX_UNIT_ID_BYTES, MAX_UNIT_ID_BYTES as _MAX_UNIT_ID_BYTES, NO_PAGE_SIZE, SINGLE_TARGET_KEY, SINGLE_TARGET_KEY as _SINGLE_TARGET_KEY, SPOOL_HAS_STORY, SPOOL_PUT, SPOOL_SETTINGS, SPOOL_STORIES, SPOOL_STORY, SPOOL_TABLE
from varno.exporters.idml.plans import ReplacementPlan, ReplacementPlan as _ReplacementPlan, decode_range_texts, decode_range_texts as _decode_range_texts, encode_range_texts, plan_paragraph_index, plan_paragraph_index as _paragraph_index, refuse_overlong_text_nodes, replacement_plan, replacement_plan as _replacement_plan, story_of_id

# --- replacement spool -----------------------------------------------------------


class ReplacementStore:
    """Every plan of one export, by locale key, story and paragraph, on disk."""

    _connection: sqlite3.Connection

    def __init__(self, path: Path) -> None:
        self._connection = sqlite3.connect(str(path))
        try:
            self._configure()
            self._connection.execute(SPOOL_TABLE)
        except BaseException:
            self._connection.close()
            raise

    def forget_name(self, directory: tempfile.TemporaryDirectory[str]) -> None:
        """Remove the directory holding the spool's file, which stays open."""
        forget_database_name(self._connection, directory)

    def _configure(self) -> None:
        for statement in SPOOL_SETTINGS:
            self._connection.execute(statement)
        row: Any = self._connection.execute("PRAGMA page_size").fetchone()
        if row is None:
            raise RuntimeError(NO_PAGE_SIZE)
        pages = max(MAX_SPOOL_BYTES // int(row[0]), 1)
        self._connection.execute("PRAGMA max_page_count = " + str(pages))

    def put(self, locale: str, story: str, plan: ReplacementPlan) -> None:
        self._connection.execute(
            SPOOL_PUT,
            (locale, story, plan.paragraph_index, plan.target_text, encode_range_texts(plan.range_texts), None),
        )

    def finish(self) -> None:
        self._connection.commit()

    def rollback(self) -> None:
        self._connection.rollback()

    def has_story(self, locale: str, story: str) -> bool:
        return self._connection.execute(SPOOL_HAS_STORY, (locale, story)).fetchone() is not None

    def iter_story(self, locale: str, story: str) -> Generator[ReplacementPlan, None, None]:
        cursor = self._connection.execute(SPOOL_STORY, (locale, story))
        try:
            for row in cursor:
                target: object = row[1]
                if not isinstance(target, str):
                    raise ValueError(BAD_SPOOL_DATA)
                yield ReplacementPlan(int(row[0]), target, decode_range_texts(row[2]))
        finally:
            cursor.close()

    def stories(self) -> list[str]:
        """Every story that holds a plan, in name order."""
        return [str(row[0]) for row in self._connection.execute(SPOOL_STORIES)]

    def close(self) -> None:
        self._connection.close()
_ReplacementStore = ReplacementStore


class PlanCursor:
    """Forward-only reader of one story's plans, in paragraph order."""

    _plans: Iterator[ReplacementPlan]
    _current: ReplacementPlan | None
    taken: int
    skipped: int

    def __init__(self, plans: Iterator[ReplacementPlan]) -> None:
        self._plans = plans
        self._current = next(plans, None)
        self.taken = 0
        self.skipped = 0

    def take(self, paragraph_index: int) -> ReplacementPlan | None:
        while self._current is not None and self._current.paragraph_index < paragraph_index:
            self._current = next(self._plans, None)
            self.skipped += 1
        current = self._current
        if current is None or current.paragraph_index != paragraph_index:
            return None
        self._current = next(self._plans, None)
        self.taken += 1
        return current

    def remaining(self) -> int:
        """Plans never reached: counted by draining the cursor."""
        count = self.skipped
        while self._current is not None:
            count += 1
            self._current = next(self._plans, None)
        return count

    def close(self) -> None:
        close_unit_items(self._plans)
_PlanCursor = PlanCursor


def iter_items(document: Structure) -> Iterable[object]:
    if isinstance(document, BaseStructure):
        return document.data.items()
    items: Iterable[object] = document.items
    return items
_iter_items = iter_items


def spool_replacements(
    document: Structure,
    store: ReplacementStore,
    locale_keys: tuple[str, ...],
    *,
    resolve_placeholders: bool,
    cancellation: Any,
) -> None:
    """Read the document once and spool one plan per paragraph and locale key."""
    target_locales = tuple(document.target_locales)
    if len(target_locales) > MAX_TARGET_LOCALES:
        raise ValueError("IDML export supports at most " + str(MAX_TARGET_LOCALES) + " target locales")
    multi_locale = locale_keys != (SINGLE_TARGET_KEY,)
    distinct = list(dict.fromkeys(target_locales))
    sole_locale = distinct[0] if len(distinct) == 1 else None
    selected_locale = document.target_locale
    items = iter(iter_items(document))
    try:
        try:
            count = 0
            for item in items:
                raise_if_cancelled(cancellation)
                count += 1
                if count > MAX_TRANSLATION_UNITS:
                    raise ValueError("IDML export exceeds " + str(MAX_TRANSLATION_UNITS) + " translation units")
                unit_id, unit = checked_unit_item(item)
                spool_unit(
                    store, unit_id, unit, locale_keys, multi_locale, sole_locale, selected_locale, resolve_placeholders
                )
            store.finish()
        except BaseException:
            store.rollback()
            raise
    finally:
        close_unit_items(items)
_spool_replacements = spool_replacements


def spool_unit(
    store: ReplacementStore,
    unit_id: str,
    unit: Data,
    locale_keys: tuple[str, ...],
    multi_locale: bool,
    sole_locale: str | None,
    selected_locale: str | None,
    resolve_placeholders: bool,
) -> None:
    if len(unit_id.encode("utf-8", "surrogatepass")) > MAX_UNIT_ID_BYTES:
        raise ValueError("IDML translation unit ID exceeds its size limit")
    story: object = unit.extensions.get("story", "")
    if not isinstance(story, str):
        raise _type_error("str", story)
    if not story:
        # A unit read back from another format (XLIFF, say) has the reader's id only.
        story = story_of_id(unit_id)
        if not story:
            return
    validate_member_name(story, "IDML translation story path")
    paragraph = plan_paragraph_index(unit_id, story)
    if paragraph is None:
        return
    for locale in locale_keys:
        if multi_locale:
            keep_legacy = sole_locale is not None and unit.target is not None and locale == sole_locale
            candidate = clone_for_target(unit, unit.targets.get(locale), keep_legacy=keep_legacy)
        else:
            candidate = unit_for_locale(unit, selected_locale)
        if candidate.target is None:
            continue  # no translation; "" is one
        if candidate.target == candidate.source:
            # The paragraph as read is its translation: it keeps its ranges
            # and their texts as they stand.
            continue
        projected = prepare_export_data(candidate, resolve_placeholders=resolve_placeholders, unit_id=unit_id)
        # Stories are written after the whole document is spooled: a text no
        # story can hold is refused here, where its unit is known.
        refuse_unwritable_text("IDML text", unit_id, projected.target, True)
        plan = replacement_plan(paragraph, projected)
        refuse_overlong_text_nodes(unit_id, plan)
        warn_plain_over_codes(unit_id, candidate, plan)
        store.put(locale, story, plan)


def warn_plain_over_codes(unit_id: str, unit: Data, plan: ReplacementPlan) -> None:
    """Say so when a translation without codes goes to a paragraph read with
    them: it cannot say where its formatting and objects stand."""
    tags = unit.tags
    if plan.range_texts is not None or not plan.target_text or tags is None or not tags.source_tag_map:
        return
    logger.warning(
        "IDML unit %r: its translation has no inline codes, so it is written where the paragraph's text "
        "starts, line by line across its line breaks; the ranges it does not reach are emptied, and the inline "
        "objects keep their places, each that holds text with its own where the paragraph has text outside them",
        unit_id,
    )
