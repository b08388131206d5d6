-- Velmora schema 0.1 to 0.4: car-to-car crashes per lap and the session feed
ALTER TABLE `stint_lap` ADD COLUMN car_crashes INT NULL AFTER crashes;
CREATE TABLE `session_feed` (
  session_feed_id BIGINT NOT NULL AUTO_INCREMENT,
  session_id BIGINT NOT NULL,
  type INT NOT NULL,
  detail VARCHAR(255) NULL,
  time DATETIME(6) NOT NULL,
  PRIMARY KEY (session_feed_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3 COLLATE=utf8mb3_unicode_ci;
