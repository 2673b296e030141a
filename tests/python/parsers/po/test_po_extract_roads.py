"""`PoExtractor.extract` reads through the native reader; its units equal
those of the package's own reader with the same projection."""

import importlib
import pathlib
import sys
import types

import pytest

from varno.po.reader import PoExtractor
from varno.po.reader import extraction
from varno.parsers.projection import project_items
from varno.types.content import TagSyntax, UnsupportedTagPolicy

pytest.importorskip("varno._interchange_native")

FILE = (
    'msgid ""\nmsgstr ""\n"Language: de\\n"\n"X-Generator: Hand 1.0\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
    "# translator\n#. extracted\n#: src/a.c:12\n#, c-format\n"
    'msgid "Hello %s, you have %d <b>new</b> {count}"\nmsgstr "Hallo %s, du hast %d <b>neue</b> {count}"\n\n'
    '#, python-format\nmsgid "%(name)s and %(n)d"\nmsgstr "%(name)s und %(n)d"\n\n'
    'msgctxt "menu"\nmsgid "Open {file}"\nmsgstr "Öffne {file}"\n\n'
    '#, c-format\nmsgid "%d file"\nmsgid_plural "%d files"\nmsgstr[0] "%d Datei"\nmsgstr[1] "%d Dateien"\n\n'
    'msgid "plain"\nmsgstr ""\n'
)


@pytest.mark.parametrize(
    "options",
    [
        {},
        {"runtime_placeholders": False},
        {"inline_placeholders": False},
        {"runtime_placeholders": False, "inline_placeholders": False},
        {"placeholder_syntaxes": ["python-brace"]},
        {"include_tags": True, "tag_syntax": TagSyntax.XLIFF_12},
    ],
)
def test_native_road_equals_the_package_reader(tmp_path: pathlib.Path, options: dict) -> None:
    path = tmp_path / "messages.po"
    path.write_text(FILE, encoding="utf-8")
    native_extractor = PoExtractor(str(path))
    ours = list(native_extractor.extract(**options))
    python_extractor = PoExtractor(str(path))
    theirs = list(
        project_items(
            python_extractor._extract(),
            include_tags=options.get("include_tags", False),
            tag_syntax=options.get("tag_syntax", TagSyntax.NATIVE),
            native_syntax=TagSyntax.HTML,
            unsupported_tags=UnsupportedTagPolicy.ERROR,
            runtime_placeholders=options.get("runtime_placeholders", True),
            inline_placeholders=options.get("inline_placeholders", True),
            placeholder_syntaxes=options.get("placeholder_syntaxes"),
        )
    )
    assert ours == theirs
    if not options:
        assert any(d.tags is not None for _, d in ours)  # the projection did happen
    for name in ("target_locale", "target_language", "source_language", "export_origin", "extensions"):
        assert getattr(native_extractor, name) == getattr(python_extractor, name), name


def test_without_the_native_module_the_package_reader_serves(tmp_path: pathlib.Path, monkeypatch) -> None:
    path = tmp_path / "messages.po"
    path.write_text(FILE, encoding="utf-8")
    expected = [uid for uid, _ in PoExtractor(str(path)).extract()]
    # A native module built without the PO reader (a stand-in holding all
    # the rest): the package's own reader serves.
    real = importlib.import_module("varno._interchange_native")
    stand_in = types.ModuleType(real.__name__)
    stand_in.__dict__.update({name: value for name, value in vars(real).items() if name != "PoReader"})
    monkeypatch.setitem(sys.modules, real.__name__, stand_in)
    assert [uid for uid, _ in PoExtractor(str(path)).extract()] == expected
