/*
 * Maps each placement rule to the short label a verdict, test or score prints for it.
 */
#include "rebuild/place_rule.h"

const char *place_rule_name(PlaceRule rule)
{
    switch (rule) {
    case PlaceRule::None: return "missing";
    case PlaceRule::FileSystem: return "file system";
    case PlaceRule::Carried: return "carried";
    case PlaceRule::Spacing: return "spacing";
    case PlaceRule::FrameMatch: return "frame match";
    case PlaceRule::Split: return "split";
    case PlaceRule::Chain: return "chain";
    case PlaceRule::NextPiece: return "next piece";
    case PlaceRule::LastInMdat: return "last in mdat";
    case PlaceRule::TailAtSpacing: return "tail at spacing";
    case PlaceRule::TailByFrames: return "tail by frames";
    case PlaceRule::Shaped: return "shaped";
    case PlaceRule::SameCluster: return "same cluster";
    case PlaceRule::AfterWrittenOver: return "after written over";
    }
    // A value outside the enumerators, which a cast from its byte can produce, gets the same label
    // as None.
    return "missing";
}
