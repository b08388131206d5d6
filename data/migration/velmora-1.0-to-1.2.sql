-- Velmora schema 1.0 to 1.2: longer feed details and tyre names, indexes for the feed and lap lookups
ALTER TABLE `session_feed` MODIFY COLUMN detail TEXT NULL;
ALTER TABLE `stint_lap` MODIFY COLUMN tyre VARCHAR(255) NOT NULL;
ALTER TABLE `session_feed` ADD KEY session_feed_session_type (session_id, type);
ALTER TABLE `stint_lap` ADD KEY stint_lap_stint (stint_id);
ALTER TABLE `event` ADD KEY event_name_track (name, track_config_id, team_event);
