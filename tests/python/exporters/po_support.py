"""Shared helpers of the PO writer tests: documents, and the judges of a
written file (msgfmt, polib and the package's own PO readers)."""

import subprocess
from pathlib import Path

import polib

import varno._interchange_native as native
from varno.data.structure import BaseStructure, StreamingStructure
from varno.po.reader.extraction import PoExtractor


def document(units, *, target_locale="de", target_locales=None, extensions=None, streaming=False, origin=""):
    if target_locales is None:
        target_locales = (target_locale,) if target_locale else ()
    fields = dict(
        source_locale="en",
        target_locale=target_locale,
        target_locales=target_locales,
        format_version="1",
        export_origin=origin,
        export_timestamp="",
        source_language="en",
        target_language=None,
        target_languages=(),
        extensions=dict(extensions or {}),
    )
    if streaming:
        return StreamingStructure(items=iter(list(units.items())), **fields)
    return BaseStructure(data=dict(units), **fields)


def msgfmt_check(path):
    result = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


def entry_facts(entry):
    return (
        entry.msgctxt,
        entry.msgid,
        entry.msgid_plural,
        entry.msgstr,
        dict(entry.msgstr_plural),
        list(entry.flags),
        entry.obsolete,
    )


def read_back(path):
    """The written file judged by msgfmt and read by polib and by both of the
    package's PO readers, which must agree on every active entry."""
    msgfmt_check(path)
    catalog = polib.pofile(str(path))
    active = [entry for entry in catalog if not entry.obsolete]
    expected = set()
    for entry in active:
        if entry.msgid_plural:
            for index, text in entry.msgstr_plural.items():
                # The readers give a unit for form 0 and for each translated form.
                if index == 0 or text:
                    expected.add((entry.msgctxt, entry.msgid, index, text))
        else:
            expected.add((entry.msgctxt, entry.msgid, None, entry.msgstr))
    for units in (dict(PoExtractor(str(path))._extract()), native.materialize_po(str(path)).data):
        found = set()
        for unit in units.values():
            index = unit.extensions.get("gettext_index")
            target = unit.target or ""
            if index not in (None, "0") and not target:
                continue
            found.add(
                (unit.extensions.get("po_msgctxt"), unit.extensions["po_msgid"], None if index is None else int(index), target)
            )
        assert found == expected, (found ^ expected)
    return catalog


def read_document(path):
    """A PO file read with the package's reader into an in-memory document."""
    extractor = PoExtractor(str(path))
    data = dict(extractor.extract())
    locale = extractor.target_locale
    return BaseStructure(
        source_locale=extractor.source_locale,
        target_locale=locale,
        data=data,
        target_locales=(locale,) if locale else (),
        format_version="1",
        export_origin=extractor.export_origin,
        export_timestamp="",
        source_language=extractor.source_language,
        target_language=extractor.target_language,
        target_languages=(extractor.target_language,) if extractor.target_language else (),
        extensions=dict(extractor.extensions),
    )


def sorted_catalog(path: Path) -> str:
    result = subprocess.run(["msgcat", "--sort-output", str(path)], capture_output=True, text=True, check=True)
    return result.stdout
