-- Velmora schema 1.2 to 1.3: unique natural keys (the writer merged any duplicates just before), a primary key on every table, the race server of each session; a summary of the best laps of each track and the indexes the result routes need
ALTER TABLE `car` DROP KEY car_name, ADD UNIQUE KEY car_name (name);
ALTER TABLE `event` DROP KEY event_name_track, ADD UNIQUE KEY event_name_track (name, track_config_id, team_event);
ALTER TABLE `session` ADD COLUMN race_server VARCHAR(255) NOT NULL DEFAULT '' AFTER http_port;
ALTER TABLE `team` DROP KEY team_event_name, ADD UNIQUE KEY team_event_name (event_id, name);
ALTER TABLE `team_member` DROP KEY team_member_team, ADD UNIQUE KEY team_member_team_user (team_id, user_id);
ALTER TABLE `track_config` DROP KEY track_config_names, ADD UNIQUE KEY track_config_names (track_name, config_name);
ALTER TABLE `user` DROP KEY user_steam64, ADD UNIQUE KEY user_steam64 (steam64_id);
ALTER TABLE `schema_info` ADD PRIMARY KEY (game);
CREATE TABLE `track_best_lap` (
  track_config_id BIGINT NOT NULL,
  car_id BIGINT NOT NULL,
  user_id BIGINT NOT NULL,
  stint_lap_id BIGINT NOT NULL,
  time INT NULL,
  sector_1 INT NULL,
  sector_2 INT NULL,
  sector_3 INT NULL,
  grip DOUBLE NULL,
  tyre VARCHAR(255) NOT NULL,
  max_speed INT NULL,
  finished_at DATETIME(6) NULL,
  PRIMARY KEY (track_config_id, car_id, user_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
INSERT INTO `track_best_lap` (track_config_id, car_id, user_id, stint_lap_id, time, sector_1, sector_2, sector_3, grip,
                              tyre, max_speed, finished_at)
SELECT r.track_config_id, r.car_id, r.user_id, r.stint_lap_id, r.time, r.sector_1, r.sector_2, r.sector_3, r.grip,
       r.tyre, r.max_speed, r.finished_at
FROM (SELECT `event`.track_config_id, `session_stint`.car_id, COALESCE(`session_stint`.user_id, 0) AS user_id,
             `stint_lap`.stint_lap_id, `stint_lap`.time, `stint_lap`.sector_1, `stint_lap`.sector_2,
             `stint_lap`.sector_3, `stint_lap`.grip, `stint_lap`.tyre, `stint_lap`.max_speed, `stint_lap`.finished_at,
             ROW_NUMBER() OVER (PARTITION BY `event`.track_config_id, `session_stint`.car_id,
                                             COALESCE(`session_stint`.user_id, 0)
                                ORDER BY `stint_lap`.time, `stint_lap`.finished_at, `stint_lap`.stint_lap_id) AS n
      FROM `event`
      INNER JOIN `session` ON `session`.event_id = `event`.event_id
      INNER JOIN `session_stint` ON `session_stint`.session_id = `session`.session_id
      INNER JOIN `stint_lap` ON `stint_lap`.stint_lap_id = `session_stint`.best_lap_id
      WHERE `stint_lap`.cuts = 0 AND `stint_lap`.crashes = 0 AND `stint_lap`.time <> 0
            AND `session_stint`.car_id IS NOT NULL) AS r
WHERE r.n = 1;
ALTER TABLE `session_stint` DROP KEY session_stint_user, ADD KEY session_stint_user_laps (user_id, session_id, car_id, laps, valid_laps);
ALTER TABLE `stint_lap` DROP KEY stint_lap_stint, ADD KEY stint_lap_stint_times (stint_id, time, cuts, crashes, sector_1, sector_2, sector_3);
