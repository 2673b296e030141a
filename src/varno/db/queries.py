"""SQL statement texts of the translation memory: the merge of a staged load
batch, the candidate pages of matching and the read-back of stored units.

Parameters are positional ("%s") with explicit casts; a literal percent sign
is "%%". The merge statements take no parameters: the batch reaches them
through the staging tables. Hash and context expressions repeat the schema's
index expressions term for term so that the server can use those indexes.
"""

from __future__ import annotations

from typing import Final

from varno.db.schema import FUZZY_TEXT_EXPRESSION

_MATCH_COLUMNS: Final = """
        tu.id::text AS id,
        tu.unit_key,
        tu.source_text,
        tu.target_text,
        tu.status,
        tu.previous_source,
        tu.next_source,
        tu.source_match_text,
        tu.placeholder_signature,"""

_MATCH_PAGE_COLUMNS: Final = """
        tu.usage_count AS page_usage_count,
        tu.updated_at AS page_updated_at"""

_MATCH_INPUT: Final = """
WITH input AS (
    SELECT
        %s::text AS source_match_text,
        md5(%s::text) AS source_match_hash,
        %s::text AS placeholder_signature,
        %s::text AS source_locale,
        %s::text AS target_locale,"""

_EXACT_KEYSET: Final = """
SELECT c.*
FROM candidates c, {params} p
WHERE p.after_id IS NULL
   OR (c.page_usage_count, c.page_updated_at, c.id::uuid)
      < (p.after_usage_count, p.after_updated_at, p.after_id)
ORDER BY c.page_usage_count DESC, c.page_updated_at DESC, c.id::uuid DESC
LIMIT (SELECT page_size FROM input);
"""

ICE_MATCH_QUERY: Final = (
    _MATCH_INPUT
    + """
        %s::text AS previous_source,
        %s::text AS next_source,
        %s::integer AS after_usage_count,
        %s::timestamptz AS after_updated_at,
        %s::uuid AS after_id,
        %s::integer AS page_size
),
params AS (
    SELECT
        input.*,
        md5(input.source_match_text || '|' || lower(input.previous_source) || '|' || lower(input.next_source))
            AS match_context_hash
    FROM input
),
candidates AS (
    SELECT"""
    + _MATCH_COLUMNS
    + """
        1.0::float AS score,
        'ice'::text AS kind,"""
    + _MATCH_PAGE_COLUMNS
    + """
    FROM translation_units tu, params p
    WHERE md5(tu.source_match_text) = p.source_match_hash
      AND tu.source_match_text = p.source_match_text
      AND md5(tu.source_match_text || '|' || lower(tu.previous_source) || '|' || lower(tu.next_source))
          = p.match_context_hash
      AND lower(tu.previous_source) = lower(p.previous_source)
      AND lower(tu.next_source) = lower(p.next_source)
      AND tu.placeholder_signature = p.placeholder_signature
      AND tu.source_locale = p.source_locale
      AND tu.target_locale = p.target_locale
      AND tu.target_text IS NOT NULL
)"""
    + _EXACT_KEYSET.format(params="params")
)

MATCH_QUERY: Final = (
    _MATCH_INPUT
    + """
        %s::text AS previous_source,
        %s::text AS next_source,
        %s::boolean AS exclude_context,
        %s::integer AS after_usage_count,
        %s::timestamptz AS after_updated_at,
        %s::uuid AS after_id,
        %s::integer AS page_size
),
candidates AS (
    SELECT"""
    + _MATCH_COLUMNS
    + """
        1.0::float AS score,
        'exact'::text AS kind,"""
    + _MATCH_PAGE_COLUMNS
    + """
    FROM translation_units tu, input p
    WHERE md5(tu.source_match_text) = p.source_match_hash
      AND tu.source_match_text = p.source_match_text
      AND tu.placeholder_signature = p.placeholder_signature
      AND tu.source_locale = p.source_locale
      AND tu.target_locale = p.target_locale
      AND tu.target_text IS NOT NULL
      AND (
          NOT p.exclude_context
          OR lower(tu.previous_source) <> lower(p.previous_source)
          OR lower(tu.next_source) <> lower(p.next_source)
      )
)"""
    + _EXACT_KEYSET.format(params="input")
)

