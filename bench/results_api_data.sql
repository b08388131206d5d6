-- Data of the results-API load run (bench/results_api_load.sh), generated in
-- bulk with INSERT ... SELECT over MariaDB's sequence tables (seq_1_to_N):
--   50 track layouts, 40 cars in 4 classes, 5,000 drivers;
--   5,000 events: events 1-500 on track layout 1, the others spread over the
--   other 49 layouts; every tenth event is a team event;
--   3 sessions an event (practice, qualifying, race), 14,926 in use;
--   1,000,000 stints, 67 a session, so layout 1 holds about 100,000 of them;
--   each stint has its best lap (one stint_lap row; every tenth has a cut,
--   every 37th a crash);
--   driver 1 has about 5,000 stints: one in every practice, two in every
--   qualifying and race session of every fifth event, in a team in team events.
-- Every other driver keeps to three cars, so a layout's ranking has at most
-- 15,000 entries of driver and car.

INSERT INTO `track_config` (track_config_id, track_name, config_name, display_name, country, city, length)
SELECT seq, CONCAT('track_', seq), 'gp', CONCAT('Track ', seq), 'Italy', 'City', 3000 + (seq * 97) % 4000
FROM seq_1_to_50;

INSERT INTO `car` (car_id, display_name, name, manufacturer, car_class)
SELECT seq, CONCAT('Car ', seq), CONCAT('car_', seq), 'Maker', CONCAT('Class ', seq % 4)
FROM seq_1_to_40;

INSERT INTO `user` (user_id, name, prev_name, steam64_id, country)
SELECT seq, CONCAT('Driver ', seq), NULL, 76561190000000000 + seq, 'DE'
FROM seq_1_to_5000;

INSERT INTO `event` (event_id, server_name, track_config_id, name, team_event, active, livery_preview, use_number,
                     practice_duration, quali_duration, race_duration, race_duration_type, race_wait_time,
                     race_extra_laps, reverse_grid_positions)
SELECT seq, 'Bench server', IF(seq <= 500, 1, 2 + seq % 49), CONCAT('Event ', seq), seq % 10 = 0, 0, 0, 0,
       30, 15, 20, 0, 60, 0, 0
FROM seq_1_to_5000;

INSERT INTO `session` (session_id, event_id, type, track_time, name, start_time, duration_min, elapsed_ms, laps,
                       weather, air_temp, road_temp, start_grip, current_grip, is_finished, finish_time,
                       last_activity, http_port)
SELECT seq, 1 + (seq - 1) DIV 3, (seq - 1) % 3, '14:00', ELT(1 + (seq - 1) % 3, 'Practice', 'Qualifying', 'Race'),
       '2020-01-01 00:00:00' + INTERVAL seq HOUR, 30, 1800000, 0, '3_clear', 21.5, 30.25, 0.96, 0.98, 1,
       '2020-01-01 00:30:00' + INTERVAL seq HOUR, '2020-01-01 00:30:00' + INTERVAL seq HOUR, 0
FROM seq_1_to_15000;

INSERT INTO `team` (team_id, event_id, name, team_no, car_id, livery_name, active, created_at)
SELECT seq, seq * 10, CONCAT('Team ', seq), 1, 1, 'livery', 1, '2020-01-01 00:00:00'
FROM seq_1_to_500;

INSERT INTO `team_member` (team_member_id, team_id, user_id, role, active, created_at)
SELECT seq, seq, 1, 'driver', 1, '2020-01-01 00:00:00'
FROM seq_1_to_500;

-- s: each stint's session, its place in the session, its event and the session type.
INSERT INTO `session_stint` (session_stint_id, user_id, team_member_id, session_id, car_id, game_car_id, laps,
                             valid_laps, best_lap_id, is_finished, started_at, finished_at)
SELECT s.id,
       IF(s.driver1, 1, 2 + (s.id * 7919) % 4999),
       IF(s.driver1 AND s.event % 10 = 0, s.event DIV 10, 0),
       s.session, 1 + (IF(s.driver1, 1, 2 + (s.id * 7919) % 4999) * 3 + s.id % 3) % 40, s.slot,
       1 + s.id % 30, 1 + s.id % 30 - s.id % 3, s.id, 1,
       '2020-01-01 00:00:00' + INTERVAL s.session HOUR + INTERVAL s.slot SECOND,
       '2020-01-01 00:25:00' + INTERVAL s.session HOUR + INTERVAL s.slot SECOND
FROM (SELECT seq AS id, 1 + (seq - 1) DIV 67 AS session, (seq - 1) % 67 AS slot,
             1 + ((seq - 1) DIV 67) DIV 3 AS event,
             (1 + ((seq - 1) DIV 67) DIV 3) % 5 = 0 AND
                 ((seq - 1) % 67 = 0 OR ((seq - 1) % 67 = 1 AND ((seq - 1) DIV 67) % 3 > 0)) AS driver1
      FROM seq_1_to_1000000) AS s;

INSERT INTO `stint_lap` (stint_lap_id, stint_id, sector_1, sector_2, sector_3, grip, tyre, time, cuts, crashes,
                         car_crashes, max_speed, avg_speed, finished_at)
SELECT seq, seq, 27000 + (seq * 31) % 3000, 27000 + (seq * 37) % 3000, 26000 + (seq * 41) % 4000, 0.97, 'M',
       80000 + (seq * 31) % 3000 + (seq * 37) % 3000 + (seq * 41) % 4000,
       seq % 10 = 0, seq % 37 = 0, seq % 53 = 0, 250, 160,
       '2020-01-01 00:20:00' + INTERVAL seq SECOND
FROM seq_1_to_1000000;

ANALYZE TABLE `track_config`, `car`, `user`, `event`, `session`, `team`, `team_member`, `session_stint`, `stint_lap`;
