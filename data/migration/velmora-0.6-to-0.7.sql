-- Velmora schema 0.6 to 0.7: lap telemetry
CREATE TABLE `lap_telemetry` (
  lap_id BIGINT NOT NULL,
  telemetry MEDIUMBLOB NOT NULL,
  PRIMARY KEY (lap_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb3 COLLATE=utf8mb3_unicode_ci;