# Fuzzy candidates are compared on their fuzzy texts (placeholders cut to
# one character each) and are not filtered by placeholder signature; they
# leave out only the exact stage's rows (the query's match text and
# signature both), so that a twin of the query that differs in named
# against positional placeholders comes back as a close fuzzy match: a
# candidate whose placeholders differ from the query's scores lower
# (`_PLACEHOLDER_PENALTY`) and the classification decides whether its
# translation can be applied. The factors only lower a score, so every row
# whose score reaches the threshold is at least that similar.
_PLACEHOLDER_PENALTY: Final = "0.9"
# Trigram sets ignore order and repeats, so texts of quite different lengths
# can share a similarity (often 1.0); a small share of the score goes to how
# close the lengths are, which ranks the nearer text first.
_LENGTH_WEIGHT: Final = "0.1"

# The score of a fuzzy candidate `tu` against the query's fuzzy text
# (`p.fuzzy_text`) and placeholder signature (parameter "signature").
FUZZY_SCORE_EXPRESSION: Final = (
    """(
            similarity(tu.source_fuzzy_text, p.fuzzy_text)
            * CASE WHEN tu.placeholder_signature = %(signature)s::text THEN 1.0 ELSE """
    + _PLACEHOLDER_PENALTY
    + """ END
            * (1.0 - """
    + _LENGTH_WEIGHT
    + """ * abs(length(tu.source_fuzzy_text) - length(p.fuzzy_text))
                / greatest(length(tu.source_fuzzy_text), length(p.fuzzy_text), 1))
        )"""
)

# The locales and the trigram-count bucket stand in the statement as
# literals ({source_locale}, {target_locale}, {lower} and {upper}, quoted by
# the caller): the planner then reads only the partition of the source
# locale and the fuzzy index of the pair and bucket (a partial index, which
# a parameter could not select). The similarity threshold of the `%`
# operator is the lowest score the statement returns (`threshold`), set by
# the caller for the transaction; it admits every row whose score can reach
# it, since the factors only lower a score. The trigram counts a row may
# have (`min_count`, `max_count`) narrow the bucket to the window that
# threshold allows. The other values are named parameters. The candidates
# are materialized, narrow, so that each one's score is computed once, not
# again for the threshold test and the order, and so that the sort moves
# only keys; the page's own rows are read after it.
FUZZY_MATCH_QUERY: Final = (
    """
WITH query AS (
    SELECT """
    + FUZZY_TEXT_EXPRESSION.format(text="%(match_text)s::text")
    + """ AS fuzzy_text
),
candidates AS MATERIALIZED (
    SELECT
        tu.id,
        """
    + FUZZY_SCORE_EXPRESSION
    + """::float AS score,"""
    + _MATCH_PAGE_COLUMNS
    + """
    FROM translation_units tu, query p
    WHERE tu.source_fuzzy_text %% p.fuzzy_text
      AND tu.source_locale = {source_locale}
      AND tu.target_locale = {target_locale}
      AND tu.target_text IS NOT NULL
      AND tu.source_trigram_count >= {lower}
      AND tu.source_trigram_count < {upper}
      AND tu.source_trigram_count BETWEEN %(min_count)s::integer AND %(max_count)s::integer
      AND (tu.source_match_text <> %(match_text)s::text OR tu.placeholder_signature <> %(signature)s::text)
),
page AS (
    SELECT c.*
    FROM candidates c
    WHERE c.score >= %(threshold)s::float8
      AND (
          %(after_id)s::uuid IS NULL
          OR (c.score, c.page_usage_count, c.page_updated_at, c.id)
             < (
                 %(after_score)s::float8,
                 %(after_usage_count)s::integer,
                 %(after_updated_at)s::timestamptz,
                 %(after_id)s::uuid
             )
      )
    ORDER BY c.score DESC, c.page_usage_count DESC, c.page_updated_at DESC, c.id DESC
    LIMIT %(page_size)s::integer
)
SELECT"""
    + _MATCH_COLUMNS
    + """
    page.score,
    'fuzzy'::text AS kind,
    page.page_usage_count,
    page.page_updated_at
FROM page
JOIN translation_units tu ON tu.id = page.id AND tu.source_locale = {source_locale}
ORDER BY page.score DESC, page.page_usage_count DESC, page.page_updated_at DESC, page.id DESC;
"""
)

