#pragma once
// What account discovery makes of a DNS SRV answer: the records c-ares
// parsed, the one to use (RFC 2782: lowest priority first, then a random
// pick weighted by weight) and the server address it names.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct SrvRecord {
  uint16_t priority = 0;
  uint16_t weight = 0;
  uint16_t port = 0;
  std::string target;
};

// The records of a DNS reply (the whole message), in the order delivered;
// none when c-ares cannot parse it as an SRV answer.
std::optional<std::vector<SrvRecord>> parseSrvReply(const unsigned char* reply, int length);

// Draws a number in [0, bound]; the default is a uniform random draw.
using SrvWeightDraw = std::function<uint32_t(uint32_t bound)>;

// The record to use, or none for an empty list.
std::optional<SrvRecord> chooseSrvRecord(const std::vector<SrvRecord>& records, const SrvWeightDraw& draw = {});

// Port 443: "https://" + target, port 80: "http://" + target, else
// target ":" port without a scheme. None for a target that is not a plain
// host name (letters, digits, '-', '_', '.'): the reply is outside input and
// may not steer the URL's user part, path or query; none for "." too, which
// says the service is not offered, and for port 0.
std::optional<std::string> serverAddressForSrvRecord(const SrvRecord& record);
