/*
 * Turns raw directory bytes of FAT and exFAT into listings of entries, live and deleted, and
 * judges whether one 512-byte sector could be directory slots. The FAT reader gathers long-name
 * slots until a short entry comes, keeps the long name only when its parts sit directly before
 * that entry in order and their checksum matches its short name, and otherwise names the entry
 * from its 8.3 bytes. The exFAT reader takes a whole entry set at a time and checks its set
 * checksum, stream slot and name slots. Slots that fit neither are counted as damaged, and both
 * readers stop at the first slot whose first byte is 0.
 */
#include "scan/directory_entries.h"

#include <QTextCodec>
#include <cstring>

namespace {

// FAT and exFAT directory slots are both 32 bytes.
constexpr std::size_t SLOT = 32;
constexpr unsigned char FAT_DELETED = 0xE5;
constexpr unsigned char FAT_LONG_NAME = 0x0F;
constexpr unsigned char FAT_DIRECTORY = 0x10;
constexpr unsigned char FAT_LABEL = 0x08;
constexpr unsigned char EXFAT_IN_USE = 0x80;
constexpr unsigned char EXFAT_FILE = 0x85;
constexpr unsigned char EXFAT_STREAM = 0xC0;
constexpr unsigned char EXFAT_NAME = 0xC1;
constexpr std::size_t EXFAT_NAME_CHARS = 15;
// In UTF-16 units.
constexpr int NAME_MOST = 255;

// Both file systems store fields little-endian; le32 and le64 are built from halves, so `b` must
// hold 2, 4 or 8 bytes.
std::uint16_t le16(const unsigned char *b) { return std::uint16_t(b[0] | b[1] << 8); }
std::uint32_t le32(const unsigned char *b) { return le16(b) | std::uint32_t(le16(b + 2)) << 16; }
std::uint64_t le64(const unsigned char *b) { return le32(b) | std::uint64_t(le32(b + 4)) << 32; }

// What no FAT name may hold; exFAT forbids the same.
bool forbidden_in_name(char16_t c)
{
    return c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>'
           || c == '?' || c == '\\' || c == '|';
}

bool valid_long_name(const QString &name)
{
    // The dot names are the directory's own and its parent's entries, never a file's name.
    if (name.isEmpty() || name.size() > NAME_MOST || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (forbidden_in_name(c.unicode()))
            return false;
    return true;
}

bool valid_short_char(unsigned char c)
{
    // Short names forbid these beyond what long names forbid; sizeof - 1 keeps the terminating
    // zero out of the search.
    static const char forbidden[] = "\"*+,./:;<=>?[\\]|";
    return c >= 0x20 && c != 0x7F && std::memchr(forbidden, c, sizeof forbidden - 1) == nullptr;
}

// The 11 name bytes of a short entry, a deleted one's first byte aside.
bool valid_short_name(const unsigned char *e)
{
    // A deleted entry's first byte is E5, and a name truly beginning with E5 stores 05, so in
    // either case that byte says nothing of the name and is not checked.
    if (e[0] == ' ')
        return false;
    for (int i = e[0] == FAT_DELETED || e[0] == 0x05 ? 1 : 0; i < 11; ++i)
        if (!valid_short_char(e[i]))
            return false;
    return true;
}

QString oem_text(const QByteArray &bytes)
{
    // Looked up once; Latin-1 when Qt has no such codec.
    static QTextCodec *codec = QTextCodec::codecForName("IBM 850");
    return codec ? codec->toUnicode(bytes) : QString::fromLatin1(bytes);
}

QString short_name_text(const unsigned char *e)
{
    QByteArray base(reinterpret_cast<const char *>(e), 8), ext(reinterpret_cast<const char *>(e + 8), 3);
    // Deleting overwrote the first byte, so the letter it held is unknown and shown as '_'.
    if (std::uint8_t(base[0]) == FAT_DELETED)
        base[0] = '_';
    else if (base[0] == char(0x05))  // a name whose first byte really is E5
        base[0] = char(FAT_DELETED);
    while (base.endsWith(' '))
        base.chop(1);
    while (ext.endsWith(' '))
        ext.chop(1);
    // Windows keeps an all-lower-case base or extension as flags.
    QString b = oem_text(base), x = oem_text(ext);
    // Bit 3 of byte 12 is for the base, bit 4 for the extension: "NAME    TXT" with 0x18 there
    // reads "name.txt".
    if (e[12] & 0x08)
        b = b.toLower();
    if (e[12] & 0x10)
        x = x.toLower();
    // An extension of spaces gives no dot: "README     " reads "README".
    return x.isEmpty() ? b : b + QLatin1Char('.') + x;
}

// One long-name slot's 13 UTF-16 characters, in order.
void long_name_chars(const unsigned char *e, char16_t *out)
{
    // Byte offsets of the slot's characters: five in bytes 1 to 10, six in 14 to 25, two in 28 to
    // 31; attribute, type, checksum and cluster fields lie between.
    static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i)
        out[i] = char16_t(le16(e + at[i]));
}

// One long-name slot as read; `slot` lets the assembly check that the parts lie next to each other
// and to the short entry.
struct LongPart {
    std::size_t slot;
    unsigned char order;  // FAT_DELETED once deleted
    unsigned char checksum;
    char16_t chars[13];
};

// The name the parts give, nearest to the short entry first; empty when
// they do not run as one name (a live name's parts are numbered 1 to n,
// the last flagged; a deleted one's numbers are lost, so its slot order
// alone says).
QString assemble_long_name(const std::vector<LongPart> &parts, std::size_t short_slot, bool deleted)
{
    // Twenty parts already hold 260 characters, more than a name may have.
    if (parts.empty() || parts.size() > 20)
        return QString();
    std::u16string chars;
    const std::size_t n = parts.size();
    for (std::size_t k = 0; k < n; ++k) {
        // Parts are kept in slot order, so the last one gathered lies next to the short entry and
        // holds characters 1 to 13. A short entry at slot 5 with parts at slots 3 and 4: k = 0
        // takes slot 4 (order 0x01), k = 1 takes slot 3 (order 0x42, 0x40 marking the last).
        const LongPart &part = parts[n - 1 - k];  // k-th part of the name
        if (part.slot != short_slot - 1 - k || part.checksum != parts.back().checksum)
            return QString();
        if (deleted ? part.order != FAT_DELETED
                    : (part.order & 0x1F) != k + 1 || bool(part.order & 0x40) != (k + 1 == n))
            return QString();
        chars.append(part.chars, 13);
    }
    // A 15-character name in two parts gives 26 units with the 0 at 15; 15 is not below 13, and
    // units 16 to 25 must all be FFFF.
    const std::size_t end = chars.find(char16_t(0));
    if (end != std::u16string::npos) {
        // Only the last part may end early, padded with FFFF after the 0.
        if (end < (n - 1) * 13)
            return QString();
        for (std::size_t i = end + 1; i < chars.size(); ++i)
            if (chars[i] != 0xFFFF)
                return QString();
        chars.resize(end);
    }
    const QString name = QString::fromUtf16(chars.data(), int(chars.size()));
    return valid_long_name(name) ? name : QString();
}

bool is_dot_entry(const unsigned char *e, bool two)
{
    // The 11 name bytes must be "." or ".." padded with spaces, and the entry must be a directory.
    return std::memcmp(e, two ? "..         " : ".          ", 11) == 0 && (e[11] & FAT_DIRECTORY);
}

}  // namespace