# The rows of a crowded pair nearest first, by trigram distance through its
# GiST index (the literals as in `FUZZY_MATCH_QUERY`), each with its score
# and its similarity: no row after it is more similar, and a score is at
# most the similarity, which tells the caller when the rows it holds are the
# best there are. The order's operand is the query's fuzzy text itself, not
# a column of another relation, so that the index can produce the order;
# the page's size ({row_bound}, a literal) tells the planner that only the
# first rows are read. A page goes on after the previous one's last
# distance (`after_distance`), leaving out the rows read at that distance
# (`after_ids`): a plain statement per page, which pipeline mode allows and
# a server-side cursor it does not.
NEAR_MATCH_QUERY: Final = (
    """
SELECT"""
    + _MATCH_COLUMNS
    + """
    """
    + FUZZY_SCORE_EXPRESSION
    + """::float AS score,
    'fuzzy'::text AS kind,"""
    + _MATCH_PAGE_COLUMNS
    + """,
    similarity(tu.source_fuzzy_text, p.fuzzy_text)::float AS page_similarity,
    (tu.source_fuzzy_text <-> p.fuzzy_text)::float8 AS page_distance
FROM translation_units tu,
    (SELECT """
    + FUZZY_TEXT_EXPRESSION.format(text="%(match_text)s::text")
    + """ AS fuzzy_text) p
WHERE tu.source_locale = {source_locale}
  AND tu.target_locale = {target_locale}
  AND tu.target_text IS NOT NULL
  AND (tu.source_match_text <> %(match_text)s::text OR tu.placeholder_signature <> %(signature)s::text)
  AND (
      %(after_distance)s::float8 IS NULL
      OR (tu.source_fuzzy_text <-> p.fuzzy_text)::float8 > %(after_distance)s::float8
      OR ((tu.source_fuzzy_text <-> p.fuzzy_text)::float8 = %(after_distance)s::float8
          AND tu.id <> ALL(%(after_ids)s::uuid[]))
  )
ORDER BY tu.source_fuzzy_text <-> """
    + FUZZY_TEXT_EXPRESSION.format(text="%(match_text)s::text")
    + """
LIMIT {row_bound}
"""
)

_STAGED_CONTEXT_HASH: Final = (
    "md5(lower(staged.source_text) || '|' || lower(staged.previous_source) || '|' || lower(staged.next_source))"
)

# Staged units that the unique key would see as one are cut to the first
# staged of them, with the server's own case folding and hashing, so that
# the upsert never meets one key twice and nothing the server keeps apart
# is dropped. Untranslated units never meet on the unique key (a null
# translation hash); like the merge across loads, they are one only when
# their unit keys are equal too.
DEDUPLICATE_STAGED_UNITS_QUERY: Final = f"""
DELETE FROM tmp_varno_units doomed
USING (
    SELECT
        staged.load_id,
        row_number() OVER (
            PARTITION BY
                md5(lower(staged.source_text)),
                md5(staged.target_text),
                staged.source_locale,
                staged.target_locale,
                {_STAGED_CONTEXT_HASH},
                CASE WHEN staged.target_text IS NULL THEN staged.unit_key END
            ORDER BY staged.staged_order
        ) AS rank
    FROM tmp_varno_units staged
) ranked
WHERE doomed.load_id = ranked.load_id
  AND ranked.rank > 1;
"""

