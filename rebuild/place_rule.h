// The rules that place a chunk of a recording on the card, in the order
// they are tried. A plan keeps, for every chunk, the rule that placed it,
// so that a verdict, a test or a card-world score can say which rule held
// and which failed.
#pragma once

#include <cstdint>

enum class PlaceRule : std::uint8_t {
    None,          // no rule held: the chunk is missing
    FileSystem,    // where the card's file system says the file's bytes lie, its samples checked there
    Carried,       // found with the chunk before it, which ran past its piece
    Spacing,       // where the spacing of the piece puts it, its samples checked there
    FrameMatch,    // a frame start of its length in the card map's bucket, the stretch's first
    Split,         // its head up to a cluster boundary, its rest right before the next chunk
    Chain,         // its samples' NAL chains walk where the spacing puts it
    NextPiece,     // its NAL chains walk on past the break, from a cluster of the next piece
    LastInMdat,    // the last chunk, up to the end its mdat header gives
    TailAtSpacing, // the last chunk, where the spacing puts it, up to a moov box
    TailByFrames,  // the last chunk, by frame starts up to a moov box
    Shaped,        // a chunk of another track where a located neighbour's spacing puts it, its samples of their format's shape there
    SameCluster,   // right after the chunk before, its samples holding there and ending in the cluster that chunk begins in (tried after Chain)
    AfterWrittenOver, // from its first sample that holds where the spacing puts it, a file begun later having written over the samples before it
};

const char *place_rule_name(PlaceRule rule);
