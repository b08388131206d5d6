-- Velmora schema 0.4 to 0.5: display names of cars
ALTER TABLE `car` ADD COLUMN display_name VARCHAR(255) NULL AFTER car_id;
UPDATE `car` SET display_name = name;
