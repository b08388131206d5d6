-- A finished 24-hour team race for bench/league_night.sh, added in bulk on
-- top of bench/results_api_data.sql (ids above the ones it uses):
--   event 5001 on track layout 2, a team event; its race is session 15001;
--   60 teams of 3 drivers (users 5001-5180, teams 501-560, members 501-680);
--   10 stints of 50 laps a team (600 stints, 30,000 laps with sectors): an
--   out lap 30 s slower, a cut every 41st lap, a crash every 97th.

INSERT INTO `event` (event_id, server_name, track_config_id, name, team_event, active, livery_preview, use_number,
                     practice_duration, quali_duration, race_duration, race_duration_type, race_wait_time,
                     race_extra_laps, reverse_grid_positions)
VALUES (5001, 'Bench server', 2, '24 hours', 1, 0, 0, 0, 0, 0, 1440, 0, 60, 0, 0);

INSERT INTO `session` (session_id, event_id, type, track_time, name, start_time, duration_min, elapsed_ms, laps,
                       weather, air_temp, road_temp, start_grip, current_grip, is_finished, finish_time,
                       last_activity, http_port)
VALUES (15001, 5001, 2, '14:00', 'Race', '2024-06-15 14:00:00', 1440, 86400000, 0, '3_clear', 21.5, 30.25, 0.96,
        0.98, 1, '2024-06-16 14:00:00', '2024-06-16 14:00:00', 0);

INSERT INTO `user` (user_id, name, prev_name, steam64_id, country)
SELECT 5000 + seq, CONCAT('Endurance driver ', seq), NULL, 76561191000000000 + seq, 'FR'
FROM seq_1_to_180;

INSERT INTO `team` (team_id, event_id, name, team_no, car_id, livery_name, active, created_at)
SELECT 500 + seq, 5001, CONCAT('Endurance team ', seq), seq, 1 + seq % 40, 'livery', 1, '2024-06-15 12:00:00'
FROM seq_1_to_60;

INSERT INTO `team_member` (team_member_id, team_id, user_id, role, active, created_at)
SELECT 500 + seq, 500 + 1 + (seq - 1) DIV 3, 5000 + seq, 'driver', 1, '2024-06-15 12:00:00'
FROM seq_1_to_180;

-- s: the stint's team (1-60) and its number in the team (0-9); the driver
-- changes every stint.
INSERT INTO `session_stint` (session_stint_id, user_id, team_member_id, session_id, car_id, game_car_id, laps,
                             valid_laps, best_lap_id, is_finished, started_at, finished_at)
SELECT 1000000 + s.id, 5000 + s.member, 500 + s.member, 15001, 1 + s.team % 40, s.team - 1, 50, 0, NULL, 1,
       '2024-06-15 14:00:00' + INTERVAL (s.stint * 50 * (171500 + s.team * 100) * 1000) MICROSECOND,
       '2024-06-15 14:00:00' + INTERVAL ((s.stint + 1) * 50 * (171500 + s.team * 100) * 1000) MICROSECOND
FROM (SELECT seq AS id, 1 + (seq - 1) DIV 10 AS team, (seq - 1) % 10 AS stint,
             (1 + (seq - 1) DIV 10 - 1) * 3 + (seq - 1) % 10 % 3 + 1 AS member
      FROM seq_1_to_600) AS s;

-- l: the lap's stint (1-600), its team and its number in the team's race (0-499).
INSERT INTO `stint_lap` (stint_lap_id, stint_id, sector_1, sector_2, sector_3, grip, tyre, time, cuts, crashes,
                         car_crashes, max_speed, avg_speed, finished_at)
SELECT 1000000 + l.id, 1000000 + l.stint, l.time * 3 DIV 10, l.time * 35 DIV 100,
       l.time - l.time * 3 DIV 10 - l.time * 35 DIV 100, 0.97, 'M', l.time, l.id % 41 = 40, l.id % 97 = 96, 0,
       250, 160,
       '2024-06-15 14:00:00' + INTERVAL ((l.lap + 1) * (171500 + l.team * 100) * 1000) MICROSECOND
FROM (SELECT seq AS id, 1 + (seq - 1) DIV 50 AS stint, 1 + (seq - 1) DIV 500 AS team, (seq - 1) % 500 AS lap,
             170000 + (1 + (seq - 1) DIV 500) * 100 + (seq * 7919) % 3000 + IF((seq - 1) % 50 = 0, 30000, 0)
                 AS time
      FROM seq_1_to_30000) AS l;

-- Each stint's valid laps and best lap, from its laps.
UPDATE `session_stint` st
JOIN (SELECT l.stint_id, COUNT(*) AS valid,
             SUBSTRING_INDEX(GROUP_CONCAT(l.stint_lap_id ORDER BY l.time, l.stint_lap_id), ',', 1) AS best
      FROM `stint_lap` l
      WHERE l.stint_id > 1000000 AND l.cuts = 0 AND l.crashes = 0 AND l.time > 0
      GROUP BY l.stint_id) AS v ON v.stint_id = st.session_stint_id
SET st.valid_laps = v.valid, st.best_lap_id = v.best;

ANALYZE TABLE `event`, `session`, `user`, `team`, `team_member`, `session_stint`, `stint_lap`;
