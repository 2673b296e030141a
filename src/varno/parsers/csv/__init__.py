"""The CSV reader; the extractor lives in `varno.parsers.csv.extraction`."""
