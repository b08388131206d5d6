-- Velmora schema 1.3 back to 1.2, for going back to a program of version 1.4 or
-- older. Stop every Velmora program of version 1.5 first, then as the database's
-- administrator:
--   mariadb velmora < data/migration/down/velmora-1.3-to-1.2.sql
-- The data stays, except the race server of each session (1.2 has no column for
-- it) and the summary of each track's best laps (1.2 reads the laps themselves). Merged duplicates stay merged; from then on nothing keeps writers that
-- start together from storing a driver, car, layout, event or team twice.
ALTER TABLE `car` DROP KEY car_name, ADD KEY car_name (name);
ALTER TABLE `event` DROP KEY event_name_track, ADD KEY event_name_track (name, track_config_id, team_event);
ALTER TABLE `session` DROP COLUMN race_server;
ALTER TABLE `team` DROP KEY team_event_name, ADD KEY team_event_name (event_id, name);
ALTER TABLE `team_member` DROP KEY team_member_team_user, ADD KEY team_member_team (team_id);
ALTER TABLE `track_config` DROP KEY track_config_names, ADD KEY track_config_names (track_name, config_name);
ALTER TABLE `user` DROP KEY user_steam64, ADD KEY user_steam64 (steam64_id);
ALTER TABLE `schema_info` DROP PRIMARY KEY;
DROP TABLE `track_best_lap`;
ALTER TABLE `session_stint` DROP KEY session_stint_user_laps, ADD KEY session_stint_user (user_id);
ALTER TABLE `stint_lap` DROP KEY stint_lap_stint_times, ADD KEY stint_lap_stint (stint_id);
UPDATE `schema_info` SET version = '1.2' WHERE version = '1.3';
