"""Errors of the right kind: readers refuse malformed input with ValueError,
and a native write that the system stops reports the system's error."""

from __future__ import annotations

import errno
import os
import subprocess
import sys
import textwrap
import zipfile

import pytest

import varno
from originals import build_xlsx


def _damaged_sheet(path):
    with zipfile.ZipFile(build_xlsx(path.parent)) as original, zipfile.ZipFile(path, "w") as copy:
        for info in original.infolist():
            data = original.read(info.filename)
            if info.filename.startswith("xl/worksheets/sheet"):
                data = data[: len(data) // 2]
            copy.writestr(info.filename, data)


@pytest.mark.parametrize("door", ["parse", "stream"])
def test_a_damaged_worksheet_is_malformed_input(tmp_path, door):
    path = tmp_path / "damaged.xlsx"
    _damaged_sheet(path)
    with pytest.raises(ValueError, match="^XLSX workbook part is not well-formed XML: "):
        if door == "parse":
            varno.parse.xlsx(str(path))
        else:
            list(varno.stream.xlsx(str(path)).items)


@pytest.mark.parametrize("door", ["parse.csv", "stream.csv", "parse.file"])
def test_a_field_over_the_csv_limit_is_malformed_input(tmp_path, door):
    path = tmp_path / "big.csv"
    path.write_text('id,source,target\nu1,"' + "x" * 200_000 + '",y\n', encoding="utf-8")
    with pytest.raises(ValueError, match=r"^CSV record ending at line 2 cannot be read: field larger than field limit \(131072\)$"):
        if door == "parse.csv":
            varno.parse.csv(str(path))
        elif door == "stream.csv":
            list(varno.stream.csv(str(path)).items)
        else:
            varno.parse.file(str(path))


WRITE_UNDER_A_FILE_SIZE_LIMIT = textwrap.dedent(
    """
    import errno, json, resource, signal, sys
    import varno
    from varno.data.structure import BaseStructure, Data

    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))
    units = {f"u{i}": Data(source="Hello " * 20, target="Hallo " * 20) for i in range(2000)}
    try:
        getattr(BaseStructure("en", "de", units).export, sys.argv[2])(sys.argv[1])
    except OSError as error:
        print(json.dumps([type(error).__name__, error.errno, error.strerror, error.filename]))
    """
)


@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_a_native_write_stopped_by_the_system_reports_errno_and_the_target(tmp_path, fmt):
    # A file size limit stops the write as a full disk does, with EFBIG for ENOSPC.
    target = tmp_path / ("out." + fmt)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", WRITE_UNDER_A_FILE_SIZE_LIMIT, str(target), fmt],
                          capture_output=True, text=True, env=env, check=True)
    assert done.stdout.strip() == f'["OSError", {errno.EFBIG}, "{os.strerror(errno.EFBIG)}", "{target}"]'
    assert not target.exists() and os.listdir(tmp_path) == []
