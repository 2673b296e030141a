"""The statements that stage a load's rows, and the default bound of a
load's batch: shared by the load and the handle that offers them."""

from __future__ import annotations

from typing import Final

DEFAULT_LOAD_BATCH_BYTES: Final = 16777216
COPY_UNITS: Final = (
    "COPY tmp_varno_units (load_id, id, unit_key, source_text, source_match_text, placeholder_signature, "
    "placeholder_index_version, target_text, source_locale, target_locale, status, previous_source, next_source, "
    "project, domain, usage_count, plural_variant, plural_count, plural_category, extensions, child_rows) FROM STDIN"
)
COPY_TAGS: Final = (
    "COPY tmp_varno_tags (load_id, source_locale, tag_id, tag_type, position, tag_order, attribute_data, pair_id, "
    "original_name, original_text, attributes, is_source) FROM STDIN"
)
COPY_PARTS: Final = "COPY tmp_varno_parts (load_id, source_locale, is_source, position, part_type, value) FROM STDIN"
# `position` keeps each unit's comments in their order.
COPY_COMMENTS: Final = (
    "COPY tmp_varno_comments (load_id, source_locale, context, timestamp, context_key, system, project, creator_id, "
    "extensions, position) FROM STDIN"
)
