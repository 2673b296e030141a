"""Workbooks written by other tools: each is read, or refused naming the
file and the cause; one that is read regenerates untouched with the same
members, and with its translations upper-cased it opens in openpyxl and
reads back to the upper-cased texts."""

from __future__ import annotations

import logging
import zipfile

import openpyxl
import pytest

import varno
from shared_data import files_under, new_makers, params_or_skip

FOLDERS = (new_makers("documents", "poi-xlsx"), new_makers("documents", "openpyxl-xlsx"))
WORKBOOKS = files_under(FOLDERS, "*.xlsx")


def members(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


@pytest.mark.parametrize("source", params_or_skip(WORKBOOKS, FOLDERS))
def test_a_workbook_of_another_tool_is_read_as_written_or_refused_by_name(tmp_path, source, caplog):
    caplog.set_level(logging.CRITICAL, logger="varno")
    try:
        document = varno.parse.file(str(source))
    except (ValueError, OSError, zipfile.BadZipFile) as error:
        assert str(source) in str(error)
        return
    same = tmp_path / "same.xlsx"
    document.regen.xlsx(str(source), str(same))
    assert members(same) == members(source)

    if document.target_locale is None:
        locales = [locale for locale in (document.target_locales or ()) if locale]
        if not locales:
            return
        document.target_locale = locales[0]
    given = {}
    for unit_id, unit in document.data.items():
        text = (unit.target or unit.source).upper()
        given[unit_id] = text
        unit.target = text
        for entry in unit.targets.values():
            entry.text = text
    upper = tmp_path / "upper.xlsx"
    document.regen.xlsx(str(source), str(upper))
    openpyxl.load_workbook(str(upper)).close()
    back = varno.parse.file(str(upper))
    back.target_locale = document.target_locale
    for unit_id, text in given.items():
        unit = back.data[unit_id]
        value = unit.target if unit.target is not None else next((entry.text for entry in unit.targets.values()), None)
        assert (value or "") == text, unit_id
