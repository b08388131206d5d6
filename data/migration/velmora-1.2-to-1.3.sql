-- Velmora schema 1.2 to 1.3: unique natural keys (the writer merged any duplicates just before), a primary key on every table, the race server of each session
ALTER TABLE `car` DROP KEY car_name, ADD UNIQUE KEY car_name (name);
ALTER TABLE `event` DROP KEY event_name_track, ADD UNIQUE KEY event_name_track (name, track_config_id, team_event);
ALTER TABLE `session` ADD COLUMN race_server VARCHAR(255) NOT NULL DEFAULT '' AFTER http_port;
ALTER TABLE `team` DROP KEY team_event_name, ADD UNIQUE KEY team_event_name (event_id, name);
ALTER TABLE `team_member` DROP KEY team_member_team, ADD UNIQUE KEY team_member_team_user (team_id, user_id);
ALTER TABLE `track_config` DROP KEY track_config_names, ADD UNIQUE KEY track_config_names (track_name, config_name);
ALTER TABLE `user` DROP KEY user_steam64, ADD UNIQUE KEY user_steam64 (steam64_id);
ALTER TABLE `schema_info` ADD PRIMARY KEY (game);
