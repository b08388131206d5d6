-- Velmora database schema, version 1.4. Load it into an empty database, for example
--   mariadb velmora < data/schema/velmora-schema.sql
-- Loading it again into a database of schema 1.4 changes nothing. A database of
-- any other version is refused before anything is created (the check below fails
-- with the constraint `the_database_holds_another_schema_version`): the writer
-- upgrades an older one with data/migration, and this file must not add the newer
-- tables beside the old ones.
-- Times are DATETIME(6) in UTC. There are no foreign keys: a reference of 0 means
-- "none", and a row whose insert failed leaves 0 in the rows that refer to it.
-- Every table has a primary key, and each thing the writers find by name (a driver
-- by Steam id, a car, a track layout, an event, a team, a team membership) has a
-- unique key, so several writers on one database (or a Galera cluster) never store
-- it twice. `session.race_server` names the race server whose writer recorded the
-- session: a restarted writer continues only its own server's sessions.
-- `track_best_lap` is a summary for the best-lap ranking of a track: per layout, car
-- and driver the fastest of the stints' best laps without cuts or crashes (of equal
-- times the one finished first), with the lap's columns the ranking shows. The
-- writer keeps it as it stores each stint's new best lap.

CREATE TABLE IF NOT EXISTS `schema_info` (
  version VARCHAR(20) NOT NULL,
  game VARCHAR(50) NOT NULL,
  PRIMARY KEY (game)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TEMPORARY TABLE `schema_load_check` (
  version VARCHAR(20) NOT NULL,
  PRIMARY KEY (version),
  CONSTRAINT `the_database_holds_another_schema_version` CHECK (version = '1.4')
);
INSERT INTO `schema_load_check` (version) SELECT version FROM `schema_info`;
DROP TEMPORARY TABLE `schema_load_check`;

CREATE TABLE IF NOT EXISTS `car` (
  car_id BIGINT NOT NULL AUTO_INCREMENT,
  display_name VARCHAR(255) NULL,
  name VARCHAR(255) NOT NULL,
  manufacturer VARCHAR(255) NOT NULL,
  car_class VARCHAR(30) NOT NULL,
  PRIMARY KEY (car_id),
  UNIQUE KEY car_name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `event` (
  event_id BIGINT NOT NULL AUTO_INCREMENT,
  server_name VARCHAR(255) NULL,
  track_config_id BIGINT NOT NULL,
  name VARCHAR(255) NULL,
  team_event TINYINT NOT NULL DEFAULT 0,
  active TINYINT NOT NULL DEFAULT 0,
  livery_preview TINYINT NOT NULL DEFAULT 0,
  use_number TINYINT NOT NULL DEFAULT 0,
  practice_duration INT NOT NULL DEFAULT 0,
  quali_duration INT NOT NULL DEFAULT 0,
  race_duration INT NOT NULL DEFAULT 0,
  race_duration_type TINYINT NOT NULL DEFAULT 0,
  race_wait_time INT NOT NULL DEFAULT 0,
  race_extra_laps INT NOT NULL DEFAULT 0,
  reverse_grid_positions INT NOT NULL DEFAULT 0,
  PRIMARY KEY (event_id),
  UNIQUE KEY event_name_track (name, track_config_id, team_event)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `session` (
  session_id BIGINT NOT NULL AUTO_INCREMENT,
  event_id BIGINT NOT NULL,
  type TINYINT NOT NULL,
  track_time VARCHAR(20) NULL,
  name VARCHAR(50) NOT NULL,
  start_time DATETIME(6) NULL,
  duration_min INT NOT NULL DEFAULT 0,
  elapsed_ms INT NOT NULL DEFAULT 0,
  laps INT NOT NULL DEFAULT 0,
  weather VARCHAR(100) NOT NULL,
  air_temp DOUBLE NULL,
  road_temp DOUBLE NULL,
  start_grip DOUBLE NULL,
  current_grip DOUBLE NULL,
  is_finished TINYINT NULL DEFAULT 0,
  finish_time DATETIME(6) NULL,
  last_activity DATETIME(6) NOT NULL,
  http_port INT NOT NULL DEFAULT 0,
  race_server VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (session_id),
  KEY session_event (event_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `session_feed` (
  session_feed_id BIGINT NOT NULL AUTO_INCREMENT,
  session_id BIGINT NOT NULL,
  type INT NOT NULL,
  detail TEXT NULL,
  time DATETIME(6) NOT NULL,
  PRIMARY KEY (session_feed_id),
  KEY session_feed_session_type (session_id, type)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `session_stint` (
  session_stint_id BIGINT NOT NULL AUTO_INCREMENT,
  user_id BIGINT NULL,
  team_member_id BIGINT NULL,
  session_id BIGINT NULL,
  car_id BIGINT NULL,
  game_car_id INT NOT NULL,
  laps INT NULL DEFAULT 0,
  valid_laps INT NULL DEFAULT 0,
  best_lap_id BIGINT NULL,
  is_finished TINYINT NOT NULL DEFAULT 0,
  started_at DATETIME(6) NOT NULL,
  finished_at DATETIME(6) NULL,
  PRIMARY KEY (session_stint_id),
  KEY session_stint_session (session_id),
  KEY session_stint_user_laps (user_id, session_id, car_id, laps, valid_laps),
  KEY session_stint_team_member (team_member_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `stint_lap` (
  stint_lap_id BIGINT NOT NULL AUTO_INCREMENT,
  stint_id BIGINT NOT NULL,
  sector_1 INT NULL,
  sector_2 INT NULL,
  sector_3 INT NULL,
  grip DOUBLE NULL,
  tyre VARCHAR(255) NOT NULL,
  time INT NULL,
  cuts INT NULL,
  crashes INT NULL,
  car_crashes INT NULL,
  max_speed INT NULL,
  avg_speed INT NULL,
  finished_at DATETIME(6) NULL,
  PRIMARY KEY (stint_lap_id),
  KEY stint_lap_stint_times (stint_id, time, cuts, crashes, sector_1, sector_2, sector_3)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `lap_telemetry` (
  lap_id BIGINT NOT NULL,
  telemetry MEDIUMBLOB NOT NULL,
  PRIMARY KEY (lap_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `track_best_lap` (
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

CREATE TABLE IF NOT EXISTS `team` (
  team_id BIGINT NOT NULL AUTO_INCREMENT,
  event_id BIGINT NOT NULL,
  name VARCHAR(255) NULL,
  team_no INT NULL,
  car_id BIGINT NOT NULL,
  livery_name VARCHAR(255) NULL,
  active TINYINT NOT NULL DEFAULT 0,
  created_at DATETIME(6) NOT NULL,
  PRIMARY KEY (team_id),
  UNIQUE KEY team_event_name (event_id, name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `team_member` (
  team_member_id BIGINT NOT NULL AUTO_INCREMENT,
  team_id BIGINT NOT NULL,
  user_id BIGINT NOT NULL,
  role VARCHAR(50) NULL,
  active TINYINT NOT NULL DEFAULT 0,
  created_at DATETIME(6) NOT NULL,
  PRIMARY KEY (team_member_id),
  UNIQUE KEY team_member_team_user (team_id, user_id),
  KEY team_member_user (user_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `track_config` (
  track_config_id BIGINT NOT NULL AUTO_INCREMENT,
  track_name VARCHAR(255) NULL,
  config_name VARCHAR(255) NULL,
  display_name VARCHAR(255) NULL,
  country VARCHAR(100) NULL,
  city VARCHAR(100) NULL,
  length INT NULL,
  PRIMARY KEY (track_config_id),
  UNIQUE KEY track_config_names (track_name, config_name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `user` (
  user_id BIGINT NOT NULL AUTO_INCREMENT,
  name VARCHAR(255) NOT NULL,
  prev_name VARCHAR(255) NULL,
  steam64_id BIGINT NOT NULL,
  country VARCHAR(10) NOT NULL,
  PRIMARY KEY (user_id),
  UNIQUE KEY user_steam64 (steam64_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

INSERT IGNORE INTO `schema_info` (version, game) VALUES ('1.4', 'assettocorsa');
