import varno.data.structure as structure
import varno.data.tag_types as tag_types
import varno.data.targets as targets
import varno.placeholders as placeholders
import varno.types as public
import varno.types.content as content
from varno.types.match import MatchResult


def test_names_are_the_home_objects():
    assert public.TieData is tag_types.TieData
    assert public.Data is structure.Data
    assert public.MatchResult is MatchResult
    assert public.Segment is content.Segment and public.render_segment is content.render_segment
    assert public.PlaceholderSyntax is placeholders.PlaceholderSyntax
    assert public.StreamingTargetSplit is targets.StreamingTargetSplit
    assert len(public.__all__) == 47
    for name in public.__all__:
        assert hasattr(public, name), name
    assert len(set(public.__all__)) == len(public.__all__)


def test_all_lists_the_constant_then_classes_then_functions_each_sorted():
    def group(name):
        if name.isupper():
            return 0
        return 1 if name[0].isupper() else 2

    groups = [group(name) for name in public.__all__]
    assert groups == sorted(groups)
    for number in (0, 1, 2):
        names = [name for name in public.__all__ if group(name) == number]
        assert names == sorted(names)


def test_package_namespaces_are_empty():
    import varno.core
    import varno.data

    import types

    # Imported submodules become attributes; the packages define nothing else.
    for package in (varno.core, varno.data):
        own = [n for n, v in vars(package).items() if not n.startswith("__") and not isinstance(v, types.ModuleType)]
        assert own == []
