"""The translation memory in PostgreSQL: connections, row records, schema,
maintenance and the SQL texts. Callers use `varno.database`."""
