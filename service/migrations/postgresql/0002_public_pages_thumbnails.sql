-- An account's page lists its pictures only to its signed-in owner until the owner makes it
-- public.
ALTER TABLE accounts ADD COLUMN page_public boolean NOT NULL DEFAULT false;

-- The gallery's small JPEG of a picture, made once, going with its picture.
CREATE TABLE thumbnails (
    name text PRIMARY KEY REFERENCES pictures (name) ON DELETE CASCADE,
    bytes bytea NOT NULL
);
-- JPEG is compressed already, as the pictures are.
ALTER TABLE thumbnails ALTER COLUMN bytes SET STORAGE EXTERNAL;