# Both upserts insert every staged column and, on a merge, take the staged
# context, project and plural fields, count one more use and join the
# extensions; the entries that tell of the stored tags and texts (their
# spelling with placeholder codes, which tags had an empty original text)
# are the staged unit's alone, as its tags replace the stored ones.
_INSERT_STAGED_UNITS: Final = """INSERT INTO translation_units (
        id, unit_key, source_text, source_match_text, placeholder_signature, placeholder_index_version,
        target_text, source_locale, target_locale, status, previous_source, next_source, project, domain,
        usage_count, plural_variant, plural_count, plural_category, extensions, child_rows
    )
    SELECT
        id, unit_key, source_text, source_match_text, placeholder_signature, placeholder_index_version,
        target_text, source_locale, target_locale, status, previous_source, next_source, project, domain,
        usage_count, plural_variant, plural_count, plural_category, extensions, child_rows
    FROM tmp_varno_units"""
_MERGED_UNIT_COLUMNS: Final = """previous_source = EXCLUDED.previous_source,
        next_source = EXCLUDED.next_source,
        project = EXCLUDED.project,
        domain = EXCLUDED.domain,
        usage_count = GREATEST(translation_units.usage_count, EXCLUDED.usage_count) + 1,
        updated_at = now(),
        plural_variant = EXCLUDED.plural_variant,
        plural_count = EXCLUDED.plural_count,
        plural_category = EXCLUDED.plural_category,
        extensions = (translation_units.extensions - '_varno_coded_texts' - '_varno_tag_original_text_presence')
            || EXCLUDED.extensions,
        child_rows = EXCLUDED.child_rows"""

# The upsert maps each staged unit to the row it wrote from what the insert
# returns: a new row carries the staged id, a merged one the unique key of
# the staged unit (translated units only: an untranslated one never meets
# the key). Probing the memory once more per staged unit would cost as much
# as the insert itself.
UPSERT_UNITS_QUERY: Final = f"""
WITH upserted AS (
    {_INSERT_STAGED_UNITS}
    WHERE target_text IS NOT NULL
    ON CONFLICT ON CONSTRAINT uq_translation_units_dedup DO UPDATE SET
        unit_key = EXCLUDED.unit_key,
        source_text = EXCLUDED.source_text,
        source_match_text = EXCLUDED.source_match_text,
        placeholder_signature = EXCLUDED.placeholder_signature,
        placeholder_index_version = EXCLUDED.placeholder_index_version,
        target_text = EXCLUDED.target_text,
        status = EXCLUDED.status,
        {_MERGED_UNIT_COLUMNS}
    RETURNING id, source_locale, target_locale, source_hash, target_hash, context_hash
)
INSERT INTO tmp_varno_unit_map (load_id, unit_id, source_locale)
SELECT staged.load_id, upserted.id, upserted.source_locale
FROM tmp_varno_units staged
JOIN upserted ON upserted.id = staged.id AND upserted.source_locale = staged.source_locale
UNION ALL
SELECT staged.load_id, upserted.id, upserted.source_locale
FROM tmp_varno_units staged
JOIN upserted
  ON upserted.source_hash = md5(lower(staged.source_text))
 AND upserted.target_hash = md5(staged.target_text)
 AND upserted.context_hash = {_STAGED_CONTEXT_HASH}
 AND upserted.source_locale = staged.source_locale
 AND upserted.target_locale = staged.target_locale
 AND upserted.id <> staged.id
ON CONFLICT (load_id) DO UPDATE SET
    unit_id = EXCLUDED.unit_id,
    source_locale = EXCLUDED.source_locale;
"""

