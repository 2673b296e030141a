"""The PostgreSQL schema of the translation memory, as SQL texts.

A database written by one release is opened by later ones, so the names,
types, index expressions and meta keys here are a stored format. Every
permanent object is created IF NOT EXISTS, so a text can run twice; the
staging tables live in one load transaction (ON COMMIT DROP). The creation
texts hold ";" only where a statement ends, because they are also handed out
cut into single statements. Nothing here opens a connection.
"""

from __future__ import annotations

import hashlib
import re
from typing import Final

from varno.type_checks import checked_bool, checked_str

CURRENT_VERSION: Final = 9

CREATE_EXTENSIONS: Final = """
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE EXTENSION IF NOT EXISTS pgcrypto;
"""

CREATE_META_TABLE: Final = """
CREATE TABLE IF NOT EXISTS _varno_meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
"""

# The text fuzzy similarity is computed on: the match text with each
# placeholder token (U+001F, name, U+001F) cut to one U+001F, which is no
# part of any trigram. Placeholders then neither add trigrams that every
# text with a placeholder shares nor weigh as long words.
FUZZY_TEXT_EXPRESSION: Final = "regexp_replace({text}, E'\\x1f[^\\x1f]*\\x1f', E'\\x1f', 'g')"

# How many distinct trigrams the fuzzy text has, as pg_trgm counts them for
# `similarity`: a text whose similarity to a query of n trigrams reaches t
# has between t n and n / t of them, which bounds the rows a search reads.
TRIGRAM_COUNT_EXPRESSION: Final = (
    "coalesce(cardinality(show_trgm(" + FUZZY_TEXT_EXPRESSION.format(text="source_match_text") + ")), 0)"
)

# Which child tables hold rows of a unit: 1 its tags, 2 its segment parts, 4
# its comments, so that reading units back asks only for those. A row that a
# client wrote without saying counts as having all three.
CHILD_TAGS: Final = 1
CHILD_PARTS: Final = 2
CHILD_COMMENTS: Final = 4
ALL_CHILD_ROWS: Final = "7"

# Releases before version 9 store a parsed catalog's texts as the reader
# spelled them ("{VARNO_P1} files") without the spelling kept aside, and
# may still write into a memory that this release opened: their rows, which
# answer unlike a load's, are refused by a constraint whose name tells the
# writer why. A load stores a text that keeps a reader's token with its
# spelling beside it (`_varno_coded_texts`); a row marked for the
# placeholder reindex (a version below 1) may hold tokens until it is read
# again.
OLD_WRITER_CONSTRAINT: Final = "varno_row_from_a_release_older_than_schema_9"
OLD_WRITER_CHECK: Final = (
    "strpos(source_text, '{VARNO_P') = 0 OR extensions ? '_varno_coded_texts' OR placeholder_index_version < 1"
)

# The deduplication key holds the MD5 of the translation, not the text: a
# B-tree index row cannot exceed about 2.7 kB, and one long translation would
# otherwise make its whole load fail. MD5 of a null translation is null, so
# untranslated rows still never collide on the key.
_UNIT_COLUMNS: Final = """
    unit_key TEXT NOT NULL,
    source_text TEXT NOT NULL,
    source_match_text TEXT NOT NULL,
    placeholder_signature TEXT NOT NULL,
    placeholder_index_version SMALLINT NOT NULL DEFAULT 1,
    source_fuzzy_text TEXT NOT NULL GENERATED ALWAYS AS (""" + FUZZY_TEXT_EXPRESSION.format(text="source_match_text") + """) STORED,
    source_trigram_count INTEGER NOT NULL GENERATED ALWAYS AS (""" + TRIGRAM_COUNT_EXPRESSION + """) STORED,
    target_text TEXT,
    source_locale TEXT NOT NULL,
    target_locale TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'unknown',
    previous_source TEXT NOT NULL DEFAULT '',
    next_source TEXT NOT NULL DEFAULT '',
    source_hash TEXT NOT NULL GENERATED ALWAYS AS (md5(lower(source_text))) STORED,
    context_hash TEXT NOT NULL GENERATED ALWAYS AS (
        md5(lower(source_text) || '|' || lower(coalesce(previous_source, '')) || '|' || lower(coalesce(next_source, '')))
    ) STORED,
    target_hash TEXT GENERATED ALWAYS AS (md5(target_text)) STORED,
    project TEXT NOT NULL DEFAULT '',
    domain TEXT NOT NULL DEFAULT '',
    usage_count INTEGER NOT NULL DEFAULT 0,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    plural_variant TEXT NOT NULL DEFAULT '',
    plural_count INTEGER,
    plural_category TEXT NOT NULL DEFAULT '',
    extensions JSONB NOT NULL DEFAULT '{}',
    child_rows SMALLINT NOT NULL DEFAULT """ + ALL_CHILD_ROWS + """,
    CONSTRAINT """ + OLD_WRITER_CONSTRAINT + " CHECK (" + OLD_WRITER_CHECK + """),
    CONSTRAINT uq_translation_units_dedup
        UNIQUE (source_hash, target_hash, source_locale, target_locale, context_hash)"""

