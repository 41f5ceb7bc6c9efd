// The capture filter expression built from the project's filter records, checked against libpcap's
// compiler as the oracle.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include "engine/capture/live_capture.h"
#include "engine/project/project.h"

namespace {

// One filter row for a case: its kind and its condition text, which FilterList copies into both
// the label and the expression of the record.
struct Condition {
  uint8_t kind;
  const char* expression;
};

struct ExpressionCase {
  const char* title;
  std::vector<Condition> conditions;
  const char* expected;
};

// Owns the FilterRecords it allocates and deletes them in its destructor, so each case's list
// lives only for one pass of the loop that builds it.
class FilterList {
 public:
  explicit FilterList(const std::vector<Condition>& conditions) {
    for (const Condition& c : conditions) {
      auto* record = new FilterRecord{};
      // snprintf with "%s" cuts text longer than the field and always ends it with a terminator.
      std::snprintf(record->label, sizeof record->label, "%s", c.expression);
      record->kind = c.kind;
      std::snprintf(record->expression, sizeof record->expression, "%s", c.expression);
      list_.AddTail(record);
    }
  }
  ~FilterList() {
    for (FilterRecord* r : list_.items<FilterRecord>()) delete r;
  }
  const PtrList* list() const { return &list_; }

 private:
  PtrList list_;
};

// Going by the expected strings, each kind's conditions are joined with " or " inside parentheses,
// and the groups are joined with " and " in the order address, port, protocol, size. Kind 7 is
// dropped.
TEST(CaptureFilterExpression, JoinsKindsInOrder) {
  const std::vector<ExpressionCase> cases = {
      {"no filters", {}, ""},
      {"one port", {{kFilterPort, "udp port 53"}}, "(udp port 53)"},
      {"two addresses and a size",
       {{kFilterAddress, "host 10.0.0.1"}, {kFilterAddress, "host 10.0.0.2"}, {kFilterSize, "less 100"}},
       "(host 10.0.0.1 or host 10.0.0.2) and (less 100)"},
      {"kinds in fixed order whatever the list order",
       {{kFilterSize, "greater 60"}, {kFilterProtocol, "tcp"}, {kFilterPort, "port 80"}, {kFilterAddress, "net 10.0.0.0/8"}},
       "(net 10.0.0.0/8) and (port 80) and (tcp) and (greater 60)"},
      {"list order inside a kind",
       {{kFilterProtocol, "udp"}, {kFilterPort, "port 1"}, {kFilterProtocol, "icmp"}, {kFilterProtocol, "arp"}},
       "(port 1) and (udp or icmp or arp)"},
      {"unknown kinds are left out", {{7, "tcp"}, {kFilterPort, "port 2"}}, "(port 2)"},
  };
  for (const auto& c : cases) {
    FilterList filters(c.conditions);
    EXPECT_EQ(build_filter_expression(filters.list()), c.expected) << c.title;
  }
  // A null list gives an empty expression rather than a failure.
  EXPECT_EQ(build_filter_expression(nullptr), "");
}

TEST(CaptureFilterExpression, LongListsAreNotCut) {
  std::vector<Condition> conditions;
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) texts.push_back("host 10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
  // texts is complete before any pointer is taken, so no reallocation leaves these c_str()
  // pointers dangling.
  for (const auto& t : texts) conditions.push_back({kFilterAddress, t.c_str()});
  FilterList filters(conditions);
  std::string expression = build_filter_expression(filters.list());
  EXPECT_EQ(expression.front(), '(');
  EXPECT_NE(expression.find("host 10.1.0.199)"), std::string::npos);
  // Two parentheses, plus 199 separators of 4 characters (200 * 4 - 4 = 796), plus the sum of the
  // condition lengths.
  EXPECT_EQ(expression.size(), 2 + 200 * 4 - 4 + [&] {
              size_t n = 0;
              for (const auto& t : texts) n += t.size();
              return n;
            }());
}

TEST(CaptureFilterExpression, BuiltExpressionsCompile) {
  // A dead handle with Ethernet link type gives pcap_compile its context without opening any
  // device.
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
  ASSERT_NE(dead, nullptr);
  FilterList filters({{kFilterAddress, "host 10.0.0.1"},
                      {kFilterAddress, "host 10.0.0.2"},
                      {kFilterPort, "udp port 53"},
                      {kFilterProtocol, "udp"},
                      {kFilterSize, "less 100"}});
  std::string expression = build_filter_expression(filters.list());
  struct bpf_program program {};
  // Optimisation is on and 0x00FFFFFF goes in as the netmask. A result of 0 means libpcap accepted
  // the built expression.
  EXPECT_EQ(pcap_compile(dead, &program, expression.c_str(), 1, 0x00FFFFFF), 0) << pcap_geterr(dead);
  pcap_freecode(&program);
  pcap_close(dead);
}

}  // namespace
