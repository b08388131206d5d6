-- Velmora schema 0.8 to 0.9: stints of team members; sector times may be unknown
ALTER TABLE `session_stint` ADD COLUMN team_member_id BIGINT NULL AFTER user_id;
ALTER TABLE `session_stint` ADD KEY session_stint_team_member (team_member_id);
ALTER TABLE `stint_lap` MODIFY COLUMN sector_1 INT NULL, MODIFY COLUMN sector_2 INT NULL, MODIFY COLUMN sector_3 INT NULL;
