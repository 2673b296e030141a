"""The data-model classes the native placeholder operations build with are
kept between calls; a class or module replaced after a call must still be
what the next call uses, and putting the original back must restore it."""

import sys
import types

import pytest

import varno.data.structure as structure
import varno.data.tag_types as tag_types
from varno._interchange_native import project_data_placeholders
from varno.data.structure import CodePart, Data, Tags, TextPart
from varno.data.tag_types import TieData, TieType

KINDS = [TieType.B_OPEN, TieType.B_CLOSE]


def _unit():
    tag_map = {"1": TieData(id="1", type=TieType.B_OPEN), "2": TieData(id="2", type=TieType.B_CLOSE)}
    parts = [CodePart("1"), TextPart("Open %s now"), CodePart("2")]
    return Data(source="Open %s now", tags=Tags(source_tag_map=tag_map, source_parts=parts))


def _made(*args):
    return ("replaced", args)


def _replace_attribute(monkeypatch):
    monkeypatch.setattr(structure, "Data", _made)


def _replace_module(monkeypatch):
    fake = types.ModuleType(structure.__name__)
    fake.__dict__.update(vars(structure))
    fake.Data = _made
    monkeypatch.setitem(sys.modules, structure.__name__, fake)


@pytest.mark.parametrize("replace", [_replace_attribute, _replace_module], ids=["attribute", "module"])
def test_a_class_replaced_after_a_call_is_used_by_the_next(monkeypatch, replace):
    unit = _unit()
    expected = project_data_placeholders(unit)
    assert isinstance(expected, Data)
    replace(monkeypatch)
    assert project_data_placeholders(unit)[0] == "replaced"
    monkeypatch.undo()
    assert project_data_placeholders(unit) == expected


def test_tag_types_follow_a_replaced_enumeration(monkeypatch):
    unit = _unit()

    def tag_types_of(data):
        return [tie.type for tie in data.tags.source_tag_map.values()]

    assert all(kind is expected for kind, expected in zip(tag_types_of(project_data_placeholders(unit)), KINDS))
    calls = []

    class Recorder:
        def __init__(self, value):
            calls.append(value)

    monkeypatch.setattr(tag_types, "TieType", Recorder)
    monkeypatch.setattr(tag_types, "TieData", lambda *args: SimpleTie(args[1]))
    monkeypatch.setattr(structure, "Tags", lambda *args: args)
    monkeypatch.setattr(structure, "Data", lambda *args: args)
    project_data_placeholders(unit)
    assert sorted(calls) == ["b.close", "b.open", "placeholder.standalone"]
    monkeypatch.undo()
    assert all(kind is expected for kind, expected in zip(tag_types_of(project_data_placeholders(unit)), KINDS))


class SimpleTie:
    def __init__(self, type_):
        self.type = type_
