#include "index/index_schema.hpp"

#include <string>

namespace korvi_server {

void create_schema(Connection& db) {
    // notes: one row per note; its id is also the rowid of its text in note_text.
    // note_text: the searchable title and body. unicode61 with remove_diacritics 2 folds case
    //   and accents. Prefix indexes of one and two letters keep the first keystrokes of a search
    //   ("p*", "pl*") fast; longer prefixes match few enough words without one.
    // note_tags: every tag of a note with its parents (a/b/c gives a, a/b and a/b/c), lowercase.
    // links: every link of a note, looked up by the key the caller chose.
    db.exec(R"sql(
        BEGIN;
        CREATE TABLE notes(
            id INTEGER PRIMARY KEY,
            path TEXT NOT NULL UNIQUE,
            title TEXT NOT NULL,
            mtime INTEGER NOT NULL,
            size INTEGER NOT NULL,
            tag TEXT NOT NULL);
        CREATE VIRTUAL TABLE note_text USING fts5(
            title, body, tokenize = 'unicode61 remove_diacritics 2', prefix = '1 2');
        CREATE TABLE note_tags(
            note INTEGER NOT NULL,
            tag TEXT NOT NULL,
            PRIMARY KEY(note, tag)) WITHOUT ROWID;
        CREATE INDEX note_tags_by_tag ON note_tags(tag, note);
        CREATE TABLE links(
            note INTEGER NOT NULL,
            kind TEXT NOT NULL,
            target TEXT NOT NULL,
            key TEXT NOT NULL,
            line INTEGER NOT NULL);
        CREATE INDEX links_by_key ON links(key);
        CREATE INDEX links_by_note ON links(note);
    )sql" + std::string("PRAGMA user_version = ") +
            std::to_string(kSchemaVersion) + "; COMMIT;");
}

}  // namespace korvi_server