# Untranslated units merge on their own unique index: the unit key with the
# source, its context and the locales.
UPSERT_UNTRANSLATED_UNITS_QUERY: Final = f"""
WITH upserted AS (
    {_INSERT_STAGED_UNITS}
    WHERE target_text IS NULL
    ON CONFLICT (source_hash, context_hash, source_locale, target_locale, md5(unit_key))
        WHERE target_text IS NULL
    DO UPDATE SET
        status = EXCLUDED.status,
        source_match_text = EXCLUDED.source_match_text,
        placeholder_signature = EXCLUDED.placeholder_signature,
        placeholder_index_version = EXCLUDED.placeholder_index_version,
        {_MERGED_UNIT_COLUMNS}
    RETURNING id, unit_key, source_locale, target_locale, source_hash, context_hash
)
INSERT INTO tmp_varno_unit_map (load_id, unit_id, source_locale)
SELECT staged.load_id, upserted.id, upserted.source_locale
FROM tmp_varno_units staged
JOIN upserted
  ON upserted.unit_key = staged.unit_key
 AND upserted.source_hash = md5(lower(staged.source_text))
 AND upserted.context_hash = {_STAGED_CONTEXT_HASH}
 AND upserted.source_locale = staged.source_locale
 AND upserted.target_locale = staged.target_locale
WHERE staged.target_text IS NULL
ON CONFLICT (load_id) DO UPDATE SET
    unit_id = EXCLUDED.unit_id,
    source_locale = EXCLUDED.source_locale;
"""

# The merge statements reach the memory through a LATERAL probe per staged
# unit: the staged batch is small, the memory large, and a plain join lets
# the planner sort or scan the whole memory once per batch.
MAP_LOADED_UNITS_QUERY: Final = f"""
INSERT INTO tmp_varno_unit_map (load_id, unit_id, source_locale)
SELECT staged.load_id, hit.id, hit.source_locale
FROM tmp_varno_units staged
CROSS JOIN LATERAL (
    SELECT tu.id, tu.source_locale
    FROM translation_units tu
    WHERE tu.source_hash = md5(lower(staged.source_text))
      AND tu.context_hash = {_STAGED_CONTEXT_HASH}
      AND tu.source_locale = staged.source_locale
      AND tu.target_locale = staged.target_locale
      AND tu.target_text IS NOT DISTINCT FROM staged.target_text
    ORDER BY (tu.id = staged.id) DESC, tu.updated_at DESC
    LIMIT 1
) hit
ON CONFLICT (load_id) DO UPDATE SET
    unit_id = EXCLUDED.unit_id,
    source_locale = EXCLUDED.source_locale;
"""

DELETE_MAPPED_TAGS_QUERY: Final = """
DELETE FROM unit_tags target
USING tmp_varno_unit_map map
WHERE target.unit_id = map.unit_id
AND target.source_locale = map.source_locale;
"""

DELETE_MAPPED_PARTS_QUERY: Final = """
DELETE FROM segment_parts target
USING tmp_varno_unit_map map
WHERE target.unit_id = map.unit_id
AND target.source_locale = map.source_locale;
"""

DELETE_MAPPED_COMMENTS_QUERY: Final = """
DELETE FROM unit_comments target
USING tmp_varno_unit_map map
WHERE target.unit_id = map.unit_id
AND target.source_locale = map.source_locale;
"""

INSERT_TAGS_QUERY: Final = """
INSERT INTO unit_tags (
    unit_id, source_locale, tag_id, tag_type, position, tag_order,
    attribute_data, pair_id, original_name, original_text, attributes, is_source
)
SELECT
    map.unit_id, tag.source_locale, tag.tag_id, tag.tag_type, tag.position, tag.tag_order,
    tag.attribute_data, tag.pair_id, tag.original_name, tag.original_text, tag.attributes, tag.is_source
FROM tmp_varno_tags tag
JOIN tmp_varno_unit_map map ON map.load_id = tag.load_id
ON CONFLICT (unit_id, source_locale, tag_id, is_source) DO UPDATE SET
    tag_type = EXCLUDED.tag_type,
    position = EXCLUDED.position,
    tag_order = EXCLUDED.tag_order,
    attribute_data = EXCLUDED.attribute_data,
    pair_id = EXCLUDED.pair_id,
    original_name = EXCLUDED.original_name,
    original_text = EXCLUDED.original_text,
    attributes = EXCLUDED.attributes;
"""

INSERT_PARTS_QUERY: Final = """
INSERT INTO segment_parts (unit_id, source_locale, is_source, position, part_type, value)
SELECT map.unit_id, part.source_locale, part.is_source, part.position, part.part_type, part.value
FROM tmp_varno_parts part
JOIN tmp_varno_unit_map map ON map.load_id = part.load_id
ON CONFLICT (unit_id, source_locale, is_source, position) DO UPDATE SET
    part_type = EXCLUDED.part_type,
    value = EXCLUDED.value;
"""

