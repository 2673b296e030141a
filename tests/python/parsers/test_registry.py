import dataclasses
import importlib
import sys
import types

import pytest

import varno.parsers
from varno.parsers import ExtractorNamespace

FORMATS = ("csv", "html", "idml", "json", "json_i18n", "varno", "po", "tmx", "xliff", "xlsx")

MODULES = {
    "varno.parsers.csv.extraction": ["CsvExtractor"],
    "varno.parsers.html.extraction": ["HtmlExtractor"],
    "varno.parsers.idml.extraction": ["IdmlExtractor"],
    "varno.parsers.json_i18n.extraction": ["JsonI18nExtractor"],
    "varno.parsers.varno.extraction": ["VarnoExtractor"],
    "varno.po.reader.extraction": ["PoExtractor"],
    "varno.tmx.reader.extraction": ["TmxExtractor"],
    "varno.tmx.reader.models": ["TmxParseMode"],
    "varno.tmx.reader.parallel": ["TmxParallelOptions"],
    "varno.xliff.reader.extraction": ["XliffExtractor"],
    "varno.parsers.xlsx.extraction": ["XlsxExtractor"],
}


@pytest.fixture
def fake_classes(monkeypatch):
    """Stand-in extractor modules, and a registry cache cleared around the test."""
    classes = {}
    for module_name, names in MODULES.items():
        module = types.ModuleType(module_name)
        for name in names:
            cls = type(name, (), {})
            setattr(module, name, cls)
            classes[name] = cls
        monkeypatch.setitem(sys.modules, module_name, module)
    varno.parsers._REGISTRY.clear()
    yield classes
    varno.parsers._REGISTRY.clear()


def test_the_registry_holds_the_standard_classes(fake_classes):
    registry = varno.parsers.extractors
    assert registry is varno.parsers.extractors
    assert registry.csv is fake_classes["CsvExtractor"]
    assert registry.tmx is fake_classes["TmxExtractor"]
    assert registry.varno is fake_classes["VarnoExtractor"]
    assert registry.json is registry.json_i18n is fake_classes["JsonI18nExtractor"]
    assert [f.name for f in dataclasses.fields(ExtractorNamespace)] == list(FORMATS)


def test_a_registry_with_one_class_replaced_differs_only_there(fake_classes):
    assert ExtractorNamespace() == varno.parsers.extractors
    custom = ExtractorNamespace(csv=str)
    assert custom != varno.parsers.extractors
    assert custom.csv is str
    assert [getattr(custom, name) for name in FORMATS[1:]] == [getattr(varno.parsers.extractors, n) for n in FORMATS[1:]]
    positional = ExtractorNamespace(*(int,) * 10)
    assert all(getattr(positional, name) is int for name in FORMATS)


def test_the_registry_is_frozen(fake_classes):
    registry = varno.parsers.extractors
    before = registry.po
    with pytest.raises(dataclasses.FrozenInstanceError):
        registry.po = str
    assert registry.po is before


def test_unknown_formats_are_attribute_errors(fake_classes):
    with pytest.raises(AttributeError):
        varno.parsers.extractors.docx
    with pytest.raises(AttributeError):
        varno.parsers.DocxExtractor


def test_a_star_import_binds_exactly_the_public_names(fake_classes):
    namespace = {}
    exec("from varno.parsers import *", namespace)
    namespace.pop("__builtins__")
    assert sorted(namespace) == sorted(varno.parsers.__all__)
    assert len(varno.parsers.__all__) == 13
    assert namespace["TmxParseMode"] is fake_classes["TmxParseMode"]
    assert namespace["TmxParallelOptions"] is fake_classes["TmxParallelOptions"]
    assert namespace["extractors"] is varno.parsers.extractors


def test_a_missing_extractor_module_raises_import_error_naming_it(monkeypatch, fake_classes):
    monkeypatch.setitem(sys.modules, "varno.parsers.xlsx.extraction", None)
    with pytest.raises(ImportError, match="varno.parsers.xlsx.extraction"):
        varno.parsers.extractors
    with pytest.raises(ImportError, match="varno.parsers.xlsx.extraction"):
        ExtractorNamespace()
    with pytest.raises(ImportError, match="varno.parsers.xlsx.extraction"):
        varno.parsers.XlsxExtractor
    assert ExtractorNamespace(xlsx=str).xlsx is str


def test_the_real_registry_names_the_real_classes():
    varno.parsers._REGISTRY.clear()
    from varno.po.reader.extraction import PoExtractor

    registry = varno.parsers.extractors
    assert registry.po is PoExtractor
    assert registry.json is registry.json_i18n
    for name in FORMATS:
        cls = getattr(registry, name)
        home = importlib.import_module(f"varno.parsers.{'json_i18n' if name == 'json' else name}.extraction")
        assert getattr(home, cls.__name__) is cls and cls.__module__ == home.__name__, name
        assert cls is getattr(varno.parsers, cls.__name__)
    with pytest.raises(dataclasses.FrozenInstanceError):
        registry.po = str
    assert registry.po is PoExtractor


def test_a_star_import_takes_what_exists(monkeypatch, fake_classes):
    monkeypatch.setitem(sys.modules, "varno.tmx.reader.parallel", None)
    namespace = {}
    exec("from varno.parsers import *", namespace)
    assert "TmxParallelOptions" not in namespace
    assert namespace["TmxExtractor"] is fake_classes["TmxExtractor"]
    with pytest.raises(ImportError, match="varno.tmx.reader.parallel"):
        varno.parsers.TmxParallelOptions
