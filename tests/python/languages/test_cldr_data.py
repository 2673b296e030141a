from varno._data import cldr_plural_rules as data

CATEGORY_ORDER = ("zero", "one", "two", "few", "many")


def test_table_shape() -> None:
    assert data.CLDR_VERSION == "48.2"
    for digest in (data.CARDINAL_SOURCE_SHA256, data.ORDINAL_SOURCE_SHA256):
        assert len(digest) == 64 and digest == digest.lower() and int(digest, 16) >= 0
    for table, locales, rules, empty, distinct in (
        (data.CARDINAL_RULES, 227, 278, 35, 40),
        (data.ORDINAL_RULES, 110, 82, 68, 25),
    ):
        assert len(table) == locales
        assert list(table) == sorted(table)
        assert sum(len(v) for v in table.values()) == rules
        assert sum(1 for v in table.values() if not v) == empty
        assert len(set(table.values())) == distinct
        for key, pairs in table.items():
            assert key == key.lower() and "_" not in key
            categories = [c for c, _ in pairs]
            assert categories == [c for c in CATEGORY_ORDER if c in categories]
            assert all("@" not in text and text == text.strip() for _, text in pairs)


def test_telling_rows() -> None:
    cardinal, ordinal = data.CARDINAL_RULES, data.ORDINAL_RULES
    fr_many = "e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5"
    assert cardinal["en"] == (("one", "i = 1 and v = 0"),)
    assert cardinal["fr"] == (("one", "i = 0,1"), ("many", fr_many))
    assert cardinal["pt-pt"] == (("one", "i = 1 and v = 0"), ("many", fr_many))
    assert cardinal["pt"][0] == ("one", "i = 0..1")
    assert len(cardinal["kw"][2][1]) == 121
    assert cardinal["ja"] == () and cardinal["root"] == ()
    assert cardinal["in"] == cardinal["id"] and cardinal["iw"] == cardinal["he"] and cardinal["ji"] == cardinal["yi"]
    assert ordinal["it"] == (("many", "n = 11,8,80,800"),)
    assert ordinal["cy"][0] == ("zero", "n = 0,7,8,9")
    assert ordinal["ru"] == () and ordinal["root"] == ()
    assert "ak" not in ordinal and "pt-pt" not in ordinal
    assert {"kok-latn", "pt-pt"} == {k for k in (*cardinal, *ordinal) if "-" in k}


def test_committed_tables_match_the_cldr_data() -> None:
    # Regenerates in memory from the shared CLDR data when it is at hand, so
    # a stale committed module or sample fixture cannot go unnoticed.
    from pathlib import Path

    import pytest
    from shared_data import CLDR, ROOT, skip_reason
    from tool_module import load_tool

    if not (CLDR / "plurals.json").is_file():
        pytest.skip(skip_reason(CLDR))
    generator = load_tool("generate_cldr_plural_rules")
    module, fixture = generator.generate(CLDR)
    assert module == (ROOT / "src" / "varno" / "_data" / "cldr_plural_rules.py").read_text(encoding="utf-8")
    assert fixture == (Path(__file__).parent / "cldr_samples.json").read_text(encoding="utf-8")
