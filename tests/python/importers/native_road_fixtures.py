"""What the tests that hold a native writer against its Python road share:
the native module with one of its writers taking no unit, so that every
unit goes the Python way, and small files of each reader to feed both
roads, read and edited alike."""

from __future__ import annotations

import importlib
import json
import re
import sys
import types
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from pathlib import Path
from typing import Any

import pytest

from varno.data.structure import Data, TargetData, TranslationStatus

from importers.interchange_road_fixtures import CODED_FILES, TMX_FILES, XLIFF_FILES

NATIVE = "varno._interchange_native"

PO_FILE = """msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"
"Language: de\\n"

#, python-format
msgid "Hello %s, you have %(count)d files"
msgstr "Hallo %s, du hast %(count)d Dateien"

msgctxt "menu"
msgid "Open {name}"
msgstr "Öffne {name}"

msgid "Plain, \\"quoted\\"\\nline"
msgstr ""
"""

# The same catalog with comments, references and a fuzzy entry.
NOTED_PO_FILE = PO_FILE.replace(
    "#, python-format\n", "#. a note for translators\n#: app.py:3\n#, python-format\n"
).replace('msgctxt "menu"\n', '#, fuzzy\nmsgctxt "menu"\n')

TOKEN = re.compile(r"(\{VARNO_P\d+\})")

JSON_FILE = {"greeting": "Hello {user}", "nested": {"count": "{n} items", "plain": "Größe; ä"}}


class NativeTakingNoUnit(types.ModuleType):
    """The native module with the writer `function` taking no unit: it
    gives back `nothing` and the index it started at."""

    def __init__(self, real: Any, function: str, nothing: object) -> None:
        super().__init__(NATIVE)
        self._real = real
        self._function = function
        self._nothing = nothing

    def __getattr__(self, name: str) -> Any:
        if name == self._function:
            return self._take_none
        return getattr(self._real, name)

    def _take_none(self, items: Any, start: int, *rest: Any) -> tuple[object, int]:
        return self._nothing, start


@contextmanager
def python_road(function: str, nothing: object) -> Iterator[None]:
    """Within: the native writer `function` leaves every unit to Python."""
    with pytest.MonkeyPatch.context() as patch:
        patch.setitem(sys.modules, NATIVE, NativeTakingNoUnit(importlib.import_module(NATIVE), function, nothing))
        yield


def write_read_files(tmp_path: Path, po_file: str, csv_file: str) -> list[tuple[str, Path]]:
    """Every XLIFF and TMX road file, the JSON file, the given PO and CSV
    files and the coded files written below `tmp_path`, each with its label."""
    files = [(f"xliff-{name}", name + ".xlf", text) for name, text in XLIFF_FILES.items()]
    files += [(f"tmx-{name}", name + ".tmx", text) for name, text in TMX_FILES.items()]
    files += [("po", "doc.po", po_file), ("json", "doc.json", json.dumps(JSON_FILE)), ("csv", "doc.csv", csv_file)]
    files += [(name, name + suffix, text) for name, (suffix, text) in CODED_FILES.items()]
    paths = []
    for label, name, text in files:
        path = tmp_path / name
        path.write_text(text, encoding="utf-8", newline="")
        paths.append((label, path))
    return paths


def upper_cased(text: str) -> str:
    """`text` with the words between its placeholder tokens upper-cased, so
    that its parts no longer spell them."""
    return "".join(part if TOKEN.fullmatch(part) else part.upper() for part in TOKEN.split(text))


# A catalog whose translations hold placeholders that take their argument
# by place and by name, for the edits of TOKEN_EDITS.
TOKEN_PO_FILE = """msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"
"Language: de\\n"

#, c-format
msgid "%s of %d files"
msgstr "%s von %d Dateien"

#, python-format
msgid "Hello %s, you have %(count)d files"
msgstr "Hallo %s, du hast %(count)d Dateien"

#, python-brace-format
msgid "Open {name} in {place}"
msgstr "Öffne {name} in {place}"
"""


def _tokens_swapped(text: str) -> str:
    first, second = TOKEN.findall(text)[:2]
    return text.replace(first, "\0").replace(second, first).replace("\0", second)


# Edits of a translation's tokens after reading: a plain writer takes some
# itself and leaves the others to the export projection, which warns about
# a code left out, a token naming none, or arguments handed to another
# placeholder; either way the file and the warnings are the same.
TOKEN_EDITS: dict[str, Callable[[str], str]] = {
    "words upper-cased": upper_cased,
    "only tokens": lambda text: "".join(TOKEN.findall(text)),
    "tokens swapped": _tokens_swapped,
    "a token left out": lambda text: TOKEN.sub("", text, count=1),
    "a token repeated": lambda text: text + " " + TOKEN.findall(text)[0],
    "a token naming no code": lambda text: text + " {VARNO_P9}",
    "a placeholder typed for its token": lambda text: TOKEN.sub("%s", text, count=1),
    "a placeholder's text beside the tokens": lambda text: text.upper() + " %s",
    "emptied": lambda text: "",
}


def token_edited(path: Path, edit: str) -> Callable[[], Any]:
    """A maker of the catalog at `path` read anew, every translation edited
    by TOKEN_EDITS[edit]."""

    def make() -> Any:
        import varno

        document = varno.parse.file(str(path))
        for data in document.data.values():
            data.target = TOKEN_EDITS[edit](data.target)
        return document

    return make


def edit_document(document: Any, edit: str, read_every_field: Callable[[Data], None]) -> None:
    """`edit` done to every unit of `document`: "as read" leaves them,
    "every field read" reads them with `read_every_field`, "upper-cased"
    upper-cases the words of the translation and of every other target,
    "edited" sets new targets on two units of three."""
    for index, data in enumerate(document.data.values()):
        if edit == "every field read":
            read_every_field(data)
        elif edit == "upper-cased":
            if data.target is not None:
                data.target = upper_cased(data.target)
            for entry in data.targets.values():
                if entry.text is not None and index % 2 == 0:
                    entry.text = upper_cased(entry.text)
        elif edit == "edited" and index % 3 != 2:
            # An edit that keeps no code warns for a unit that had some.
            data.target = data.source.upper() if index % 3 else "Neu: " + data.source
            for locale in list(data.targets)[:1]:
                data.targets[locale] = TargetData(text="neu " + data.source, status=TranslationStatus.REVIEWED)
