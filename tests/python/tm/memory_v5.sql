-- A translation memory as the previous release wrote it (schema version 5, partitioned),
-- dumped with pg_dump --inserts: two source locales, inline codes, comments, context,
-- a python-format unit and an untranslated unit.
SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;
CREATE EXTENSION IF NOT EXISTS pg_trgm WITH SCHEMA public;
COMMENT ON EXTENSION pg_trgm IS 'text similarity measurement and index searching based on trigrams';
CREATE EXTENSION IF NOT EXISTS pgcrypto WITH SCHEMA public;
COMMENT ON EXTENSION pgcrypto IS 'cryptographic functions';
SET default_tablespace = '';
SET default_table_access_method = heap;
CREATE TABLE public._varno_meta (
    key text NOT NULL,
    value text NOT NULL
);
CREATE TABLE public.segment_parts (
    unit_id uuid NOT NULL,
    source_locale text NOT NULL,
    is_source boolean NOT NULL,
    "position" integer NOT NULL,
    part_type text NOT NULL,
    value text NOT NULL
);
CREATE TABLE public.translation_units (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    unit_key text NOT NULL,
    source_text text NOT NULL,
    source_match_text text NOT NULL,
    placeholder_signature text NOT NULL,
    placeholder_index_version smallint DEFAULT 1 NOT NULL,
    source_fuzzy_text text GENERATED ALWAYS AS (regexp_replace(source_match_text, '[^]*'::text, ''::text, 'g'::text)) STORED NOT NULL,
    target_text text,
    source_locale text NOT NULL,
    target_locale text DEFAULT ''::text NOT NULL,
    status text DEFAULT 'unknown'::text NOT NULL,
    previous_source text DEFAULT ''::text NOT NULL,
    next_source text DEFAULT ''::text NOT NULL,
    source_hash text GENERATED ALWAYS AS (md5(lower(source_text))) STORED NOT NULL,
    context_hash text GENERATED ALWAYS AS (md5(((((lower(source_text) || '|'::text) || lower(COALESCE(previous_source, ''::text))) || '|'::text) || lower(COALESCE(next_source, ''::text))))) STORED NOT NULL,
    target_hash text GENERATED ALWAYS AS (md5(target_text)) STORED,
    project text DEFAULT ''::text NOT NULL,
    domain text DEFAULT ''::text NOT NULL,
    usage_count integer DEFAULT 0 NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    plural_variant text DEFAULT ''::text NOT NULL,
    plural_count integer,
    plural_category text DEFAULT ''::text NOT NULL,
    extensions jsonb DEFAULT '{}'::jsonb NOT NULL
)
PARTITION BY LIST (source_locale);
CREATE TABLE public.tu_default (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    unit_key text NOT NULL,
    source_text text NOT NULL,
    source_match_text text NOT NULL,
    placeholder_signature text NOT NULL,
    placeholder_index_version smallint DEFAULT 1 NOT NULL,
    source_fuzzy_text text GENERATED ALWAYS AS (regexp_replace(source_match_text, '[^]*'::text, ''::text, 'g'::text)) STORED NOT NULL,
    target_text text,
    source_locale text NOT NULL,
    target_locale text DEFAULT ''::text NOT NULL,
    status text DEFAULT 'unknown'::text NOT NULL,
    previous_source text DEFAULT ''::text NOT NULL,
    next_source text DEFAULT ''::text NOT NULL,
    source_hash text GENERATED ALWAYS AS (md5(lower(source_text))) STORED NOT NULL,
    context_hash text GENERATED ALWAYS AS (md5(((((lower(source_text) || '|'::text) || lower(COALESCE(previous_source, ''::text))) || '|'::text) || lower(COALESCE(next_source, ''::text))))) STORED NOT NULL,
    target_hash text GENERATED ALWAYS AS (md5(target_text)) STORED,
    project text DEFAULT ''::text NOT NULL,
    domain text DEFAULT ''::text NOT NULL,
    usage_count integer DEFAULT 0 NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    plural_variant text DEFAULT ''::text NOT NULL,
    plural_count integer,
    plural_category text DEFAULT ''::text NOT NULL,
    extensions jsonb DEFAULT '{}'::jsonb NOT NULL
);
CREATE TABLE public.tu_en_9cfefed8 (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    unit_key text NOT NULL,
    source_text text NOT NULL,
    source_match_text text NOT NULL,
    placeholder_signature text NOT NULL,
    placeholder_index_version smallint DEFAULT 1 NOT NULL,
    source_fuzzy_text text GENERATED ALWAYS AS (regexp_replace(source_match_text, '[^]*'::text, ''::text, 'g'::text)) STORED NOT NULL,
    target_text text,
    source_locale text NOT NULL,
    target_locale text DEFAULT ''::text NOT NULL,
    status text DEFAULT 'unknown'::text NOT NULL,
    previous_source text DEFAULT ''::text NOT NULL,
    next_source text DEFAULT ''::text NOT NULL,
    source_hash text GENERATED ALWAYS AS (md5(lower(source_text))) STORED NOT NULL,
    context_hash text GENERATED ALWAYS AS (md5(((((lower(source_text) || '|'::text) || lower(COALESCE(previous_source, ''::text))) || '|'::text) || lower(COALESCE(next_source, ''::text))))) STORED NOT NULL,
    target_hash text GENERATED ALWAYS AS (md5(target_text)) STORED,
    project text DEFAULT ''::text NOT NULL,
    domain text DEFAULT ''::text NOT NULL,
    usage_count integer DEFAULT 0 NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    plural_variant text DEFAULT ''::text NOT NULL,
    plural_count integer,
    plural_category text DEFAULT ''::text NOT NULL,
    extensions jsonb DEFAULT '{}'::jsonb NOT NULL
);
CREATE TABLE public.tu_fr_82a9e4d2 (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    unit_key text NOT NULL,
    source_text text NOT NULL,
    source_match_text text NOT NULL,
    placeholder_signature text NOT NULL,
    placeholder_index_version smallint DEFAULT 1 NOT NULL,
    source_fuzzy_text text GENERATED ALWAYS AS (regexp_replace(source_match_text, '[^]*'::text, ''::text, 'g'::text)) STORED NOT NULL,
    target_text text,
    source_locale text NOT NULL,
    target_locale text DEFAULT ''::text NOT NULL,
    status text DEFAULT 'unknown'::text NOT NULL,
    previous_source text DEFAULT ''::text NOT NULL,
    next_source text DEFAULT ''::text NOT NULL,
    source_hash text GENERATED ALWAYS AS (md5(lower(source_text))) STORED NOT NULL,
    context_hash text GENERATED ALWAYS AS (md5(((((lower(source_text) || '|'::text) || lower(COALESCE(previous_source, ''::text))) || '|'::text) || lower(COALESCE(next_source, ''::text))))) STORED NOT NULL,
    target_hash text GENERATED ALWAYS AS (md5(target_text)) STORED,
    project text DEFAULT ''::text NOT NULL,
    domain text DEFAULT ''::text NOT NULL,
    usage_count integer DEFAULT 0 NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    plural_variant text DEFAULT ''::text NOT NULL,
    plural_count integer,
    plural_category text DEFAULT ''::text NOT NULL,
    extensions jsonb DEFAULT '{}'::jsonb NOT NULL
);
CREATE TABLE public.unit_comments (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    unit_id uuid NOT NULL,
    source_locale text NOT NULL,
    context text NOT NULL,
    "timestamp" text DEFAULT ''::text NOT NULL,
    context_key text DEFAULT ''::text NOT NULL,
    system text DEFAULT ''::text NOT NULL,
    project text DEFAULT ''::text NOT NULL,
    creator_id text DEFAULT ''::text NOT NULL,
    extensions jsonb DEFAULT '{}'::jsonb NOT NULL,
    "position" integer DEFAULT 0 NOT NULL
);
CREATE TABLE public.unit_tags (
    unit_id uuid NOT NULL,
    source_locale text NOT NULL,
    tag_id text NOT NULL,
    tag_type text NOT NULL,
    "position" integer DEFAULT 0 NOT NULL,
    tag_order integer DEFAULT 0 NOT NULL,
    attribute_data text DEFAULT ''::text NOT NULL,
    pair_id text DEFAULT ''::text NOT NULL,
    original_name text DEFAULT ''::text NOT NULL,
    original_text text DEFAULT ''::text NOT NULL,
    attributes jsonb DEFAULT '{}'::jsonb NOT NULL,
    is_source boolean NOT NULL
);
ALTER TABLE ONLY public.translation_units ATTACH PARTITION public.tu_default DEFAULT;
ALTER TABLE ONLY public.translation_units ATTACH PARTITION public.tu_en_9cfefed8 FOR VALUES IN ('en');
ALTER TABLE ONLY public.translation_units ATTACH PARTITION public.tu_fr_82a9e4d2 FOR VALUES IN ('fr');
INSERT INTO public._varno_meta VALUES ('schema_version', '5');
INSERT INTO public._varno_meta VALUES ('created_at', '2026-12-28 05:40:40.958068+00');
INSERT INTO public._varno_meta VALUES ('partitioned', 'true');
INSERT INTO public._varno_meta VALUES ('partition:en', 'tu_en_9cfefed8');
INSERT INTO public._varno_meta VALUES ('partition:fr', 'tu_fr_82a9e4d2');
INSERT INTO public.segment_parts VALUES ('a1b92037-487e-4822-bc74-28f74b4fb96b', 'en', true, 0, 'text', 'Open ');
INSERT INTO public.segment_parts VALUES ('a1b92037-487e-4822-bc74-28f74b4fb96b', 'en', true, 1, 'code', '1');
INSERT INTO public.segment_parts VALUES ('a1b92037-487e-4822-bc74-28f74b4fb96b', 'en', true, 2, 'text', 'the file');
INSERT INTO public.segment_parts VALUES ('a1b92037-487e-4822-bc74-28f74b4fb96b', 'en', true, 3, 'code', '2');
INSERT INTO public.tu_en_9cfefed8 VALUES ('9fd6a8a7-a045-49db-9cb0-dcedc3b7517a', 'save', 'Save the document', 'save the document', 'v1|', 1, DEFAULT, 'Dokument speichern', 'en', 'de', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-28 05:40:41.027958+00', '2026-12-28 05:40:41.027958+00', '', NULL, '', '{}');
INSERT INTO public.tu_en_9cfefed8 VALUES ('45e07389-589e-4330-a963-81bc4b1b2522', 'save', 'Save the document', 'save the document', 'v1|', 1, DEFAULT, 'Enregistrer le document', 'en', 'fr', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-28 05:40:41.027958+00', '2026-12-28 05:40:41.027958+00', '', NULL, '', '{}');
INSERT INTO public.tu_en_9cfefed8 VALUES ('5207142d-0786-463f-a66f-9a7831b1cce5', 'saves', 'Save the documents', 'save the documents', 'v1|', 1, DEFAULT, 'Dokumente speichern', 'en', 'de', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-28 05:40:41.027958+00', '2026-12-28 05:40:41.027958+00', '', NULL, '', '{}');
INSERT INTO public.tu_en_9cfefed8 VALUES ('a1b92037-487e-4822-bc74-28f74b4fb96b', 'open', 'Open <b>the file</b>', 'open <b>the file</b>', 'v1|', 1, DEFAULT, 'Ouvrir <b>le fichier</b>', 'en', 'fr', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-28 05:40:41.027958+00', '2026-12-28 05:40:41.027958+00', '', NULL, '', '{}');
INSERT INTO public.tu_en_9cfefed8 VALUES ('e24a3119-b9ee-4cc7-8ffa-8ff43aae9bfe', 'delete', 'Delete %(name)s now', 'delete varno:printf:0:value:string now', 'v1|printf:0:value:string', 1, DEFAULT, '%(name)s jetzt löschen', 'en', 'de', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-28 05:40:41.027958+00', '2026-12-28 05:40:41.027958+00', '', NULL, '', '{"flags": "python-format"}');
INSERT INTO public.tu_en_9cfefed8 VALUES ('846cde9a-99b8-47d2-bc8c-10bd804d4b64', 'ctx', 'Cancel', 'cancel', 'v1|', 1, DEFAULT, 'Abbrechen', 'en', 'de', 'unknown', 'Save', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-28 05:40:41.027958+00', '2026-12-28 05:40:41.027958+00', '', NULL, '', '{}');
INSERT INTO public.tu_en_9cfefed8 VALUES ('74e66e45-4d04-4ddb-8393-f51958a1e8c7', 'todo', 'Not translated yet', 'not translated yet', 'v1|', 1, DEFAULT, NULL, 'en', '', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-28 05:40:41.027958+00', '2026-12-28 05:40:41.027958+00', '', NULL, '', '{}');
INSERT INTO public.tu_fr_82a9e4d2 VALUES ('25f37cee-38c8-4b29-9180-eb72ea7fac88', 'hello', 'Bonjour', 'bonjour', 'v1|', 1, DEFAULT, 'Hello', 'fr', 'en', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-28 05:40:41.086055+00', '2026-12-28 05:40:41.086055+00', '', NULL, '', '{}');
INSERT INTO public.unit_comments VALUES ('f59f967a-48c6-45d4-8206-485379c9de6d', 'a1b92037-487e-4822-bc74-28f74b4fb96b', 'en', 'first note', '', '', '', '', '', '{}', 0);
INSERT INTO public.unit_comments VALUES ('3f1b0745-b531-489e-9211-4d4d3c500c2e', 'a1b92037-487e-4822-bc74-28f74b4fb96b', 'en', 'second note', '', '', '', '', '', '{}', 1);
INSERT INTO public.unit_tags VALUES ('a1b92037-487e-4822-bc74-28f74b4fb96b', 'en', '1', 'b.open', 0, 0, '', '2', '', '<b>', '{}', true);
INSERT INTO public.unit_tags VALUES ('a1b92037-487e-4822-bc74-28f74b4fb96b', 'en', '2', 'b.close', 0, 1, '', '1', '', '</b>', '{}', true);
ALTER TABLE ONLY public._varno_meta
    ADD CONSTRAINT _varno_meta_pkey PRIMARY KEY (key);
ALTER TABLE ONLY public.translation_units
    ADD CONSTRAINT pk_translation_units PRIMARY KEY (id, source_locale);
ALTER TABLE ONLY public.segment_parts
    ADD CONSTRAINT segment_parts_pkey PRIMARY KEY (unit_id, source_locale, is_source, "position");
ALTER TABLE ONLY public.tu_default
    ADD CONSTRAINT tu_default_pkey PRIMARY KEY (id, source_locale);
ALTER TABLE ONLY public.translation_units
    ADD CONSTRAINT uq_translation_units_dedup UNIQUE (source_hash, target_hash, source_locale, target_locale, context_hash);
ALTER TABLE ONLY public.tu_default
    ADD CONSTRAINT tu_default_source_hash_target_hash_source_locale_target_loc_key UNIQUE (source_hash, target_hash, source_locale, target_locale, context_hash);
ALTER TABLE ONLY public.tu_en_9cfefed8
    ADD CONSTRAINT tu_en_9cfefed8_pkey PRIMARY KEY (id, source_locale);
ALTER TABLE ONLY public.tu_en_9cfefed8
    ADD CONSTRAINT tu_en_9cfefed8_source_hash_target_hash_source_locale_target_key UNIQUE (source_hash, target_hash, source_locale, target_locale, context_hash);
ALTER TABLE ONLY public.tu_fr_82a9e4d2
    ADD CONSTRAINT tu_fr_82a9e4d2_pkey PRIMARY KEY (id, source_locale);
ALTER TABLE ONLY public.tu_fr_82a9e4d2
    ADD CONSTRAINT tu_fr_82a9e4d2_source_hash_target_hash_source_locale_target_key UNIQUE (source_hash, target_hash, source_locale, target_locale, context_hash);
ALTER TABLE ONLY public.unit_comments
    ADD CONSTRAINT unit_comments_pkey PRIMARY KEY (id);
ALTER TABLE ONLY public.unit_tags
    ADD CONSTRAINT unit_tags_pkey PRIMARY KEY (unit_id, source_locale, tag_id, is_source);
CREATE INDEX idx_segment_parts_unit ON public.segment_parts USING btree (unit_id, source_locale);
CREATE INDEX idx_tu_fuzzy_4465723571cf1802 ON public.tu_fr_82a9e4d2 USING gin (source_fuzzy_text public.gin_trgm_ops) WHERE ((source_locale = 'fr'::text) AND (target_locale = 'en'::text));
CREATE INDEX idx_tu_fuzzy_4936610a291f6f71 ON public.tu_en_9cfefed8 USING gin (source_fuzzy_text public.gin_trgm_ops) WHERE ((source_locale = 'en'::text) AND (target_locale = 'de'::text));
CREATE INDEX idx_tu_fuzzy_4a372dbb018e0c00 ON public.tu_en_9cfefed8 USING gin (source_fuzzy_text public.gin_trgm_ops) WHERE ((source_locale = 'en'::text) AND (target_locale = ''::text));
CREATE INDEX idx_tu_fuzzy_eb34e894efccbac0 ON public.tu_en_9cfefed8 USING gin (source_fuzzy_text public.gin_trgm_ops) WHERE ((source_locale = 'en'::text) AND (target_locale = 'fr'::text));
CREATE INDEX idx_tu_locale ON ONLY public.translation_units USING btree (source_locale, target_locale);
CREATE INDEX idx_tu_match_exact ON ONLY public.translation_units USING btree (md5(source_match_text), placeholder_signature, source_locale, target_locale);
CREATE INDEX idx_tu_match_ice ON ONLY public.translation_units USING btree (md5(source_match_text), md5(((((source_match_text || '|'::text) || lower(previous_source)) || '|'::text) || lower(next_source))), placeholder_signature, source_locale, target_locale);
CREATE INDEX idx_tu_placeholder_reindex ON ONLY public.translation_units USING btree (placeholder_index_version, source_locale, id) WHERE (placeholder_index_version < 1);
CREATE INDEX idx_unit_comments_unit ON public.unit_comments USING btree (unit_id, source_locale);
CREATE INDEX idx_unit_tags_unit ON public.unit_tags USING btree (unit_id, source_locale);
CREATE INDEX tu_default_md5_md51_placeholder_signature_source_locale_tar_idx ON public.tu_default USING btree (md5(source_match_text), md5(((((source_match_text || '|'::text) || lower(previous_source)) || '|'::text) || lower(next_source))), placeholder_signature, source_locale, target_locale);
CREATE INDEX tu_default_md5_placeholder_signature_source_locale_target_l_idx ON public.tu_default USING btree (md5(source_match_text), placeholder_signature, source_locale, target_locale);
CREATE INDEX tu_default_placeholder_index_version_source_locale_id_idx ON public.tu_default USING btree (placeholder_index_version, source_locale, id) WHERE (placeholder_index_version < 1);
CREATE UNIQUE INDEX uq_translation_units_untranslated ON ONLY public.translation_units USING btree (source_hash, context_hash, source_locale, target_locale, md5(unit_key)) WHERE (target_text IS NULL);
CREATE UNIQUE INDEX tu_default_source_hash_context_hash_source_locale_target_lo_idx ON public.tu_default USING btree (source_hash, context_hash, source_locale, target_locale, md5(unit_key)) WHERE (target_text IS NULL);
CREATE INDEX tu_default_source_locale_target_locale_idx ON public.tu_default USING btree (source_locale, target_locale);
CREATE INDEX tu_en_9cfefed8_md5_md51_placeholder_signature_source_locale_idx ON public.tu_en_9cfefed8 USING btree (md5(source_match_text), md5(((((source_match_text || '|'::text) || lower(previous_source)) || '|'::text) || lower(next_source))), placeholder_signature, source_locale, target_locale);
CREATE INDEX tu_en_9cfefed8_md5_placeholder_signature_source_locale_targ_idx ON public.tu_en_9cfefed8 USING btree (md5(source_match_text), placeholder_signature, source_locale, target_locale);
CREATE INDEX tu_en_9cfefed8_placeholder_index_version_source_locale_id_idx ON public.tu_en_9cfefed8 USING btree (placeholder_index_version, source_locale, id) WHERE (placeholder_index_version < 1);
CREATE UNIQUE INDEX tu_en_9cfefed8_source_hash_context_hash_source_locale_targe_idx ON public.tu_en_9cfefed8 USING btree (source_hash, context_hash, source_locale, target_locale, md5(unit_key)) WHERE (target_text IS NULL);
CREATE INDEX tu_en_9cfefed8_source_locale_target_locale_idx ON public.tu_en_9cfefed8 USING btree (source_locale, target_locale);
CREATE INDEX tu_fr_82a9e4d2_md5_md51_placeholder_signature_source_locale_idx ON public.tu_fr_82a9e4d2 USING btree (md5(source_match_text), md5(((((source_match_text || '|'::text) || lower(previous_source)) || '|'::text) || lower(next_source))), placeholder_signature, source_locale, target_locale);
CREATE INDEX tu_fr_82a9e4d2_md5_placeholder_signature_source_locale_targ_idx ON public.tu_fr_82a9e4d2 USING btree (md5(source_match_text), placeholder_signature, source_locale, target_locale);
CREATE INDEX tu_fr_82a9e4d2_placeholder_index_version_source_locale_id_idx ON public.tu_fr_82a9e4d2 USING btree (placeholder_index_version, source_locale, id) WHERE (placeholder_index_version < 1);
CREATE UNIQUE INDEX tu_fr_82a9e4d2_source_hash_context_hash_source_locale_targe_idx ON public.tu_fr_82a9e4d2 USING btree (source_hash, context_hash, source_locale, target_locale, md5(unit_key)) WHERE (target_text IS NULL);
CREATE INDEX tu_fr_82a9e4d2_source_locale_target_locale_idx ON public.tu_fr_82a9e4d2 USING btree (source_locale, target_locale);
ALTER INDEX public.idx_tu_match_ice ATTACH PARTITION public.tu_default_md5_md51_placeholder_signature_source_locale_tar_idx;
ALTER INDEX public.idx_tu_match_exact ATTACH PARTITION public.tu_default_md5_placeholder_signature_source_locale_target_l_idx;
ALTER INDEX public.pk_translation_units ATTACH PARTITION public.tu_default_pkey;
ALTER INDEX public.idx_tu_placeholder_reindex ATTACH PARTITION public.tu_default_placeholder_index_version_source_locale_id_idx;
ALTER INDEX public.uq_translation_units_untranslated ATTACH PARTITION public.tu_default_source_hash_context_hash_source_locale_target_lo_idx;
ALTER INDEX public.uq_translation_units_dedup ATTACH PARTITION public.tu_default_source_hash_target_hash_source_locale_target_loc_key;
ALTER INDEX public.idx_tu_locale ATTACH PARTITION public.tu_default_source_locale_target_locale_idx;
ALTER INDEX public.idx_tu_match_ice ATTACH PARTITION public.tu_en_9cfefed8_md5_md51_placeholder_signature_source_locale_idx;
ALTER INDEX public.idx_tu_match_exact ATTACH PARTITION public.tu_en_9cfefed8_md5_placeholder_signature_source_locale_targ_idx;
ALTER INDEX public.pk_translation_units ATTACH PARTITION public.tu_en_9cfefed8_pkey;
ALTER INDEX public.idx_tu_placeholder_reindex ATTACH PARTITION public.tu_en_9cfefed8_placeholder_index_version_source_locale_id_idx;
ALTER INDEX public.uq_translation_units_untranslated ATTACH PARTITION public.tu_en_9cfefed8_source_hash_context_hash_source_locale_targe_idx;
ALTER INDEX public.uq_translation_units_dedup ATTACH PARTITION public.tu_en_9cfefed8_source_hash_target_hash_source_locale_target_key;
ALTER INDEX public.idx_tu_locale ATTACH PARTITION public.tu_en_9cfefed8_source_locale_target_locale_idx;
ALTER INDEX public.idx_tu_match_ice ATTACH PARTITION public.tu_fr_82a9e4d2_md5_md51_placeholder_signature_source_locale_idx;
ALTER INDEX public.idx_tu_match_exact ATTACH PARTITION public.tu_fr_82a9e4d2_md5_placeholder_signature_source_locale_targ_idx;
ALTER INDEX public.pk_translation_units ATTACH PARTITION public.tu_fr_82a9e4d2_pkey;
ALTER INDEX public.idx_tu_placeholder_reindex ATTACH PARTITION public.tu_fr_82a9e4d2_placeholder_index_version_source_locale_id_idx;
ALTER INDEX public.uq_translation_units_untranslated ATTACH PARTITION public.tu_fr_82a9e4d2_source_hash_context_hash_source_locale_targe_idx;
ALTER INDEX public.uq_translation_units_dedup ATTACH PARTITION public.tu_fr_82a9e4d2_source_hash_target_hash_source_locale_target_key;
ALTER INDEX public.idx_tu_locale ATTACH PARTITION public.tu_fr_82a9e4d2_source_locale_target_locale_idx;
ALTER TABLE ONLY public.segment_parts
    ADD CONSTRAINT segment_parts_unit_id_source_locale_fkey FOREIGN KEY (unit_id, source_locale) REFERENCES public.translation_units(id, source_locale) ON DELETE CASCADE;
ALTER TABLE ONLY public.unit_comments
    ADD CONSTRAINT unit_comments_unit_id_source_locale_fkey FOREIGN KEY (unit_id, source_locale) REFERENCES public.translation_units(id, source_locale) ON DELETE CASCADE;
ALTER TABLE ONLY public.unit_tags
    ADD CONSTRAINT unit_tags_unit_id_source_locale_fkey FOREIGN KEY (unit_id, source_locale) REFERENCES public.translation_units(id, source_locale) ON DELETE CASCADE;
