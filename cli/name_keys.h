// What the card's file systems remember of a found file, in the command
// line's JSON and text listings.
#pragma once

#include <QString>

class JsonWriter;
struct NamedEntry;

// "original_name", "original_folder", "recorded" and "deleted" of the
// object being written; a key whose value is not known is left out.
void write_name_keys(JsonWriter &w, const NamedEntry *entry);

// "named_files": each video, then each photo, the card names, with "kind"
// ("video" or "photo") and "number" beside the keys above; then
// "file_system_bytes_read", what reading the file systems cost.
void write_named_files(JsonWriter &w);

// "  DCIM/100MEDIA/GX010047.MP4  2024-05-03 14:22:10" for a text line; empty
// without a name.
QString name_suffix(const NamedEntry *entry);
