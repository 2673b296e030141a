import pytest

from varno.compat import StrEnum
from varno.data.interchange_types import DEFAULT_DICT_FIELDS, DictField, StringMode
from varno.types.match import MatchResult


class Colour(StrEnum):
    RED = "red"


def test_str_enum_members_are_their_values():
    assert Colour.RED == "red" and str(Colour.RED) == "red" and f"<{Colour.RED}>" == "<red>"
    assert {"red": 1}[Colour.RED] == 1
    with pytest.raises(ValueError):
        Colour("blue")


def test_interchange_vocabulary():
    assert [m.value for m in DictField] == [
        "source_language", "target_language", "source", "target", "domain", "unit_id",
        "source_locale", "target_locale", "status", "resource", "project"]
    assert [m.value for m in StringMode] == ["sanitized", "raw"]
    assert DictField("unit_id") is DictField.UNIT_ID
    assert DEFAULT_DICT_FIELDS == (DictField.SOURCE_LANGUAGE, DictField.TARGET_LANGUAGE, DictField.SOURCE,
                                   DictField.TARGET, DictField.DOMAIN)


def test_match_result_defaults_and_float_score():
    result = MatchResult("u1", 1, "exact", True, True, False, False)
    assert (result.translation, result.placeholders_reformed, result.can_apply) == (None, False, False)
    assert result.score == 1.0
    assert result == MatchResult("u1", 1.0, "exact", True, True, False, False)
    result.translation = "x"
    result.translation = None
    with pytest.raises(TypeError):
        hash(result)
    with pytest.raises(AttributeError):
        result.extra = 1


@pytest.mark.compiled_only
def test_match_result_flags_accept_only_bools():
    assert isinstance(MatchResult("u1", 1, "exact", True, True, False, False).score, float)
    with pytest.raises(TypeError, match="^bool object expected; got int$"):
        MatchResult("u1", 1.0, "exact", 1, True, False, False)
    with pytest.raises(AttributeError, match="^'MatchResult' object attribute 'kind' cannot be deleted$"):
        del MatchResult("u1", 1.0, "exact", True, True, False, False).kind