SCHEMA_V2_PARTITIONED: Final = (
    """
CREATE TABLE IF NOT EXISTS translation_units (
    id UUID DEFAULT gen_random_uuid(),"""
    + _UNIT_COLUMNS
    + """,
    CONSTRAINT pk_translation_units PRIMARY KEY (id, source_locale)
) PARTITION BY LIST (source_locale);
CREATE TABLE IF NOT EXISTS tu_default PARTITION OF translation_units DEFAULT;
"""
)

SCHEMA_V2_FLAT: Final = (
    """
CREATE TABLE IF NOT EXISTS translation_units (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),"""
    + _UNIT_COLUMNS
    + """,
    CONSTRAINT uq_translation_units_identity UNIQUE (id, source_locale)
);
"""
)

# Fuzzy candidates come from trigram indexes of the fuzzy text, one per
# locale pair and trigram-count bucket: partial indexes whose predicate
# names the pair and the bucket, made by the load that first writes the pair
# (and by setup for pairs written otherwise), unless the pair is crowded. A search, which names both in
# its statements, reads the trigram entries of that pair only, however many
# other target locales share the source texts and their trigrams, and only
# of rows whose length lets them reach the threshold: the cost of a trigram
# index scan follows the size of the posting lists of every query trigram,
# so a long query no longer reads those of every short text that shares a
# common word with it, nor a short one those of every long text. Rows
# without a translation, which no search returns, are left out.
FUZZY_BUCKETS: Final[tuple[int, ...]] = (1, 5, 8, 13, 21, 34, 55, 89, 144)
CREATE_PAIR_FUZZY_INDEX: Final = (
    "CREATE INDEX IF NOT EXISTS {name} ON {relation} USING GIN (source_fuzzy_text gin_trgm_ops)"
    " WHERE source_locale = {source_locale} AND target_locale = {target_locale} AND target_text IS NOT NULL"
    " AND source_trigram_count >= {lower} AND source_trigram_count < {upper}"
)
# A crowded pair, one whose rows most queries share most trigrams with
# (near duplicates), gets a trigram GiST index instead of the fuzzy ones:
# a search reads its rows nearest first, as deep as its results need, where
# the trigram posting lists of the fuzzy indexes would be read whole. The
# load that makes a pair crowded (`crowded_pairs`) makes it; a GiST index
# costs more to write than a GIN one, which ordinary pairs do not pay. Its
# signatures are four times the default length: a short text's trigrams then
# set fewer of the same bits, and the walk opens fewer pages in vain.
CREATE_PAIR_NEAR_INDEX: Final = (
    "CREATE INDEX IF NOT EXISTS {name} ON {relation} USING GIST (source_fuzzy_text gist_trgm_ops(siglen = 48))"
    " WHERE source_locale = {source_locale} AND target_locale = {target_locale} AND target_text IS NOT NULL"
)
_INDEX_MATCH_EXACT: Final = """
CREATE INDEX IF NOT EXISTS idx_tu_match_exact
    ON translation_units (md5(source_match_text), placeholder_signature, source_locale, target_locale);"""
_INDEX_MATCH_ICE: Final = """
CREATE INDEX IF NOT EXISTS idx_tu_match_ice
    ON translation_units (
        md5(source_match_text),
        md5(source_match_text || '|' || lower(previous_source) || '|' || lower(next_source)),
        placeholder_signature,
        source_locale,
        target_locale
    );"""
_INDEX_PLACEHOLDER_REINDEX: Final = """
CREATE INDEX IF NOT EXISTS idx_tu_placeholder_reindex
    ON translation_units (placeholder_index_version, source_locale, id)
    WHERE placeholder_index_version < 1;"""

