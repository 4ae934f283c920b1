/*
 * Unpacks FAT and exFAT directory timestamps into a RecordedTime that is known only when its
 * fields form a real date and time. It also gives such a time as ISO 8601 text, as a QDateTime, or
 * orders two of them. checked is the only validation; the two unpackers just split bits.
 */
#include "scan/recorded_time.h"

namespace {

// Fields come from bit fields and cannot be negative. QDate rejects day 0 and days past the
// month's end, such as February 30.
RecordedTime checked(int year, int month, int day, int hour, int minute, int second)
{
    RecordedTime t;
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59
        || !QDate(year, month, day).isValid())
        return t;
    t.known = true;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

}  // namespace

RecordedTime fat_time(std::uint16_t time, std::uint16_t date)
{
    // Seconds are stored halved: 29 gives 58, while 30 gives 60 and is rejected.
    return checked(1980 + (date >> 9), date >> 5 & 0x0F, date & 0x1F, time >> 11, time >> 5 & 0x3F,
                   (time & 0x1F) * 2);
}

RecordedTime exfat_time(std::uint32_t stamp, std::uint8_t ten_ms, std::uint8_t utc_offset)
{
    // Ten-millisecond counts 0 to 199 add up to one second, so 58 s with a count of 150 becomes
    // 59; larger counts add none.
    const int extra = ten_ms < 200 ? ten_ms / 100 : 0;
    RecordedTime t = checked(1980 + int(stamp >> 25), int(stamp >> 21 & 0x0F), int(stamp >> 16 & 0x1F),
                             int(stamp >> 11 & 0x1F), int(stamp >> 5 & 0x3F), int(stamp & 0x1F) * 2 + extra);
    if (t.known && (utc_offset & 0x80)) {
        // Seven bits, two's complement: -64 to 63 quarters of an hour.
        const int quarters = (utc_offset & 0x40) ? int(utc_offset & 0x7F) - 128 : int(utc_offset & 0x7F);
        t.has_offset = true;
        t.offset_minutes = quarters * 15;
    }
    return t;
}

QString RecordedTime::iso() const
{
    if (!known)
        return QString();
    QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    if (has_offset) {
        const int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
        // An offset of -330 minutes prints as -05:30.
        text += QString::asprintf("%c%02d:%02d", offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
    }
    return text;
}

QDateTime RecordedTime::moment() const
{
    if (!known)
        return QDateTime();
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Without an offset the time is taken as local time.
    return has_offset ? QDateTime(date, time, Qt::OffsetFromUTC, offset_minutes * 60)
                      : QDateTime(date, time, Qt::LocalTime);
}

bool RecordedTime::before(const RecordedTime &other) const
{
    // Known times sort before unknown ones; two unknown times are never before each other.
    if (known != other.known)
        return known;
    return known && moment() < other.moment();
}