INSERT_COMMENTS_QUERY: Final = """
INSERT INTO unit_comments (
    unit_id, source_locale, context, timestamp, context_key, system, project, creator_id, extensions, position
)
SELECT
    map.unit_id, comment.source_locale, comment.context, comment.timestamp, comment.context_key,
    comment.system, comment.project, comment.creator_id, comment.extensions, comment.position
FROM tmp_varno_comments comment
JOIN tmp_varno_unit_map map ON map.load_id = comment.load_id;
"""

COUNT_MAPPED_UNITS_QUERY: Final = "SELECT count(*)::int FROM tmp_varno_unit_map;"

# The rows a load wrote, each once: a unit merged into a row that an earlier
# batch of the same load wrote is not written a second time.
RECORD_WRITTEN_UNITS_QUERY: Final = """
INSERT INTO tmp_varno_written (unit_id, source_locale)
SELECT unit_id, source_locale FROM tmp_varno_unit_map
ON CONFLICT DO NOTHING;
"""

_UNIT_FETCH_COLUMNS: Final = """
SELECT
    id::text AS id, unit_key, source_text, target_text, source_locale, target_locale, status,
    previous_source, next_source, usage_count, plural_variant, plural_count, plural_category,
    extensions, project, domain, child_rows
FROM translation_units"""

FETCH_UNIT_BY_KEY_QUERY: Final = (
    _UNIT_FETCH_COLUMNS
    + """
WHERE unit_key = %s
  AND (%s::text = '' OR source_locale = %s::text)
  AND (%s::text = '' OR target_locale = %s::text)
ORDER BY updated_at DESC, created_at DESC, id DESC
LIMIT 1;
"""
)

FETCH_UNITS_QUERY: Final = (
    _UNIT_FETCH_COLUMNS
    + """
WHERE source_locale = %s
  AND target_locale = %s
ORDER BY unit_key, updated_at, created_at, id;
"""
)

_MULTILINGUAL_ORDER: Final = """
ORDER BY unit_key, source_text, previous_source, next_source, target_locale,
    updated_at DESC, created_at DESC, id DESC;
"""

FETCH_UNITS_BY_SOURCE_QUERY: Final = _UNIT_FETCH_COLUMNS + "\nWHERE source_locale = %s" + _MULTILINGUAL_ORDER

FETCH_UNITS_BY_SOURCE_TARGETS_QUERY: Final = (
    _UNIT_FETCH_COLUMNS + "\nWHERE source_locale = %s\n  AND target_locale = ANY(%s::text[])" + _MULTILINGUAL_ORDER
)

FETCH_TAGS_FOR_UNITS_QUERY: Final = """
SELECT
    unit_id::text AS unit_id, source_locale, tag_id, tag_type, position, tag_order,
    attribute_data, pair_id, original_name, original_text, attributes, is_source
FROM unit_tags
WHERE unit_id = ANY(%s::uuid[])
ORDER BY unit_id, is_source DESC, tag_order, tag_id;
"""

FETCH_PARTS_FOR_UNITS_QUERY: Final = """
SELECT unit_id::text AS unit_id, source_locale, is_source, position, part_type, value
FROM segment_parts
WHERE unit_id = ANY(%s::uuid[])
ORDER BY unit_id, is_source DESC, position;
"""

FETCH_COMMENTS_FOR_UNITS_QUERY: Final = """
SELECT
    unit_id::text AS unit_id, source_locale, context, timestamp, context_key,
    system, project, creator_id, extensions
FROM unit_comments
WHERE unit_id = ANY(%s::uuid[])
ORDER BY unit_id, position, id;
"""

FETCH_TAG_SIGNATURES_QUERY: Final = """
SELECT unit_id::text, tag_type, pair_id
FROM unit_tags
WHERE unit_id = ANY(%s::uuid[])
AND source_locale = %s
AND is_source = true
ORDER BY unit_id, tag_order, tag_id;
"""
