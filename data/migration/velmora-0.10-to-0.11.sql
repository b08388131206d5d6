-- Velmora schema 0.10 to 0.11: the writer's live leaderboard port per session
ALTER TABLE `session` ADD COLUMN http_port INT NOT NULL DEFAULT 0 AFTER last_activity;
