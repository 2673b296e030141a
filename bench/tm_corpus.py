"""Real translations for the translation-memory benchmark.

Reads the message catalogs that wheels on PyPI ship (Django, Wagtail,
django-allauth, Sphinx, pretix and others: ``.po`` and ``.mo`` files inside
the wheel) and the system's own catalogs under /usr/share/locale (``.mo``).
The wheels are fetched once with ``pip download --no-deps`` into
``build/tm-corpus`` (never committed); the pairs read from all catalogs are
cached there as one TSV file, so later runs start at once.

A pair is (English source, target language, translation, gettext flags).
Only translated, non-obsolete, non-plural entries whose source is not empty
are kept.
"""

from __future__ import annotations

import csv
import glob
import subprocess
import sys
import zipfile
from collections.abc import Iterator
from pathlib import Path

import polib

CORPUS_DIR = Path(__file__).resolve().parents[1] / "build" / "tm-corpus"
WHEELS = ("django", "wagtail", "django-allauth", "sphinx", "pretix", "weblate")
_CACHE = "pairs.tsv"
_SYSTEM_CATALOGS = "/usr/share/locale/*/LC_MESSAGES/*.mo"

Pair = tuple[str, str, str, str]


def _fetch_wheels(directory: Path) -> None:
    directory.mkdir(parents=True, exist_ok=True)
    for name in WHEELS:
        if glob.glob(str(directory / f"{name.replace('-', '_')}-*.whl")):
            continue
        command = [sys.executable, "-m", "pip", "download", "-q", "--no-deps", name, "-d", str(directory)]
        subprocess.run(command, check=False, capture_output=True)


def _language(path: str) -> str:
    return path.split("/LC_MESSAGES/")[0].rsplit("/", 1)[-1]


def _entries(catalog: polib._BaseFile) -> Iterator[tuple[str, str, str]]:
    for entry in catalog:
        if entry.obsolete or not entry.msgid or not entry.msgstr or entry.msgid_plural:
            continue
        if "\t" in entry.msgid or "\t" in entry.msgstr:
            continue
        yield entry.msgid, entry.msgstr, ", ".join(entry.flags)


def _wheel_pairs(directory: Path) -> Iterator[Pair]:
    for wheel in sorted(glob.glob(str(directory / "*.whl"))):
        with zipfile.ZipFile(wheel) as archive:
            for name in archive.namelist():
                if "/LC_MESSAGES/" not in name or not name.endswith((".po", ".mo")):
                    continue
                if name.endswith(".mo") and name[:-3] + ".po" in archive.namelist():
                    continue
                data = archive.read(name)
                try:
                    if name.endswith(".po"):
                        catalog: polib._BaseFile = polib.pofile(data.decode("utf-8"))
                    else:
                        catalog = polib.mofile(data)
                except (OSError, ValueError, UnicodeDecodeError):
                    continue
                language = _language(name)
                for source, target, flags in _entries(catalog):
                    yield source, language, target, flags


def _system_pairs() -> Iterator[Pair]:
    for path in sorted(glob.glob(_SYSTEM_CATALOGS)):
        try:
            catalog = polib.mofile(path)
        except (OSError, ValueError, UnicodeDecodeError):
            continue
        language = _language(path)
        for source, target, flags in _entries(catalog):
            yield source, language, target, flags


def real_pairs(directory: Path = CORPUS_DIR) -> list[Pair]:
    """Every distinct (source, language) pair of the catalogs, first
    translation kept, in a fixed order."""
    cache = directory / _CACHE
    if not cache.exists():
        _fetch_wheels(directory)
        seen: set[tuple[str, str]] = set()
        with open(cache.with_suffix(".tmp"), "w", newline="", encoding="utf-8") as out:
            writer = csv.writer(out, delimiter="\t", quoting=csv.QUOTE_MINIMAL, lineterminator="\n")
            for source, language, target, flags in _chain(_wheel_pairs(directory), _system_pairs()):
                if (source, language) in seen:
                    continue
                seen.add((source, language))
                writer.writerow((source, language, target, flags))
        cache.with_suffix(".tmp").rename(cache)
    with open(cache, newline="", encoding="utf-8") as handle:
        csv.field_size_limit(1 << 30)
        return [(row[0], row[1], row[2], row[3]) for row in csv.reader(handle, delimiter="\t")]


def _chain(*iterators: Iterator[Pair]) -> Iterator[Pair]:
    for iterator in iterators:
        yield from iterator
