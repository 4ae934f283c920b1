// Reads the card's file systems into card_names: the volume on the whole
// card or in each partition the table names (boot sector, else its
// backup), every directory reachable from its root, live and deleted, and
// the directory runs the reading pass told by their structure. Reads go
// through the byte source and stop at a budget of the card's size / 128.
#pragma once

#include "scan/byte_source.h"
#include "scan/partition_table.h"

#include <cstdint>

class LostDirectories;

// `budget`: bytes it may read; 0 for the card's size / 128.
void read_found_names(ByteSource &source, std::uint64_t size, const PartitionTable &table,
                      const LostDirectories &lost, std::uint64_t budget = 0);
