-- A translation memory as the previous release wrote it (schema version 4, partitioned),
-- dumped with pg_dump --inserts: two source locales, comments, a python-format unit and
-- one untranslated unit that two concurrent loads of that release stored twice.
SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', 'public', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;
CREATE EXTENSION IF NOT EXISTS pg_trgm WITH SCHEMA public;
CREATE EXTENSION IF NOT EXISTS pgcrypto WITH SCHEMA public;
CREATE FUNCTION public.varno_fuzzy_keys(locale text, match_text text) RETURNS bigint[]
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    AS $$
    SELECT ARRAY[base + greatest(bucket - 1, 0), base + bucket, base + bucket + 1, base + 63]
    FROM (
        SELECT
            hashtext(locale)::bigint * 64 AS base,
            length(ltrim(greatest(coalesce(array_length(show_trgm(regexp_replace(match_text, E'\x1f[^\x1f]*\x1f', E'\x1f', 'g')), 1), 0), 1)::bit(32)::text, '0')) - 1 AS bucket
    ) AS parts
$$;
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
    source_fuzzy_keys bigint[] GENERATED ALWAYS AS (public.varno_fuzzy_keys(target_locale, source_match_text)) STORED NOT NULL,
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
    source_fuzzy_keys bigint[] GENERATED ALWAYS AS (public.varno_fuzzy_keys(target_locale, source_match_text)) STORED NOT NULL,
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
    source_fuzzy_keys bigint[] GENERATED ALWAYS AS (public.varno_fuzzy_keys(target_locale, source_match_text)) STORED NOT NULL,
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
    source_fuzzy_keys bigint[] GENERATED ALWAYS AS (public.varno_fuzzy_keys(target_locale, source_match_text)) STORED NOT NULL,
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
INSERT INTO public._varno_meta VALUES ('schema_version', '4');
INSERT INTO public._varno_meta VALUES ('created_at', '2026-12-27 21:46:28.496044+00');
INSERT INTO public._varno_meta VALUES ('partitioned', 'true');
INSERT INTO public._varno_meta VALUES ('partition:en', 'tu_en_9cfefed8');
INSERT INTO public._varno_meta VALUES ('partition:fr', 'tu_fr_82a9e4d2');
INSERT INTO public.tu_en_9cfefed8 VALUES ('2d119202-bd48-42ae-9bf7-651e0ae7e4cd', 'open', 'Open <b>the file</b>', 'open <b>the file</b>', 'v1|', 1, DEFAULT, DEFAULT, '<b>Datei</b> öffnen', 'en', 'de', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-27 21:46:28.59622+00', '2026-12-27 21:46:28.59622+00', '', NULL, '', '{}');
INSERT INTO public.tu_en_9cfefed8 VALUES ('d5dd6e0d-b7bf-4487-93e3-3729e1ece945', 'open', 'Open <b>the file</b>', 'open <b>the file</b>', 'v1|', 1, DEFAULT, DEFAULT, 'Ouvrir <b>le fichier</b>', 'en', 'fr', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-27 21:46:28.59622+00', '2026-12-27 21:46:28.59622+00', '', NULL, '', '{}');
INSERT INTO public.tu_en_9cfefed8 VALUES ('665a831e-44b8-43d0-9179-e363eb00688a', 'delete', 'Delete %(name)s now', 'delete varno:printf:0:value:string now', 'v1|printf:0:value:string', 1, DEFAULT, DEFAULT, '%(name)s jetzt löschen', 'en', 'de', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-27 21:46:28.59622+00', '2026-12-27 21:46:28.59622+00', '', NULL, '', '{"flags": "python-format"}');
INSERT INTO public.tu_en_9cfefed8 VALUES ('8af8825b-34dd-43b0-a9fd-82591c7a72fa', 'save', 'Save the document', 'save the document', 'v1|', 1, DEFAULT, DEFAULT, 'Dokument speichern', 'en', 'de', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-27 21:46:28.59622+00', '2026-12-27 21:46:28.59622+00', '', NULL, '', '{}');
INSERT INTO public.tu_en_9cfefed8 VALUES ('5a0163f8-e9b6-4cb3-862f-65c87373a122', 'save', 'Save the document', 'save the document', 'v1|', 1, DEFAULT, DEFAULT, 'Enregistrer le document', 'en', 'fr', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-27 21:46:28.59622+00', '2026-12-27 21:46:28.59622+00', '', NULL, '', '{}');
INSERT INTO public.tu_en_9cfefed8 VALUES ('8ba8aa1a-4a91-4974-a4a7-ad356a9f3185', 'saves', 'Save the documents', 'save the documents', 'v1|', 1, DEFAULT, DEFAULT, 'Dokumente speichern', 'en', 'de', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-27 21:46:28.59622+00', '2026-12-27 21:46:28.59622+00', '', NULL, '', '{}');
INSERT INTO public.tu_en_9cfefed8 VALUES ('5aa97d72-5e30-4378-9802-b2198e7c7ff9', 'todo', 'Not translated yet', 'not translated yet', 'v1|', 1, DEFAULT, DEFAULT, NULL, 'en', '', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-27 21:46:28.59622+00', '2026-12-27 21:46:28.59622+00', '', NULL, '', '{}');
INSERT INTO public.tu_en_9cfefed8 VALUES ('961d84d7-7061-4bd6-8353-b8782fdccf74', 'todo', 'Not translated yet', 'not translated yet', 'v1|', 1, DEFAULT, DEFAULT, NULL, 'en', '', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-27 21:46:28.72369+00', '2026-12-27 20:46:28.59622+00', '', NULL, '', '{}');
INSERT INTO public.tu_fr_82a9e4d2 VALUES ('b9e7d8f0-6721-4b07-a508-ee2b38f21ba7', 'bonjour', 'Bonjour', 'bonjour', 'v1|', 1, DEFAULT, DEFAULT, 'Hello', 'fr', 'en', 'unknown', '', '', DEFAULT, DEFAULT, DEFAULT, '', '', 0, '2026-12-27 21:46:28.678787+00', '2026-12-27 21:46:28.678787+00', '', NULL, '', '{}');
INSERT INTO public.unit_comments VALUES ('67d19d4d-5e9a-4165-8094-97a30eae6dbb', '2d119202-bd48-42ae-9bf7-651e0ae7e4cd', 'en', 'first note', '', '', '', '', '', '{}', 0);
INSERT INTO public.unit_comments VALUES ('b3b1b4e0-8e0c-45f5-9d65-68988ecdaad5', '2d119202-bd48-42ae-9bf7-651e0ae7e4cd', 'en', 'second note', '', '', '', '', '', '{}', 1);
INSERT INTO public.unit_comments VALUES ('eeb19af1-925e-422d-aa5d-a049cf6eeb74', 'd5dd6e0d-b7bf-4487-93e3-3729e1ece945', 'en', 'first note', '', '', '', '', '', '{}', 0);
INSERT INTO public.unit_comments VALUES ('1e295dbe-ddea-4c83-958c-fd70b1250687', 'd5dd6e0d-b7bf-4487-93e3-3729e1ece945', 'en', 'second note', '', '', '', '', '', '{}', 1);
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
CREATE INDEX idx_tu_domain ON ONLY public.translation_units USING btree (domain) WHERE (domain <> ''::text);
CREATE INDEX idx_tu_ice ON ONLY public.translation_units USING btree (source_hash, context_hash);
CREATE INDEX idx_tu_locale ON ONLY public.translation_units USING btree (source_locale, target_locale);
CREATE INDEX idx_tu_match_exact ON ONLY public.translation_units USING btree (md5(source_match_text), placeholder_signature, source_locale, target_locale);
CREATE INDEX idx_tu_match_fuzzy_trgm ON ONLY public.translation_units USING gin (source_fuzzy_keys, source_fuzzy_text public.gin_trgm_ops);
CREATE INDEX idx_tu_match_ice ON ONLY public.translation_units USING btree (md5(source_match_text), md5(((((source_match_text || '|'::text) || lower(previous_source)) || '|'::text) || lower(next_source))), placeholder_signature, source_locale, target_locale);
CREATE INDEX idx_tu_placeholder_reindex ON ONLY public.translation_units USING btree (placeholder_index_version, source_locale, id) WHERE (placeholder_index_version < 1);
CREATE INDEX idx_tu_project ON ONLY public.translation_units USING btree (project) WHERE (project <> ''::text);
CREATE INDEX idx_tu_source_hash ON ONLY public.translation_units USING btree (source_hash);
CREATE INDEX idx_tu_source_trgm ON ONLY public.translation_units USING gin (source_text public.gin_trgm_ops);
CREATE INDEX idx_unit_comments_unit ON public.unit_comments USING btree (unit_id, source_locale);
CREATE INDEX idx_unit_tags_unit ON public.unit_tags USING btree (unit_id, source_locale);
CREATE INDEX tu_default_domain_idx ON public.tu_default USING btree (domain) WHERE (domain <> ''::text);
CREATE INDEX tu_default_md5_md51_placeholder_signature_source_locale_tar_idx ON public.tu_default USING btree (md5(source_match_text), md5(((((source_match_text || '|'::text) || lower(previous_source)) || '|'::text) || lower(next_source))), placeholder_signature, source_locale, target_locale);
CREATE INDEX tu_default_md5_placeholder_signature_source_locale_target_l_idx ON public.tu_default USING btree (md5(source_match_text), placeholder_signature, source_locale, target_locale);
CREATE INDEX tu_default_placeholder_index_version_source_locale_id_idx ON public.tu_default USING btree (placeholder_index_version, source_locale, id) WHERE (placeholder_index_version < 1);
CREATE INDEX tu_default_project_idx ON public.tu_default USING btree (project) WHERE (project <> ''::text);
CREATE INDEX tu_default_source_fuzzy_keys_source_fuzzy_text_idx ON public.tu_default USING gin (source_fuzzy_keys, source_fuzzy_text public.gin_trgm_ops);
CREATE INDEX tu_default_source_hash_context_hash_idx ON public.tu_default USING btree (source_hash, context_hash);
CREATE INDEX tu_default_source_hash_idx ON public.tu_default USING btree (source_hash);
CREATE INDEX tu_default_source_locale_target_locale_idx ON public.tu_default USING btree (source_locale, target_locale);
CREATE INDEX tu_default_source_text_idx ON public.tu_default USING gin (source_text public.gin_trgm_ops);
CREATE INDEX tu_en_9cfefed8_domain_idx ON public.tu_en_9cfefed8 USING btree (domain) WHERE (domain <> ''::text);
CREATE INDEX tu_en_9cfefed8_md5_md51_placeholder_signature_source_locale_idx ON public.tu_en_9cfefed8 USING btree (md5(source_match_text), md5(((((source_match_text || '|'::text) || lower(previous_source)) || '|'::text) || lower(next_source))), placeholder_signature, source_locale, target_locale);
CREATE INDEX tu_en_9cfefed8_md5_placeholder_signature_source_locale_targ_idx ON public.tu_en_9cfefed8 USING btree (md5(source_match_text), placeholder_signature, source_locale, target_locale);
CREATE INDEX tu_en_9cfefed8_placeholder_index_version_source_locale_id_idx ON public.tu_en_9cfefed8 USING btree (placeholder_index_version, source_locale, id) WHERE (placeholder_index_version < 1);
CREATE INDEX tu_en_9cfefed8_project_idx ON public.tu_en_9cfefed8 USING btree (project) WHERE (project <> ''::text);
CREATE INDEX tu_en_9cfefed8_source_fuzzy_keys_source_fuzzy_text_idx ON public.tu_en_9cfefed8 USING gin (source_fuzzy_keys, source_fuzzy_text public.gin_trgm_ops);
CREATE INDEX tu_en_9cfefed8_source_hash_context_hash_idx ON public.tu_en_9cfefed8 USING btree (source_hash, context_hash);
CREATE INDEX tu_en_9cfefed8_source_hash_idx ON public.tu_en_9cfefed8 USING btree (source_hash);
CREATE INDEX tu_en_9cfefed8_source_locale_target_locale_idx ON public.tu_en_9cfefed8 USING btree (source_locale, target_locale);
CREATE INDEX tu_en_9cfefed8_source_text_idx ON public.tu_en_9cfefed8 USING gin (source_text public.gin_trgm_ops);
CREATE INDEX tu_fr_82a9e4d2_domain_idx ON public.tu_fr_82a9e4d2 USING btree (domain) WHERE (domain <> ''::text);
CREATE INDEX tu_fr_82a9e4d2_md5_md51_placeholder_signature_source_locale_idx ON public.tu_fr_82a9e4d2 USING btree (md5(source_match_text), md5(((((source_match_text || '|'::text) || lower(previous_source)) || '|'::text) || lower(next_source))), placeholder_signature, source_locale, target_locale);
CREATE INDEX tu_fr_82a9e4d2_md5_placeholder_signature_source_locale_targ_idx ON public.tu_fr_82a9e4d2 USING btree (md5(source_match_text), placeholder_signature, source_locale, target_locale);
CREATE INDEX tu_fr_82a9e4d2_placeholder_index_version_source_locale_id_idx ON public.tu_fr_82a9e4d2 USING btree (placeholder_index_version, source_locale, id) WHERE (placeholder_index_version < 1);
CREATE INDEX tu_fr_82a9e4d2_project_idx ON public.tu_fr_82a9e4d2 USING btree (project) WHERE (project <> ''::text);
CREATE INDEX tu_fr_82a9e4d2_source_fuzzy_keys_source_fuzzy_text_idx ON public.tu_fr_82a9e4d2 USING gin (source_fuzzy_keys, source_fuzzy_text public.gin_trgm_ops);
CREATE INDEX tu_fr_82a9e4d2_source_hash_context_hash_idx ON public.tu_fr_82a9e4d2 USING btree (source_hash, context_hash);
CREATE INDEX tu_fr_82a9e4d2_source_hash_idx ON public.tu_fr_82a9e4d2 USING btree (source_hash);
CREATE INDEX tu_fr_82a9e4d2_source_locale_target_locale_idx ON public.tu_fr_82a9e4d2 USING btree (source_locale, target_locale);
CREATE INDEX tu_fr_82a9e4d2_source_text_idx ON public.tu_fr_82a9e4d2 USING gin (source_text public.gin_trgm_ops);
ALTER INDEX public.idx_tu_domain ATTACH PARTITION public.tu_default_domain_idx;
ALTER INDEX public.idx_tu_match_ice ATTACH PARTITION public.tu_default_md5_md51_placeholder_signature_source_locale_tar_idx;
ALTER INDEX public.idx_tu_match_exact ATTACH PARTITION public.tu_default_md5_placeholder_signature_source_locale_target_l_idx;
ALTER INDEX public.pk_translation_units ATTACH PARTITION public.tu_default_pkey;
ALTER INDEX public.idx_tu_placeholder_reindex ATTACH PARTITION public.tu_default_placeholder_index_version_source_locale_id_idx;
ALTER INDEX public.idx_tu_project ATTACH PARTITION public.tu_default_project_idx;
ALTER INDEX public.idx_tu_match_fuzzy_trgm ATTACH PARTITION public.tu_default_source_fuzzy_keys_source_fuzzy_text_idx;
ALTER INDEX public.idx_tu_ice ATTACH PARTITION public.tu_default_source_hash_context_hash_idx;
ALTER INDEX public.idx_tu_source_hash ATTACH PARTITION public.tu_default_source_hash_idx;
ALTER INDEX public.uq_translation_units_dedup ATTACH PARTITION public.tu_default_source_hash_target_hash_source_locale_target_loc_key;
ALTER INDEX public.idx_tu_locale ATTACH PARTITION public.tu_default_source_locale_target_locale_idx;
ALTER INDEX public.idx_tu_source_trgm ATTACH PARTITION public.tu_default_source_text_idx;
ALTER INDEX public.idx_tu_domain ATTACH PARTITION public.tu_en_9cfefed8_domain_idx;
ALTER INDEX public.idx_tu_match_ice ATTACH PARTITION public.tu_en_9cfefed8_md5_md51_placeholder_signature_source_locale_idx;
ALTER INDEX public.idx_tu_match_exact ATTACH PARTITION public.tu_en_9cfefed8_md5_placeholder_signature_source_locale_targ_idx;
ALTER INDEX public.pk_translation_units ATTACH PARTITION public.tu_en_9cfefed8_pkey;
ALTER INDEX public.idx_tu_placeholder_reindex ATTACH PARTITION public.tu_en_9cfefed8_placeholder_index_version_source_locale_id_idx;
ALTER INDEX public.idx_tu_project ATTACH PARTITION public.tu_en_9cfefed8_project_idx;
ALTER INDEX public.idx_tu_match_fuzzy_trgm ATTACH PARTITION public.tu_en_9cfefed8_source_fuzzy_keys_source_fuzzy_text_idx;
ALTER INDEX public.idx_tu_ice ATTACH PARTITION public.tu_en_9cfefed8_source_hash_context_hash_idx;
ALTER INDEX public.idx_tu_source_hash ATTACH PARTITION public.tu_en_9cfefed8_source_hash_idx;
ALTER INDEX public.uq_translation_units_dedup ATTACH PARTITION public.tu_en_9cfefed8_source_hash_target_hash_source_locale_target_key;
ALTER INDEX public.idx_tu_locale ATTACH PARTITION public.tu_en_9cfefed8_source_locale_target_locale_idx;
ALTER INDEX public.idx_tu_source_trgm ATTACH PARTITION public.tu_en_9cfefed8_source_text_idx;
ALTER INDEX public.idx_tu_domain ATTACH PARTITION public.tu_fr_82a9e4d2_domain_idx;
ALTER INDEX public.idx_tu_match_ice ATTACH PARTITION public.tu_fr_82a9e4d2_md5_md51_placeholder_signature_source_locale_idx;
ALTER INDEX public.idx_tu_match_exact ATTACH PARTITION public.tu_fr_82a9e4d2_md5_placeholder_signature_source_locale_targ_idx;
ALTER INDEX public.pk_translation_units ATTACH PARTITION public.tu_fr_82a9e4d2_pkey;
ALTER INDEX public.idx_tu_placeholder_reindex ATTACH PARTITION public.tu_fr_82a9e4d2_placeholder_index_version_source_locale_id_idx;
ALTER INDEX public.idx_tu_project ATTACH PARTITION public.tu_fr_82a9e4d2_project_idx;
ALTER INDEX public.idx_tu_match_fuzzy_trgm ATTACH PARTITION public.tu_fr_82a9e4d2_source_fuzzy_keys_source_fuzzy_text_idx;
ALTER INDEX public.idx_tu_ice ATTACH PARTITION public.tu_fr_82a9e4d2_source_hash_context_hash_idx;
ALTER INDEX public.idx_tu_source_hash ATTACH PARTITION public.tu_fr_82a9e4d2_source_hash_idx;
ALTER INDEX public.uq_translation_units_dedup ATTACH PARTITION public.tu_fr_82a9e4d2_source_hash_target_hash_source_locale_target_key;
ALTER INDEX public.idx_tu_locale ATTACH PARTITION public.tu_fr_82a9e4d2_source_locale_target_locale_idx;
ALTER INDEX public.idx_tu_source_trgm ATTACH PARTITION public.tu_fr_82a9e4d2_source_text_idx;
ALTER TABLE ONLY public.segment_parts
    ADD CONSTRAINT segment_parts_unit_id_source_locale_fkey FOREIGN KEY (unit_id, source_locale) REFERENCES public.translation_units(id, source_locale) ON DELETE CASCADE;
ALTER TABLE ONLY public.unit_comments
    ADD CONSTRAINT unit_comments_unit_id_source_locale_fkey FOREIGN KEY (unit_id, source_locale) REFERENCES public.translation_units(id, source_locale) ON DELETE CASCADE;
ALTER TABLE ONLY public.unit_tags
    ADD CONSTRAINT unit_tags_unit_id_source_locale_fkey FOREIGN KEY (unit_id, source_locale) REFERENCES public.translation_units(id, source_locale) ON DELETE CASCADE;
