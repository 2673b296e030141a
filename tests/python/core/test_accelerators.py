import os
import subprocess
import sys

import pytest

from varno._accelerators import STATUS_CODE, _status_code_python, numba_enabled


@pytest.mark.parametrize(
    "word, code",
    [("approved", 1), ("signed-off", 1), ("final", 1), ("reviewed", 2), ("review", 2), ("translated", 3),
     ("complete", 3), ("new", 4), ("draft", 5), ("notapproved", 5), ("not-approved", 5), ("unapproved", 5),
     ("rejected", 6), ("", 0), ("Final", 0), (" new", 0), ("APPROVED", 0), ("unknown", 0)],
)
def test_status_words(word, code):
    assert STATUS_CODE(word) == code
    assert _status_code_python(word) == code


def probe(env_value: str | None) -> str:
    env = {k: v for k, v in os.environ.items() if k != "VARNO_ENABLE_NUMBA"}
    if env_value is not None:
        env["VARNO_ENABLE_NUMBA"] = env_value
    code = (
        "import importlib.util, varno._accelerators as a;"
        "print(a.STATUS_CODE is a._status_code_python, importlib.util.find_spec('numba') is not None)"
    )
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True).stdout


@pytest.mark.parametrize("value", [None, "", "0", "Yes ", "off"])
def test_plain_classifier_unless_enabled(value):
    assert probe(value).startswith("True ")


def test_enabled_without_numba_falls_back_silently():
    plain, numba_present = probe("Yes").split()
    if numba_present == "True":
        pytest.skip("numba is installed here; the fallback needs it absent")
    assert plain == "True"


def test_numba_enabled_reads_the_environment_each_time(monkeypatch):
    before = STATUS_CODE
    for value, expected in [("TRUE", True), ("on", True), ("1", True), ("yes ", False), ("nope", False)]:
        monkeypatch.setenv("VARNO_ENABLE_NUMBA", value)
        assert numba_enabled() is expected
    import varno._accelerators as accelerators

    assert accelerators.STATUS_CODE is before