# Untranslated units have no translation to meet on in the deduplication
# key; they are one unit under one unit key. The unique index lets their
# merge be an upsert too, which two concurrent loads cannot both insert.
_INDEX_UNTRANSLATED_IDENTITY: Final = """
CREATE UNIQUE INDEX IF NOT EXISTS uq_translation_units_untranslated
    ON translation_units (source_hash, context_hash, source_locale, target_locale, md5(unit_key))
    WHERE target_text IS NULL;"""

# Only indexes that a lookup or the merge reads: every other index is work on
# each row a load writes.
SCHEMA_V2_SHARED: Final = (
    _INDEX_UNTRANSLATED_IDENTITY
    + _INDEX_MATCH_EXACT
    + _INDEX_MATCH_ICE
    + _INDEX_PLACEHOLDER_REINDEX
    + """
CREATE INDEX IF NOT EXISTS idx_tu_locale ON translation_units (source_locale, target_locale);
CREATE TABLE IF NOT EXISTS unit_tags (
    unit_id UUID NOT NULL,
    source_locale TEXT NOT NULL,
    tag_id TEXT NOT NULL,
    tag_type TEXT NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    tag_order INTEGER NOT NULL DEFAULT 0,
    attribute_data TEXT NOT NULL DEFAULT '',
    pair_id TEXT NOT NULL DEFAULT '',
    original_name TEXT NOT NULL DEFAULT '',
    original_text TEXT NOT NULL DEFAULT '',
    attributes JSONB NOT NULL DEFAULT '{}',
    is_source BOOLEAN NOT NULL,
    PRIMARY KEY (unit_id, source_locale, tag_id, is_source),
    FOREIGN KEY (unit_id, source_locale) REFERENCES translation_units (id, source_locale) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS segment_parts (
    unit_id UUID NOT NULL,
    source_locale TEXT NOT NULL,
    is_source BOOLEAN NOT NULL,
    position INTEGER NOT NULL,
    part_type TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (unit_id, source_locale, is_source, position),
    FOREIGN KEY (unit_id, source_locale) REFERENCES translation_units (id, source_locale) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS unit_comments (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    unit_id UUID NOT NULL,
    source_locale TEXT NOT NULL,
    context TEXT NOT NULL,
    timestamp TEXT NOT NULL DEFAULT '',
    context_key TEXT NOT NULL DEFAULT '',
    system TEXT NOT NULL DEFAULT '',
    project TEXT NOT NULL DEFAULT '',
    creator_id TEXT NOT NULL DEFAULT '',
    extensions JSONB NOT NULL DEFAULT '{}',
    position INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (unit_id, source_locale) REFERENCES translation_units (id, source_locale) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_unit_tags_unit ON unit_tags (unit_id, source_locale);
CREATE INDEX IF NOT EXISTS idx_segment_parts_unit ON segment_parts (unit_id, source_locale);
CREATE INDEX IF NOT EXISTS idx_unit_comments_unit ON unit_comments (unit_id, source_locale);
"""
)

CREATE_TEMP_UNITS: Final = """
CREATE TEMP TABLE tmp_varno_units (
    load_id UUID PRIMARY KEY,
    staged_order BIGINT GENERATED ALWAYS AS IDENTITY,
    id UUID NOT NULL,
    unit_key TEXT NOT NULL,
    source_text TEXT NOT NULL,
    source_match_text TEXT NOT NULL,
    placeholder_signature TEXT NOT NULL,
    placeholder_index_version SMALLINT NOT NULL,
    target_text TEXT,
    source_locale TEXT NOT NULL,
    target_locale TEXT NOT NULL,
    status TEXT NOT NULL,
    previous_source TEXT NOT NULL,
    next_source TEXT NOT NULL,
    project TEXT NOT NULL,
    domain TEXT NOT NULL,
    usage_count INTEGER NOT NULL,
    plural_variant TEXT NOT NULL,
    plural_count INTEGER,
    plural_category TEXT NOT NULL,
    extensions JSONB NOT NULL,
    child_rows SMALLINT NOT NULL
) ON COMMIT DROP;
"""

CREATE_TEMP_TAGS: Final = """
CREATE TEMP TABLE tmp_varno_tags (
    load_id UUID NOT NULL,
    source_locale TEXT NOT NULL,
    tag_id TEXT NOT NULL,
    tag_type TEXT NOT NULL,
    position INTEGER NOT NULL,
    tag_order INTEGER NOT NULL,
    attribute_data TEXT NOT NULL,
    pair_id TEXT NOT NULL,
    original_name TEXT NOT NULL,
    original_text TEXT NOT NULL,
    attributes JSONB NOT NULL,
    is_source BOOLEAN NOT NULL
) ON COMMIT DROP;
"""

