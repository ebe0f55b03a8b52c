#include "store/discovery/srv_records.h"

#include <ares.h>

#include <algorithm>
#include <random>

std::optional<std::vector<SrvRecord>> parseSrvReply(const unsigned char* reply, int length) {
  if (!reply || length <= 0) return std::nullopt;
  ares_srv_reply* head = nullptr;
  if (ares_parse_srv_reply(reply, length, &head) != ARES_SUCCESS) return std::nullopt;
  std::vector<SrvRecord> out;
  for (auto* r = head; r; r = r->next)
    out.push_back({r->priority, r->weight, r->port, r->host ? std::string(r->host) : std::string()});
  ares_free_data(head);
  return out;
}

std::optional<SrvRecord> chooseSrvRecord(const std::vector<SrvRecord>& records, const SrvWeightDraw& draw) {
  if (records.empty()) return std::nullopt;
  uint16_t best = records.front().priority;
  for (auto& r : records) best = std::min(best, r.priority);
  // RFC 2782: weight-0 records first, then a running sum against a draw in [0, total].
  std::vector<const SrvRecord*> group;
  for (auto& r : records)
    if (r.priority == best && r.weight == 0) group.push_back(&r);
  for (auto& r : records)
    if (r.priority == best && r.weight != 0) group.push_back(&r);
  uint32_t total = 0;
  for (auto* r : group) total += r->weight;
  if (total == 0) return *group.front();
  uint32_t pick;
  if (draw) {
    pick = std::min(draw(total), total);
  } else {
    static thread_local std::mt19937 gen{std::random_device{}()};
    pick = std::uniform_int_distribution<uint32_t>(0, total)(gen);
  }
  uint32_t sum = 0;
  for (auto* r : group) {
    sum += r->weight;
    if (sum >= pick) return *r;
  }
  return *group.back();
}

std::optional<std::string> serverAddressForSrvRecord(const SrvRecord& record) {
  std::string target = record.target;
  if (!target.empty() && target.back() == '.') target.pop_back();
  if (target.empty() || target.size() > 253 || record.port == 0) return std::nullopt;
  for (char c : target) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return std::nullopt;
  }
  if (record.port == 443) return "https://" + target;
  if (record.port == 80) return "http://" + target;
  return target + ":" + std::to_string(record.port);
}
