// A time a file system's directory entry holds: FAT's local time, or
// exFAT's with its offset from UTC when the camera set one.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

struct RecordedTime {
    bool known = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool has_offset = false;
    int offset_minutes = 0;  // east of UTC

    // "2024-05-03T14:22:10", with "+02:00" where the offset is known; empty
    // when the time is not.
    QString iso() const;
    // The time as a moment: with its offset, else read as this machine's
    // local time. Invalid when unknown.
    QDateTime moment() const;
    // Orders by the moment, unknown times last.
    bool before(const RecordedTime &other) const;
};

// FAT: a time word (2-second steps) and a date word from 1980. Unknown when
// a field is out of range.
RecordedTime fat_time(std::uint16_t time, std::uint16_t date);
// exFAT: a 32-bit timestamp, its 10 ms increment (0 to 199) and its UTC
// offset byte (bit 7: the offset is valid; 15-minute steps below it).
RecordedTime exfat_time(std::uint32_t stamp, std::uint8_t ten_ms, std::uint8_t utc_offset);
