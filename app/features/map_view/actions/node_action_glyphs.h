#pragma once

namespace idealoom::node_action_glyphs {

// Material Icons code points of the node actions, shared by the context menu and the action bar.
inline constexpr char16_t rename = 0xE3C9;          // edit
inline constexpr char16_t addChild = 0xE148;        // add_circle_outline
inline constexpr char16_t addSibling = 0xE03B;      // playlist_add
inline constexpr char16_t expand = 0xE5D7;          // unfold_more
inline constexpr char16_t collapse = 0xE5D6;        // unfold_less
inline constexpr char16_t realign = 0xE97A;         // account_tree
inline constexpr char16_t cut = 0xE14E;             // content_cut
inline constexpr char16_t paste = 0xE14F;           // content_paste
inline constexpr char16_t style = 0xE40A;           // palette
inline constexpr char16_t icons = 0xE24E;           // insert_emoticon
inline constexpr char16_t properties = 0xE88F;      // info_outline
inline constexpr char16_t note = 0xE745;            // edit_note
inline constexpr char16_t link = 0xE157;            // link
inline constexpr char16_t tags = 0xE54E;            // local_offer
inline constexpr char16_t attributes = 0xE429;      // tune
inline constexpr char16_t details = 0xE26C;         // notes
inline constexpr char16_t aiExtend = 0xE663;        // auto_fix_high
inline constexpr char16_t aiNote = 0xE89C;          // note_add
inline constexpr char16_t aiChat = 0xE0CB;          // chat_bubble_outline
inline constexpr char16_t remove = 0xE872;          // delete
inline constexpr char16_t aiMenu = 0xE65F;          // auto_awesome
inline constexpr char16_t deselect = 0xE5CD;        // close

}  // namespace idealoom::node_action_glyphs
