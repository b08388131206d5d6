-- Velmora schema 0.12 to 1.0: team liveries and member roles
ALTER TABLE `team` ADD COLUMN livery_name VARCHAR(255) NULL AFTER car_id;
ALTER TABLE `team_member` ADD COLUMN role VARCHAR(50) NULL AFTER user_id;