CREATE_TEMP_PARTS: Final = """
CREATE TEMP TABLE tmp_varno_parts (
    load_id UUID NOT NULL,
    source_locale TEXT NOT NULL,
    is_source BOOLEAN NOT NULL,
    position INTEGER NOT NULL,
    part_type TEXT NOT NULL,
    value TEXT NOT NULL
) ON COMMIT DROP;
"""

CREATE_TEMP_COMMENTS: Final = """
CREATE TEMP TABLE tmp_varno_comments (
    load_id UUID NOT NULL,
    source_locale TEXT NOT NULL,
    context TEXT NOT NULL,
    timestamp TEXT NOT NULL,
    context_key TEXT NOT NULL,
    system TEXT NOT NULL,
    project TEXT NOT NULL,
    creator_id TEXT NOT NULL,
    extensions JSONB NOT NULL,
    position INTEGER NOT NULL
) ON COMMIT DROP;
"""

CREATE_TEMP_UNIT_MAP: Final = """
CREATE TEMP TABLE tmp_varno_unit_map (
    load_id UUID PRIMARY KEY,
    unit_id UUID NOT NULL,
    source_locale TEXT NOT NULL
) ON COMMIT DROP;
"""

CREATE_TEMP_WRITTEN: Final = """
CREATE TEMP TABLE tmp_varno_written (
    unit_id UUID NOT NULL,
    source_locale TEXT NOT NULL,
    PRIMARY KEY (unit_id, source_locale)
) ON COMMIT DROP;
"""

MIGRATION_V2: Final = (
    """
-- Version zero remains the migration default so legacy direct INSERT clients
-- create visibly stale rows that the bounded reindex can safely discover.
ALTER TABLE translation_units
    ADD COLUMN IF NOT EXISTS source_match_text TEXT NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS placeholder_signature TEXT NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS placeholder_index_version SMALLINT NOT NULL DEFAULT 0;"""
    + _INDEX_PLACEHOLDER_REINDEX
    + "\n"
)

# Comments keep the order they had in the unit. Rows written before this
# version all read position 0 and keep their old (arbitrary) order among
# themselves.
MIGRATION_V3: Final = """
ALTER TABLE IF EXISTS unit_comments ADD COLUMN IF NOT EXISTS position INTEGER NOT NULL DEFAULT 0;
"""

# The length keys of version 4, which version 5 drops again.
_FUZZY_KEYS_FUNCTION_V4: Final = (
    """
CREATE OR REPLACE FUNCTION varno_fuzzy_keys(locale TEXT, match_text TEXT) RETURNS BIGINT[]
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT ARRAY[base + greatest(bucket - 1, 0), base + bucket, base + bucket + 1, base + 63]
    FROM (
        SELECT
            hashtext(locale)::bigint * 64 AS base,
            length(ltrim(greatest(coalesce(array_length(show_trgm("""
    + FUZZY_TEXT_EXPRESSION.format(text="match_text")
    + """), 1), 0), 1)::bit(32)::text, '0')) - 1 AS bucket
    ) AS parts
$$;"""
)

# Fuzzy matching moved from the match text to the fuzzy text, its keys and
# their index.
MIGRATION_V4: Final = (
    _FUZZY_KEYS_FUNCTION_V4
    + """
ALTER TABLE translation_units
    ADD COLUMN IF NOT EXISTS source_fuzzy_text TEXT NOT NULL GENERATED ALWAYS AS ("""
    + FUZZY_TEXT_EXPRESSION.format(text="source_match_text")
    + """) STORED,
    ADD COLUMN IF NOT EXISTS source_fuzzy_keys BIGINT[] NOT NULL GENERATED ALWAYS AS (
        varno_fuzzy_keys(target_locale, source_match_text)
    ) STORED;
DROP INDEX IF EXISTS idx_tu_match_source_trgm;
"""
)

