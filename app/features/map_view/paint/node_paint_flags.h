#pragma once

namespace idealoom {

// What the canvas knows about a node beyond its content; it decides the border, the glow and
// which badges are drawn and how strongly.
struct NodePaintFlags {
    bool selected = false;
    bool isRoot = false;
    bool pending = false;        // an AI edit is still being written
    bool dropTarget = false;     // a drag would drop onto this node
    bool searchHit = false;
    bool currentResult = false;  // the search result the search bar points at
    bool aiFlag = false;         // the node has AI contributions: the sparkle badge shows
    bool noteClickable = false;  // tapping the note badge does something
    bool linkClickable = false;
};

}  // namespace idealoom
