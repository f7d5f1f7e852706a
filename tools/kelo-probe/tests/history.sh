#!/usr/bin/env bash
# Opening the history through the probe: a new file, a plain database made
# with the sqlite3 tool, another key, and a row whose sealed text was replaced.
set -euo pipefail
probe=$1
key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
other=ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
q() { sqlite3 "$1" "$2"; }

# A new database.
out=$("$probe" open-history "$tmp/new.db" --key-hex $key)
[ "$out" = "clips 0 collections 0 unreadable 0" ] || fail "new: $out"
[ "$(q "$tmp/new.db" 'PRAGMA user_version')" = 4 ] || fail "user_version"
[ "$(q "$tmp/new.db" 'PRAGMA journal_mode')" = wal ] || fail "journal_mode"
[ "$(q "$tmp/new.db" 'SELECT count(*) FROM vault')" = 1 ] || fail "check row"
columns=$(q "$tmp/new.db" "SELECT group_concat(name, ',') FROM pragma_table_info('clips')")
[ "$columns" = "id,text,hash,source_app,source_bundle,created_at,used_at,pinned,expires_at,burn_after_paste,collection_id,image_width,image_height,image_bytes,files,html,rtf" ] \
  || fail "columns: $columns"

# A plain database at user_version 0 is sealed on open and keeps no plain text.
db="$tmp/kelo.db"
text="recognisable plain words 4711"
q "$db" "CREATE TABLE clips (id INTEGER PRIMARY KEY, text TEXT NOT NULL, hash BLOB NOT NULL UNIQUE,
  source_app TEXT, source_bundle TEXT, created_at INTEGER NOT NULL, used_at INTEGER NOT NULL,
  pinned INTEGER NOT NULL DEFAULT 0, expires_at INTEGER, burn_after_paste INTEGER NOT NULL DEFAULT 0);
  INSERT INTO clips (text, hash, created_at, used_at) VALUES ('$text', randomblob(32), 1, 2);
  INSERT INTO clips (text, hash, created_at, used_at) VALUES ('second clip', randomblob(32), 3, 4);"
out=$("$probe" open-history "$db" --key-hex $key)
[ "$out" = "clips 2 collections 0 unreadable 0" ] || fail "plain: $out"
[ "$(q "$db" "SELECT typeof(text) || ' ' || length(text) FROM clips WHERE id = 1")" = "blob $(( ${#text} + 41 ))" ] \
  || fail "sealed text shape"
for f in "$db" "$db-wal" "$db-shm"; do
  if [ -e "$f" ] && grep -qF "$text" "$f"; then fail "plain text left in $f"; fi
done

# Another key: exit 1 with the message, nothing sealed or deleted.
if "$probe" open-history "$db" --key-hex $other >"$tmp/out" 2>"$tmp/err"; then fail "wrong key opened"; fi
[ "$(cat "$tmp/err")" = "the history was encrypted with another key" ] || fail "message: $(cat "$tmp/err")"
[ "$(q "$db" 'SELECT count(*) FROM clips')" = 2 ] || fail "wrong key deleted rows"

# A row whose sealed text was replaced by random bytes is counted and gone.
q "$db" "UPDATE clips SET text = randomblob(60) WHERE id = 2"
out=$("$probe" open-history "$db" --key-hex $key)
[ "$out" = "clips 1 collections 0 unreadable 1" ] || fail "unreadable: $out"
[ "$(q "$db" 'SELECT count(*) FROM clips WHERE id = 2')" = 0 ] || fail "unreadable row kept"
out=$("$probe" open-history "$db" --key-hex $key)
[ "$out" = "clips 1 collections 0 unreadable 0" ] || fail "second open: $out"

# A folder in the way is a database error.
mkdir "$tmp/dir.db"
if "$probe" open-history "$tmp/dir.db" --key-hex $key 2>"$tmp/err"; then fail "folder opened"; fi
grep -q '^database error: ' "$tmp/err" || fail "folder message: $(cat "$tmp/err")"
echo "probe history: ok"
