"""The XLSX reader; the extractor lives in `varno.parsers.xlsx.extraction`."""
