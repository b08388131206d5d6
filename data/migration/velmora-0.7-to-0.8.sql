-- Velmora schema 0.7 to 0.8: team events
ALTER TABLE `event` ADD COLUMN team_event TINYINT NOT NULL DEFAULT 0 AFTER name;
CREATE TABLE `team` (
  team_id BIGINT NOT NULL AUTO_INCREMENT,
  event_id BIGINT NOT NULL,
  name VARCHAR(255) NULL,
  team_no INT NULL,
  car_id BIGINT NOT NULL,
  active TINYINT NOT NULL DEFAULT 0,
  created_at DATETIME(6) NOT NULL,
  PRIMARY KEY (team_id),
  KEY team_event_name (event_id, name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3 COLLATE=utf8mb3_unicode_ci;
CREATE TABLE `team_member` (
  team_member_id BIGINT NOT NULL AUTO_INCREMENT,
  team_id BIGINT NOT NULL,
  user_id BIGINT NOT NULL,
  active TINYINT NOT NULL DEFAULT 0,
  created_at DATETIME(6) NOT NULL,
  PRIMARY KEY (team_member_id),
  KEY team_member_team (team_id),
  KEY team_member_user (user_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3 COLLATE=utf8mb3_unicode_ci;