# Fuzzy candidates come from a trigram index per locale pair (see
# `CREATE_PAIR_FUZZY_INDEX`, made by setup), and the length keys go;
# indexes no lookup reads are dropped. Untranslated rows that
# concurrent loads stored twice are cut to the newest of each unit (their
# children go with the others, through the cascade) before their identity
# becomes unique.
MIGRATION_V5: Final = (
    """
DROP INDEX IF EXISTS idx_tu_match_fuzzy_trgm;
DROP INDEX IF EXISTS idx_tu_source_trgm;
DROP INDEX IF EXISTS idx_tu_source_hash;
DROP INDEX IF EXISTS idx_tu_ice;
DROP INDEX IF EXISTS idx_tu_project;
DROP INDEX IF EXISTS idx_tu_domain;
ALTER TABLE translation_units DROP COLUMN IF EXISTS source_fuzzy_keys;
DROP FUNCTION IF EXISTS varno_fuzzy_keys(TEXT, TEXT);
DO $migration$
BEGIN
    -- A memory made before these columns existed has no key to meet on.
    IF (
        SELECT count(*) FROM pg_attribute
        WHERE attrelid = 'translation_units'::regclass
          AND attname IN ('source_hash', 'context_hash', 'created_at', 'updated_at')
          AND NOT attisdropped
    ) = 4 THEN
        DELETE FROM translation_units doomed
        USING (
            SELECT
                id,
                source_locale,
                row_number() OVER (
                    PARTITION BY source_hash, context_hash, source_locale, target_locale, unit_key
                    ORDER BY updated_at DESC, created_at DESC, id DESC
                ) AS rank
            FROM translation_units
            WHERE target_text IS NULL
        ) ranked
        WHERE doomed.id = ranked.id
          AND doomed.source_locale = ranked.source_locale
          AND ranked.rank > 1;
        CREATE UNIQUE INDEX IF NOT EXISTS uq_translation_units_untranslated
            ON translation_units (source_hash, context_hash, source_locale, target_locale, md5(unit_key))
            WHERE target_text IS NULL;
    END IF;
END
$migration$;
"""
)

# The placeholder match indexes by name: set-up looks them up and creates
# only those that are missing, since even a CREATE INDEX IF NOT EXISTS of an
# index that exists locks the whole unit table first.
PLACEHOLDER_INDEXES: Final[tuple[tuple[str, str], ...]] = (
    ("idx_tu_match_exact", _INDEX_MATCH_EXACT),
    ("idx_tu_match_ice", _INDEX_MATCH_ICE),
)

# The extensions a memory needs; set-up creates them only when one is missing.
REQUIRED_EXTENSIONS: Final = ("pg_trgm", "pgcrypto")

# Fuzzy candidates come from indexes per locale pair and trigram-count
# bucket, on the trigram count this adds (set-up makes the indexes of the
# stored pairs); the indexes per pair alone go. Stored units count as having
# rows in every child table until a load writes them again.
MIGRATION_V6: Final = (
    """
ALTER TABLE translation_units
    ADD COLUMN IF NOT EXISTS source_trigram_count INTEGER NOT NULL GENERATED ALWAYS AS ("""
    + TRIGRAM_COUNT_EXPRESSION
    + """) STORED,
    ADD COLUMN IF NOT EXISTS child_rows SMALLINT NOT NULL DEFAULT """
    + ALL_CHILD_ROWS
    + """;
DO $migration$
DECLARE
    doomed TEXT;
BEGIN
    FOR doomed IN SELECT indexname FROM pg_indexes WHERE indexname ~ '^idx_tu_fuzzy_[0-9a-f]{16}$' LOOP
        EXECUTE format('DROP INDEX IF EXISTS %I', doomed);
    END LOOP;
END
$migration$;
"""
)

# A source holding named Python placeholders is now read as Python text
# whether or not its unit carried the flag, and its signature tells named
# placeholders from positional ones: such rows are marked for the
# placeholder reindex that set-up runs, which computes them anew. Every
# other row keeps its match text.
MIGRATION_V7: Final = """
UPDATE translation_units SET placeholder_index_version = 0
WHERE strpos(source_text, '%(') > 0 AND placeholder_index_version > 0;
"""

