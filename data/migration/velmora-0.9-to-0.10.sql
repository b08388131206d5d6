-- Velmora schema 0.9 to 0.10: livery previews and race numbers
ALTER TABLE `event` ADD COLUMN livery_preview TINYINT NOT NULL DEFAULT 0 AFTER active, ADD COLUMN use_number TINYINT NOT NULL DEFAULT 0 AFTER livery_preview;
