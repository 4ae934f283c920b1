// How each piece of a scan's state is put into a session file and read
// back: one writer and one reader per structure, side by side, so that a
// field added to a structure is one line in each. Readers bound every count
// by the structure's own ceiling and check what later code relies on (a
// moov copy at least as long as its box says); they never trust the file.
#pragma once

#include "rebuild/moov_pairing.h"
#include "rebuild/video_plan.h"
#include "recover/session_bytes.h"
#include "scan/byte_source.h"
#include "scan/card_map.h"
#include "scan/found_names.h"
#include "scan/found_names_reader.h"
#include "scan/lost_directories.h"
#include "scan/partition_table.h"
#include "scan/scan_tables.h"
#include "scan/step_grids.h"

#include <QByteArray>
#include <QHash>
#include <vector>

void write_areas(SessionWriter &w, const std::vector<CardArea> &areas);
std::vector<CardArea> read_areas(SessionReader &r, std::uint64_t card_size);

// How many of a card map's entries a session file holds already and will
// not change: a save writes only the entries past them. A frame whose
// length is not known yet and a box still being copied, with all after
// them, are written again by the next save.
struct MapKept {
    std::size_t frames = 0, moovs = 0, copies = 0, page_words = 0;
};
void write_card_map(SessionWriter &w, const CardMap &map, const MapKept &kept);
// Puts what write_card_map wrote into `map`, which holds what the file's
// saves before it gave.
void read_card_map(SessionReader &r, CardMap::Contents &map);

void write_builder(SessionWriter &w, const CardMapBuilder::State &state);
CardMapBuilder::State read_builder(SessionReader &r, const CardMap::Contents &map);

// `kept`: runs the file holds already; the last, while open, is not one.
void write_lost(SessionWriter &w, const LostDirectories &lost, std::size_t kept);
void read_lost(SessionReader &r, LostDirectories *lost);

void write_partitions(SessionWriter &w, const PartitionTable &table);
PartitionTable read_partitions(SessionReader &r);

void write_boots(SessionWriter &w, const BootCopies &boots);
BootCopies read_boots(SessionReader &r);

void write_grids(SessionWriter &w, const StepGrids &grids);
StepGrids read_grids(SessionReader &r);

// A plan's moov box is most often a box the card map holds a copy of: it
// is written as that copy's number then, not a second time.
using MoovCopies = QHash<QByteArray, quint32>;
MoovCopies moov_copies_of(const CardMap &map);
void write_plan(SessionWriter &w, const VideoPlan &plan, const MoovCopies &copies);
VideoPlan read_plan(SessionReader &r, const CardMap::Contents &map);

// The box each video was paired with, checked against the map's boxes:
// the planning reads the box the choice names into a buffer of its size.
void write_choices(SessionWriter &w, const std::vector<MoovChoice> &choices, std::size_t kept);
void read_choices(SessionReader &r, const CardMap::Contents &map, std::size_t most, std::vector<MoovChoice> &choices);

// Numbers in increasing order, each below `below`.
void write_rising(SessionWriter &w, const std::vector<std::uint32_t> &numbers);
std::vector<std::uint32_t> read_rising(SessionReader &r, std::size_t below);
// Adds the numbers write_rising wrote to `numbers`, in order.
void read_more_rising(SessionReader &r, std::size_t below, std::vector<std::uint32_t> &numbers);

void write_names(SessionWriter &w, const CardNames &names);
CardNames read_names(SessionReader &r);