// Rotates the sum right by one bit before adding each name byte; long-name slots hold this in byte
// 13.
std::uint8_t fat_short_name_checksum(const unsigned char *name11)
{
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = std::uint8_t(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

// Skips bytes 2 and 3, where the set keeps its checksum, and sums each slot's first byte with the
// in-use bit set, so a set whose in-use bits were cleared sums as it did with them set.
std::uint16_t exfat_set_checksum(const unsigned char *p, std::size_t slots)
{
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < slots * SLOT; ++i) {
        if (i == 2 || i == 3)
            continue;
        const unsigned char b = i % SLOT == 0 ? p[i] | EXFAT_IN_USE : p[i];
        sum = std::uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
    }
    return sum;
}

DirectoryListing read_fat_directory(const unsigned char *p, std::size_t len, bool fat32)
{
    DirectoryListing out;
    // Bytes short of a whole slot at the end are not read.
    const std::size_t slots = len / SLOT;
    std::vector<LongPart> parts;
    for (std::size_t i = 0; i < slots; ++i) {
        const unsigned char *e = p + i * SLOT;
        if (e[0] == 0x00) {
            out.ended = true;
            break;
        }
        const unsigned char attributes = e[11];
        // A slot whose type or cluster field is not zero is no long-name slot; it counts as
        // damaged, and the parts before it are dropped, since a name does not run across it.
        if ((attributes & 0x3F) == FAT_LONG_NAME) {
            if (e[12] != 0 || le16(e + 26) != 0) {
                ++out.damaged;
                parts.clear();
                continue;
            }
            LongPart part{i, e[0], e[13], {}};
            long_name_chars(e, part.chars);
            parts.push_back(part);
            continue;
        }
        // The gathered parts are this entry's name or nobody's; the swap leaves `parts` empty for
        // the next one.
        std::vector<LongPart> mine;
        mine.swap(parts);
        // Dot entries count only in the first two slots, and ".." is taken only after ".".
        if (i < 2 && is_dot_entry(e, i == 1)) {
            if (i == 0) {
                out.dots = true;
                // FAT32 keeps the cluster number's high 16 bits at byte 20; FAT12 and FAT16 have
                // only the low half at byte 26.
                out.own_cluster = (fat32 ? std::uint32_t(le16(e + 20)) << 16 : 0) | le16(e + 26);
            } else if (out.dots) {
                out.parent_cluster = (fat32 ? std::uint32_t(le16(e + 20)) << 16 : 0) | le16(e + 26);
            }
            continue;
        }
        // Any of the top two attribute bits set, or a name with forbidden bytes, means damage; its
        // gathered parts go with it.
        if ((attributes & 0xC0) || !valid_short_name(e)) {
            ++out.damaged;
            continue;
        }
        if (attributes & FAT_LABEL)
            continue;
        DirEntry entry;
        entry.deleted = e[0] == FAT_DELETED;
        entry.directory = attributes & FAT_DIRECTORY;
        entry.first_cluster = (fat32 ? std::uint32_t(le16(e + 20)) << 16 : 0) | le16(e + 26);
        // A directory's size field is not used; its size is given as 0.
        entry.size = entry.directory ? 0 : le32(e + 28);
        entry.written = fat_time(le16(e + 22), le16(e + 24));
        entry.offset = i * SLOT;
        // Only parts directly before this entry with its checksum are its
        // name. A deleted entry's first byte is gone: the long name says
        // what it was, and the checksum must agree with that.
        QString long_name = assemble_long_name(mine, i, entry.deleted);
        if (!long_name.isEmpty()) {
            unsigned char name11[11];
            std::memcpy(name11, e, 11);
            if (entry.deleted) {
                // The deleted entry's lost first byte is taken as the long name's first character
                // upper-cased, "clip.mp4" giving 'C', or '_' when that is no allowed ASCII
                // short-name byte; the checksum then tells whether the guess and the parts agree.
                const char16_t first = long_name[0].toUpper().unicode();
                name11[0] = first < 0x80 && valid_short_char(static_cast<unsigned char>(first))
                                    ? static_cast<unsigned char>(first) : static_cast<unsigned char>('_');
            }
            if (fat_short_name_checksum(name11) != mine.back().checksum)
                long_name.clear();
        }
        if (!long_name.isEmpty()) {
            entry.name = long_name;
            // With its long name, the entry begins at its first name slot.
            entry.offset = mine.front().slot * SLOT;
        } else {
            entry.name = short_name_text(e);
        }
        out.entries.push_back(entry);
    }
    return out;
}

DirectoryListing read_exfat_directory(const unsigned char *p, std::size_t len)
{
    DirectoryListing out;
    const std::size_t slots = len / SLOT;
    for (std::size_t i = 0; i < slots;) {
        const unsigned char *e = p + i * SLOT;
        const unsigned char type = e[0];
        if (type == 0x00) {
            out.ended = true;
            break;
        }
        // Only a file entry, 85 live or 05 deleted, begins a set; any other slot is stepped over
        // alone.
        if ((type | EXFAT_IN_USE) != EXFAT_FILE) {
            ++i;  // bitmap, up-case table, label, GUID, or a lone secondary
            continue;
        }
        const std::size_t secondaries = e[1];
        const bool deleted = !(type & EXFAT_IN_USE);
        // Two to eighteen secondaries: the stream slot plus 1 to 17 name slots of 15 characters,
        // 17 holding 255. The whole set must lie in the bytes given and match its checksum.
        bool whole = secondaries >= 2 && secondaries <= 18 && i + secondaries < slots
                     && exfat_set_checksum(e, secondaries + 1) == le16(e + 2);
        const unsigned char *stream = e + SLOT;
        std::size_t name_length = 0;
        for (std::size_t k = 1; whole && k <= secondaries; ++k) {
            const unsigned char t = e[k * SLOT];
            // A set is deleted as a whole; a mix is no set.
            if (bool(t & EXFAT_IN_USE) == deleted)
                whole = false;
            else if (k == 1)
                whole = (t | EXFAT_IN_USE) == EXFAT_STREAM;
        }
        if (whole) {
            // Stream byte 3 is the name length in characters: 20 characters need 2 name slots, so
            // at least 3 secondaries; any secondaries after the names are allowed.
            name_length = stream[3];
            const std::size_t name_slots = (name_length + EXFAT_NAME_CHARS - 1) / EXFAT_NAME_CHARS;
            whole = name_length > 0 && name_slots <= secondaries - 1;
            for (std::size_t k = 0; whole && k < name_slots; ++k)
                whole = (e[(2 + k) * SLOT] | EXFAT_IN_USE) == EXFAT_NAME;
        }
        if (!whole) {
            ++out.damaged;
            // Only the file slot is stepped over, so its secondaries are looked at one by one
            // after it.
            ++i;
            continue;
        }
        std::u16string chars;
        for (std::size_t c = 0; c < name_length; ++c) {
            const unsigned char *slot = e + (2 + c / EXFAT_NAME_CHARS) * SLOT;
            chars.push_back(char16_t(le16(slot + 2 + 2 * (c % EXFAT_NAME_CHARS))));
        }
        const QString name = QString::fromUtf16(chars.data(), int(chars.size()));
        if (valid_long_name(name)) {
            DirEntry entry;
            entry.name = name;
            entry.deleted = deleted;
            // Attributes at byte 4 of the file slot; the stream slot's flags bit 1 says the file
            // needs no FAT chain, and it holds the first cluster at 20 and the length at 24.
            entry.directory = le16(e + 4) & 0x10;
            entry.contiguous = stream[1] & 0x02;
            entry.first_cluster = le32(stream + 20);
            entry.size = le64(stream + 24);
            entry.written = exfat_time(le32(e + 12), e[21], e[23]);
            entry.offset = i * SLOT;
            out.entries.push_back(entry);
        } else {
            ++out.damaged;
        }
        // Steps over the whole set.
        i += secondaries + 1;
    }
    return out;
}

// Checks all 16 slots of a 512-byte sector; slots after an end marker are not checked, so three
// good entries followed by zeros give EntriesToEnd.
SectorLook fat_directory_sector(const unsigned char *sector)
{
    bool end = false;
    for (std::size_t i = 0; i < 512 / SLOT; ++i) {
        const unsigned char *e = sector + i * SLOT;
        if (e[0] == 0x00) {
            end = true;  // the slots after the end marker are never read
            continue;
        }
        if (end)
            continue;
        if ((e[11] & 0x3F) == FAT_LONG_NAME) {
            if (e[12] != 0 || le16(e + 26) != 0)
                return SectorLook::Neither;
        } else if ((e[11] & 0xC0) || (!valid_short_name(e) && !is_dot_entry(e, false) && !is_dot_entry(e, true))) {
            return SectorLook::Neither;
        }
    }
    return end ? SectorLook::EntriesToEnd : SectorLook::Entries;
}

SectorLook exfat_directory_sector(const unsigned char *sector)
{
    bool end = false;
    for (std::size_t i = 0; i < 512 / SLOT; ++i) {
        const unsigned char t = sector[i * SLOT];
        // Masking the in-use bit lets live and deleted types share a case; 80 alone is no end
        // marker.
        switch (t & ~EXFAT_IN_USE) {
        case 0x00:
            if (t != 0x00)
                return SectorLook::Neither;
            end = true;
            break;
        case 0x01: case 0x02: case 0x03: case 0x05:  // bitmap, up-case table, label, file
        case 0x20: case 0x21: case 0x22:             // GUID, TexFAT padding, access control
        case 0x40: case 0x41:                        // stream extension, name
        case 0x60: case 0x61:                        // vendor extension and allocation
            // After the end marker only empty slots may follow.
            if (end)
                return SectorLook::Neither;
            break;
        default:
            return SectorLook::Neither;
        }
    }
    return end ? SectorLook::EntriesToEnd : SectorLook::Entries;
}
