// How a session file is laid out on disk: a magic and a format, then saves
// one after the other. Each save is a record: a short plain head (what the
// window asks about before a scan), its contents packed, and a SHA-256 of
// the head and contents chained to the record before, so that a record
// cannot be moved from one file or place to another unnoticed.
//
// A save that holds the whole state starts a new file, written beside the
// old one, synced and renamed over it. A save that holds what changed since
// the last is appended and synced: a crash (even of the machine) while one
// is appended leaves its record cut short at the end of the file, and the
// file then stands as it was at the save before.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// What a record's head says of the scan it saves.
struct SessionHead {
    std::uint8_t stage = 0;
    std::uint64_t offset = 0;  // where the reading pass goes on
    std::uint64_t size = 0;    // the card's
    // The videos planned of those to plan: 0 of 0 before the planning.
    std::uint32_t done = 0, total = 0;
};

// A file's records, as split_session_file finds them.
struct SessionRecord {
    SessionHead head;
    QByteArray packed;  // not yet unpacked
};

// A chain of records being written: the checksum of the last one packed.
class SessionChain
{
public:
    explicit SessionChain(std::uint32_t format) : m_format(format) {}
    // A record for the file being written; `fresh`: the first of a new file,
    // which then begins with the magic and format.
    QByteArray pack(const SessionHead &head, const QByteArray &body, bool fresh);

private:
    std::uint32_t m_format;
    QByteArray m_sum;
};

// Splits `file` into its records. Empty when it holds together; else why
// not, in words. `torn` (may be null) is set when the last record was cut
// short, as a crash while it was appended leaves it: the records before
// it are given. `check_sum` false: checksums are not checked (the fuzzer's).
QString split_session_file(const QByteArray &file, std::uint32_t format, std::vector<SessionRecord> *records,
                           bool *torn = nullptr, bool check_sum = true);

// The contents of a record, unpacked; empty when they do not unpack to at
// most `most` bytes.
QByteArray unpack_record(const QByteArray &packed, std::uint32_t most);

// The head of the last whole record of the file at `path`, read without
// the contents; false when there is none or the format is another.
bool peek_session_file(const QString &path, std::uint32_t format, SessionHead *head);

// Writes `bytes` as the whole file at `path` (new file, synced, renamed
// over it), or appends them and syncs. False with the reason.
// Appending syncs only when `sync`: sync_session_file does it apart.
bool write_session_file(const QString &path, const QByteArray &bytes, QString *error);
bool append_session_file(const QString &path, const QByteArray &bytes, QString *error, bool sync = true);
bool sync_session_file(const QString &path, QString *error);
