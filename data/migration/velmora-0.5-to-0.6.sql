-- Velmora schema 0.5 to 0.6: previous driver names
ALTER TABLE `user` ADD COLUMN prev_name VARCHAR(255) NULL AFTER name;