# Rows that the previous release wrote from parsed catalogs hold their
# texts as the reader spelled them, a token for each placeholder code
# ("{VARNO_P1} files" for "%(count)d files"), where a load now stores the
# plain reading and keeps the spelling in the extensions. Such rows (a
# placeholder code among their tags, no spelling kept) are marked -1 for
# the placeholder reindex, which reads them again from their codes as a
# load would and computes their match texts from that reading.
REREAD_INDEX_VERSION: Final = -1
MIGRATION_V8: Final = """
DO $migration$
BEGIN
    -- A memory made before units had extensions and codes attributes
    -- holds no such row.
    IF (
        SELECT count(*) FROM pg_attribute
        WHERE ((attrelid = 'translation_units'::regclass AND attname = 'extensions')
            OR (attrelid = to_regclass('unit_tags') AND attname = 'attributes'))
          AND NOT attisdropped
    ) = 2 THEN
        UPDATE translation_units AS stale SET placeholder_index_version = -1
        WHERE NOT (stale.extensions ? '_varno_coded_texts')
          AND EXISTS (
              SELECT 1 FROM unit_tags AS code
              WHERE code.unit_id = stale.id AND code.source_locale = stale.source_locale
                AND code.attributes ? 'varno.placeholder.token'
          );
    END IF;
END
$migration$;
"""

# Older writers are refused from here on; the rows they stored before are
# left to the reindex (NOT VALID: no pass over the stored rows). A memory
# whose units have no extensions holds no row a release wrote this way.
MIGRATION_V9: Final = (
    """
DO $migration$
BEGIN
    IF EXISTS (
        SELECT 1 FROM pg_attribute
        WHERE attrelid = 'translation_units'::regclass AND attname = 'extensions' AND NOT attisdropped
    ) AND NOT EXISTS (
        SELECT 1 FROM pg_constraint
        WHERE conrelid = 'translation_units'::regclass AND conname = '"""
    + OLD_WRITER_CONSTRAINT
    + """'
    ) THEN
        ALTER TABLE translation_units ADD CONSTRAINT """
    + OLD_WRITER_CONSTRAINT
    + " CHECK ("
    + OLD_WRITER_CHECK
    + """) NOT VALID;
    END IF;
END
$migration$;
"""
)

MIGRATIONS: Final[dict[int, str]] = {
    2: MIGRATION_V2,
    3: MIGRATION_V3,
    4: MIGRATION_V4,
    5: MIGRATION_V5,
    6: MIGRATION_V6,
    7: MIGRATION_V7,
    8: MIGRATION_V8,
    9: MIGRATION_V9,
}

_PARTITION_SAFE_RE: Final = re.compile("[^a-z0-9_]+")


def schema_for_partitioning(partitioned: bool) -> str:
    if checked_bool(partitioned):
        return SCHEMA_V2_PARTITIONED + SCHEMA_V2_SHARED
    return SCHEMA_V2_FLAT + SCHEMA_V2_SHARED


def fuzzy_bucket_bounds(bucket: int) -> tuple[int, int]:
    """The trigram counts [lower, upper) of a fuzzy bucket (`upper` is a
    count no text reaches for the last one)."""
    lower = FUZZY_BUCKETS[bucket]
    upper = FUZZY_BUCKETS[bucket + 1] if bucket + 1 < len(FUZZY_BUCKETS) else 2147483647
    return lower, upper


def fuzzy_index_name_for_pair(source_locale: str, target_locale: str, bucket: int) -> str:
    """The name of the fuzzy index of one locale pair and trigram-count
    bucket: "idx_tu_fuzzy_", 16 hexadecimal digits of the MD5 of the two
    locales, "_b" and the bucket's lowest count."""
    pair = checked_str(source_locale) + "\x1f" + checked_str(target_locale)
    digest = hashlib.md5(pair.encode("utf-8"), usedforsecurity=False).hexdigest()[:16]
    return f"idx_tu_fuzzy_{digest}_b{FUZZY_BUCKETS[bucket]}"


def near_index_name_for_pair(source_locale: str, target_locale: str) -> str:
    """The name of a crowded pair's nearest-first index: "idx_tu_near_" and
    16 hexadecimal digits of the MD5 of the two locales."""
    pair = checked_str(source_locale) + "\x1f" + checked_str(target_locale)
    digest = hashlib.md5(pair.encode("utf-8"), usedforsecurity=False).hexdigest()[:16]
    return f"idx_tu_near_{digest}"


def partition_name_for_locale(source_locale: str) -> str:
    locale = checked_str(source_locale)
    cleaned = _PARTITION_SAFE_RE.sub("_", locale.lower()).strip("_")
    stem = cleaned[:36] if cleaned else "empty"
    digest = hashlib.md5(locale.encode("utf-8"), usedforsecurity=False).hexdigest()[:8]
    return f"tu_{stem}_{digest}"
