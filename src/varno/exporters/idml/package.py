"""One translated IDML package written from the open source archive: story
members with replacements rewritten, every other member copied with its
directory record, every member within its size limits.
"""

from __future__ import annotations

import copy
import zipfile
from pathlib import Path
from typing import IO
from typing import Any

from varno.core.logger import logger
from varno.io.atomic import atomic_output_path
from varno.io.atomic import raise_if_cancelled
from varno.io.zip_members import copy_member
from varno.parsers.idml.extraction import is_story
from varno.exporters.idml.limits import MAX_COMPRESSION_RATIO, MAX_COMPRESSION_RATIO as _MAX_COMPRESSION_RATIO, MAX_MEMBER_BYTES, MAX_MEMBER_BYTES as _MAX_MEMBER_BYTES
from varno.exporters.idml.spool import ReplacementStore, ReplacementStore as _ReplacementStore
from varno.exporters.idml.story import rewrite_story_member, rewrite_story_member as _rewrite_story_member

def write_package(
    source: zipfile.ZipFile,
    infos: tuple[zipfile.ZipInfo, ...],
    output_path: Path,
    store: ReplacementStore,
    locale: str,
    cancellation: Any,
) -> None:
    """One translated package at `output_path`, committed when complete.

    A rewritten story that deflates beyond the ratio the reader takes for a
    ZIP bomb (a very repetitive translation) is written again, stored
    uncompressed, so that the package reads back."""
    with atomic_output_path(output_path, "w+b", cancellation=cancellation) as handle:
        stored: set[str] = set()
        while True:
            too_compressed = write_members(handle, source, infos, store, locale, stored, cancellation)
            if not too_compressed:
                return
            stored.update(too_compressed)
            handle.seek(0)
            handle.truncate()
_write_package = write_package


def write_members(
    handle: IO[bytes],
    source: zipfile.ZipFile,
    infos: tuple[zipfile.ZipInfo, ...],
    store: ReplacementStore,
    locale: str,
    stored: set[str],
    cancellation: Any,
) -> list[str]:
    """Write the package; the rewritten stories its reader would refuse for
    their compression ratio."""
    too_compressed: list[str] = []
    with zipfile.ZipFile(handle, "w", allowZip64=True) as target:
        target.comment = source.comment
        for info in infos:
            raise_if_cancelled(cancellation)
            if is_story(info.filename) and store.has_story(locale, info.filename):
                record = copy.copy(info)
                if info.filename in stored:
                    record.compress_type = zipfile.ZIP_STORED
                rewrite_story_member(source, target, info, record, store, locale, cancellation)
                written = target.infolist()[-1]
                if written.file_size != 0 and (
                    written.compress_size == 0 or written.file_size / written.compress_size > MAX_COMPRESSION_RATIO
                ):
                    too_compressed.append(info.filename)
            else:
                copy_package_member(source, target, info, cancellation)
    return too_compressed


def report_missing_stories(store: ReplacementStore, infos: tuple[zipfile.ZipInfo, ...], source_path: Path) -> None:
    """Warn about translations of stories that the source package does not hold."""
    present = {info.filename for info in infos if is_story(info.filename)}
    missing = [story for story in store.stories() if story not in present]
    if missing:
        logger.warning(
            "IDML export: %s holds no story %s; its translations were not written",
            str(source_path),
            ", ".join(missing[:5]) + (", ..." if len(missing) > 5 else ""),
        )


def copy_package_member(source: zipfile.ZipFile, target: zipfile.ZipFile, info: zipfile.ZipInfo, cancellation: Any) -> None:
    copy_member(source, target, info, cancellation, "IDML", MAX_MEMBER_BYTES)
_copy_member = copy_package_member
