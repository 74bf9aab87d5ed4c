-- Accounts, the pictures with their bytes, and what the instances of the service share.
CREATE TABLE accounts (
    login text PRIMARY KEY,
    hash text NOT NULL,
    created bigint NOT NULL
);

-- The comment is the program's 8-bit text, not UTF-8: kept as bytes.
CREATE TABLE pictures (
    name text PRIMARY KEY,
    login text REFERENCES accounts (login) ON DELETE CASCADE,
    comment bytea NOT NULL,
    type text NOT NULL,
    size bigint NOT NULL,
    created bigint NOT NULL,
    expires bigint,
    added bigserial NOT NULL,
    bytes bytea NOT NULL
);
-- PNG and JPEG are compressed already: kept out of line as they are, not compressed again.
ALTER TABLE pictures ALTER COLUMN bytes SET STORAGE EXTERNAL;
CREATE INDEX pictures_by_login ON pictures (login, created DESC, added DESC);
CREATE INDEX pictures_by_expiry ON pictures (expires) WHERE expires IS NOT NULL;

-- A sign-in session by the hash of its cookie's token.
CREATE TABLE sessions (
    key text PRIMARY KEY,
    login text NOT NULL REFERENCES accounts (login) ON DELETE CASCADE,
    expires bigint NOT NULL
);
CREATE INDEX sessions_by_expiry ON sessions (expires);

-- Wrong passwords and sign-ups, counted per address or login; the key is the bytes as sent.
CREATE TABLE attempts (
    kind text NOT NULL,
    key bytea NOT NULL,
    at bigint NOT NULL
);
CREATE INDEX attempts_by_key ON attempts (kind, key, at DESC);
CREATE INDEX attempts_by_time ON attempts (at);

-- Keys made once for all instances: the form tokens' key.
CREATE TABLE service_keys (
    purpose text PRIMARY KEY,
    key bytea NOT NULL
);
