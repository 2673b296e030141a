"""Pickles made before the records were plain classes still load.

`old_pickles.json` holds one record of each kind (a unit with every field
set, a document, the reader options, codes, placeholder and plural records,
a match result, a TMX header), pickled by the code whose records `dataclass`
made, in the interpreted and in the compiled build (their pickles differ: a
frozen record of the interpreted build stored its fields as a list), with the
representation each had. Each build loads the pickles it made (a pickle of
one build never loaded in the other: the compiled build stores a record's
state as a plain dict, the interpreted one its slots).
"""

import base64
import copy
import json
import pickle
from pathlib import Path

import pytest

import varno.data.structure

_OLD = json.loads((Path(__file__).parent / "old_pickles.json").read_text(encoding="utf-8"))
_BUILD = "compiled build" if varno.data.structure.__file__.endswith(".so") else "interpreted build"
_CASES = sorted(_OLD[_BUILD])


@pytest.mark.parametrize("name", _CASES)
def test_an_old_pickle_loads_as_it_was(name: str) -> None:
    case = _OLD[_BUILD][name]
    record = pickle.loads(base64.b64decode(case["pickle"]))
    assert repr(record) == case["repr"]
    again = pickle.loads(pickle.dumps(record))
    assert again == record and repr(again) == case["repr"]
    assert copy.deepcopy(record) == record
