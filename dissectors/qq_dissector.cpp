// QQ protocol dissector: the 11-byte header (flag, version, command, sequence, QQ number) and the rest
// of the datagram as data. Nothing is checked: every datagram of UDP port 8000 is shown as QQ.
#include "dissectors/qq_dissector.h"

#include <epan/packet.h>
#include <epan/proto.h>

namespace {

// Each id starts at -1 and gets its real value from the registration calls in proto_register_oicq.
int proto_qq = -1;
int hf_qq_flag = -1;
int hf_qq_version = -1;
int hf_qq_command = -1;
int hf_qq_seq = -1;
int hf_qq_qqid = -1;
int hf_qq_data = -1;
gint ett_qq = -1;

constexpr guint kQqUdpPort = 8000;

// A value_string table must end with the {0, nullptr} entry.
const value_string qq_flag_vals[] = {
    {0x02, "QQ packet"},
    {0, nullptr},
};

const value_string qq_command_vals[] = {
    {0x0001, "Log out"},
    {0x0002, "Heart Message"},
    {0x0004, "Update User information"},
    {0x0005, "Search user"},
    {0x0006, "Get User informationBroadcast"},
    {0x0009, "Add friend no auth"},
    {0x000a, "Delete user"},
    {0x000b, "Add friend by auth"},
    {0x000d, "Set status"},
    {0x0012, "Confirmation of receiving message from server"},
    {0x0016, "Send message"},
    {0x0017, "Receive message"},
    {0x0018, "Retrieve information"},
    {0x001a, "Reserved "},
    {0x001c, "Delete Me"},
    {0x001d, "Request KEY"},
    {0x0021, "Cell Phone"},
    {0x0022, "Log in"},
    {0x0026, "Get friend list"},
    {0x0027, "Get friend online"},
    {0x0029, "Cell PHONE"},
    {0x0030, "Operation on group"},
    {0x0031, "Log in test"},
    {0x003c, "Group name operation"},
    {0x003d, "Upload group friend"},
    {0x003e, "MEMO Operation"},
    {0x0058, "Download group friend"},
    {0x005c, "Get level"},
    {0x0062, "Request login"},
    {0x0065, "Request extra information"},
    {0x0067, "Signature operation"},
    {0x0080, "Receive system message"},
    {0x0081, "Get statur of friend"},
    {0x00b5, "Get friend's statur of group"},
    {0, nullptr},
};

// 1 flag byte + 2 version + 2 command + 2 sequence + 4 QQ number = 11, which is also where the
// data field begins.
constexpr int kQqHeaderLength = 11;  // flag, version, command, sequence, QQ number

// Fills the protocol and info columns for every datagram, but builds the field tree only when a
// tree is requested. The fields sit at fixed big-endian offsets that match the header layout
// above.
int dissect_qq(tvbuff_t* tvb, packet_info* pinfo, proto_tree* tree, void* /*data*/) {
  col_set_str(pinfo->cinfo, COL_PROTOCOL, "QQ");
  col_clear(pinfo->cinfo, COL_INFO);
  col_set_str(pinfo->cinfo, COL_INFO, "QQ Protocol ");
  if (tree) {
    proto_item* item = proto_tree_add_item(tree, proto_qq, tvb, 0, -1, ENC_NA);
    proto_tree* qq_tree = proto_item_add_subtree(item, ett_qq);
    proto_tree_add_item(qq_tree, hf_qq_flag, tvb, 0, 1, ENC_BIG_ENDIAN);
    proto_tree_add_item(qq_tree, hf_qq_version, tvb, 1, 2, ENC_BIG_ENDIAN);
    proto_tree_add_item(qq_tree, hf_qq_command, tvb, 3, 2, ENC_BIG_ENDIAN);
    proto_tree_add_item(qq_tree, hf_qq_seq, tvb, 5, 2, ENC_BIG_ENDIAN);
    proto_tree_add_item(qq_tree, hf_qq_qqid, tvb, 7, 4, ENC_BIG_ENDIAN);
    // A datagram that ends with the header carries no data: the header alone is complete, not malformed.
    if (tvb_reported_length_remaining(tvb, kQqHeaderLength) > 0)
      proto_tree_add_item(qq_tree, hf_qq_data, tvb, kQqHeaderLength, -1, ENC_ASCII | ENC_NA);
  }
  // Claims the whole captured datagram, so no other dissector is offered what follows the header.
  return static_cast<int>(tvb_captured_length(tvb));
}

// The field and subtree arrays are static because the library keeps pointers to them after
// registration returns.
void proto_register_oicq() {
  static hf_register_info hf[] = {
      {&hf_qq_flag,
       {"Flag", "qq.flag", FT_UINT8, BASE_HEX, VALS(qq_flag_vals), 0x0, "Protocol Flag", HFILL}},
      {&hf_qq_version, {"Version", "qq.version", FT_UINT16, BASE_HEX, nullptr, 0x0, "Version-zz", HFILL}},
      {&hf_qq_command,
       {"Command", "qq.command", FT_UINT16, BASE_DEC, VALS(qq_command_vals), 0x0, "Command", HFILL}},
      {&hf_qq_seq, {"Sequence", "qq.seq", FT_UINT16, BASE_DEC, nullptr, 0x0, "Sequence", HFILL}},
      {&hf_qq_qqid, {"Data(QQ 号码)", "qq.qqid", FT_UINT32, BASE_DEC, nullptr, 0x0, nullptr, HFILL}},
      {&hf_qq_data, {"Data", "qq.data", FT_STRING, BASE_NONE, nullptr, 0x0, "Data", HFILL}},
  };
  static gint* ett[] = {&ett_qq};

  // Full name, short name and filter name. "qq" is the prefix that the field abbreviations such as
  // "qq.flag" extend.
  proto_qq = proto_register_protocol("腾讯QQ - 聊天工具", "QQ", "qq");
  proto_register_field_array(proto_qq, hf, G_N_ELEMENTS(hf));
  proto_register_subtree_array(ett, G_N_ELEMENTS(ett));
}

// Runs in the hand-off pass after proto_register_oicq, so proto_qq already holds its registered
// id.
void proto_reg_handoff_oicq() {
  dissector_handle_t handle = create_dissector_handle(dissect_qq, proto_qq);
  dissector_add_uint("udp.port", kQqUdpPort, handle);
}

}  // namespace

// The plugin struct is static so that the pointer handed over stays valid after this function
// returns.
void register_qq_dissector() {
  static const proto_plugin plugin = {proto_register_oicq, proto_reg_handoff_oicq};
  proto_register_plugin(&plugin);
}
