-- Velmora schema 1.4 back to 1.3, for going back to a program of version 1.5.
-- Stop every Velmora program of version 1.6 first, then as the database's
-- administrator:
--   mariadb velmora < data/migration/down/velmora-1.4-to-1.3.sql
-- The tables are those of 1.3 already, and the rebuilt summary of each track's
-- best laps is one that 1.5 reads and keeps as it is; only the version goes
-- back. For a program of 1.4 or older, run velmora-1.3-to-1.2.sql after it.
UPDATE `schema_info` SET version = '1.3' WHERE version = '1.4';
