"""Units converted one after another share the strs of their tags' short
texts; every unit still carries its own tags' texts, also once the shared
table has been started afresh."""

import varno.placeholders as placeholders
from varno.data.structure import Data, Meta


def test_each_unit_keeps_its_own_tag_texts_across_many_distinct_ones() -> None:
    # More distinct placeholder names than the shared table holds.
    units = [placeholders.project_data(Data(source=f"Hello {{name{i}}} and {{x}}", meta=Meta())) for i in range(5000)]
    for i, unit in enumerate(units):
        keys = sorted(tie.attributes["varno.placeholder.key"] for tie in unit.tags.source_tag_map.values())
        originals = sorted(tie.original_text for tie in unit.tags.source_tag_map.values())
        assert keys == sorted([f"name{i}", "x"]), i
        assert originals == sorted([f"{{name{i}}}", "{x}"]), i
        assert [part.ref for part in unit.tags.source_parts if hasattr(part, "ref")] == list(unit.tags.source_tag_map)
