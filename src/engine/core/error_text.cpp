#include "engine/core/error_text.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/localized_strings.h"

namespace {

// Message numbers whose texts were retired; they all show "Unknown error".
bool isRetiredNumber(int n) {
  static const int kRetired[] = {2,  3,  4,  7,  9,  14, 15, 17, 18, 19, 20, 22, 23, 24, 27,
                                 28, 29, 32, 34, 35, 36, 37, 38, 40, 41, 42, 43, 44, 45, 46,
                                 47, 48, 49, 52, 69, 70, 71, 72, 73, 74, 75, 197, 198, 199, 200,
                                 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 213, 214};
  for (int r : kRetired)
    if (r == n) return true;
  return false;
}

}  // namespace

const std::map<uint32_t, const char*>& ErrorStringTableEnglish() {
  static const std::map<uint32_t, const char*> table = {
    {3, "OK"},
    {4, "Cancel"},
    {5, "Quit"},
    {6, "Continue"},
    {7, "Yes"},
    {8, "No"},
    {9, "Retry"},
    {10, "Help"},
    {11, "Close"},
    {20, "Details"},
    {31, "Connect"},
    {32, "Disconnect"},
    {60, "Accept"},
    {61, "Reject"},
    {63, "Reconnect"},
    {87, "Settings"},
    {104, "Open"},
    {105, "Save"},
    {106, "Browse"},
    {107, "Remove"},
    {110, "Done"},
    {1001, "An internal error occurred in Orvane RXP Client."},
    {1005, "Orvane RXP Client could not load a required module."},
    {1006, "Orvane RXP Client cannot allocate sufficient memory. Increase the “Minimum Size” in the “Memory” settings for the Orvane RXP Client."},
    {1008, "Cannot find encryption module “%s”. Session will be unencrypted."},
    {1010, "Cannot read connection file “%s”."},
    {1011, "Error in connection file “%s”: Cannot find section “%s”."},
    {1012, "Error in connection file “%s”."},
    {1013, "The connection file is too large."},
    {1016, "The connection could not be started."},
    {1021, "The connection settings are not valid."},
    {1025, "Cannot load the protocol driver."},
    {1026, "Cannot load the session driver."},
    {1030, "The logon script reported an error."},
    {1031, "The logon script could not be run."},
    {1033, "The session ended unexpectedly."},
    {1039, "The session could not be opened."},
    {1050, "Cannot get address for server “%s”"},
    {1051, "Connection to server “%s” failed."},
    {1053, "The server address is missing."},
    {1054, "No servers were found."},
    {1055, "The server list could not be read."},
    {1056, "A channel driver has no module name."},
    {1057, "The server name is too long."},
    {1058, "The server did not answer."},
    {1059, "The server closed the connection."},
    {1060, "The item is out of range."},
    {1061, "The connection timed out."},
    {1062, "The network is not available."},
    {1063, "The server name could not be resolved."},
    {1064, "The browser address is not valid."},
    {1065, "No application was named."},
    {1066, "The Orvane Server you have selected cannot be located."},
    {1067, "The published application cannot be found."},
    {1068, "The server is too busy."},
    {1076, "The proxy could not be reached."},
    {1078, "Orvane RXP Client error 1078."},
    {1079, "Orvane RXP Client error 1079."},
    {1080, "Orvane RXP Client error 1080."},
    {1081, "Orvane RXP Client error 1081."},
    {1082, "Orvane RXP Client error 1082."},
    {1083, "Orvane RXP Client error 1083."},
    {1084, "Orvane RXP Client error 1084."},
    {1085, "Orvane RXP Client error 1085."},
    {1086, "Orvane RXP Client error 1086."},
    {1087, "Orvane RXP Client error 1087."},
    {1088, "Orvane RXP Client error 1088."},
    {1089, "Orvane RXP Client error 1089."},
    {1090, "Orvane RXP Client error 1090."},
    {1091, "Orvane RXP Client error 1091."},
    {1092, "Orvane RXP Client error 1092."},
    {1093, "Orvane RXP Client error 1093."},
    {1094, "Orvane RXP Client error 1094."},
    {1095, "Orvane RXP Client error 1095."},
    {1096, "Orvane RXP Client error 1096."},
    {1097, "Orvane RXP Client error 1097."},
    {1098, "Orvane RXP Client error 1098."},
    {1099, "Orvane RXP Client error 1099."},
    {1100, "Orvane RXP Client error 1100."},
    {1101, "Orvane RXP Client error 1101."},
    {1102, "Orvane RXP Client error 1102."},
    {1103, "Orvane RXP Client error 1103."},
    {1104, "Orvane RXP Client error 1104."},
    {1105, "Orvane RXP Client error 1105."},
    {1106, "Orvane RXP Client error 1106."},
    {1107, "Orvane RXP Client error 1107."},
    {1108, "Orvane RXP Client error 1108."},
    {1109, "Orvane RXP Client error 1109."},
    {1110, "The connection failed."},
    {1111, "The server does not exist."},
    {1112, "No virtual channel is left."},
    {1113, "The Orvane Server you have selected is not accepting connections."},
    {1114, "Orvane RXP Client error 1114."},
    {1115, "Connection refused."},
    {1116, "Orvane RXP Client error 1116."},
    {1117, "Orvane RXP Client error 1117."},
    {1118, "Orvane RXP Client error 1118."},
    {1119, "Orvane RXP Client error 1119."},
    {1120, "The host name is not valid."},
    {1121, "Orvane RXP Client error 1121."},
    {1122, "Orvane RXP Client error 1122."},
    {1123, "Orvane RXP Client error 1123."},
    {1124, "Orvane RXP Client error 1124."},
    {1125, "Orvane RXP Client error 1125."},
    {1126, "Orvane RXP Client error 1126."},
    {1127, "Orvane RXP Client error 1127."},
    {1128, "Orvane RXP Client error 1128."},
    {1129, "Orvane RXP Client error 1129."},
    {1130, "Orvane RXP Client error 1130."},
    {1131, "Orvane RXP Client error 1131."},
    {1132, "Orvane RXP Client error 1132."},
    {1133, "Orvane RXP Client error 1133."},
    {1134, "Orvane RXP Client error 1134."},
    {1135, "Orvane RXP Client error 1135."},
    {1136, "The server sent a security certificate identifying \"%s\", the SSL connection was to \"%s\"."},
    {1137, "Orvane RXP Client error 1137."},
    {1138, "You have not chosen to trust \"%s\", the issuer of the server's security certificate."},
    {1139, "Orvane RXP Client error 1139."},
    {1140, "Orvane RXP Client error 1140."},
    {1141, "Orvane RXP Client error 1141."},
    {1142, "Orvane RXP Client error 1142."},
    {1143, "Orvane RXP Client error 1143."},
    {1144, "Orvane RXP Client error 1144."},
    {1145, "Orvane RXP Client error 1145."},
    {1146, "Orvane RXP Client error 1146."},
    {1147, "The server sent an expired security certificate.  The certificate \"%s\" is valid from %s to %s."},
    {1148, "Orvane RXP Client error 1148."},
    {1149, "Orvane RXP Client error 1149."},
    {1150, "Orvane RXP Client error 1150."},
    {1151, "Orvane RXP Client error 1151."},
    {1152, "Orvane RXP Client error 1152."},
    {1153, "Orvane RXP Client error 1153."},
    {1154, "Orvane RXP Client error 1154."},
    {1155, "Orvane RXP Client error 1155."},
    {1156, "Orvane RXP Client error 1156."},
    {1157, "Proxy connection failed: ProxyHost parameter required for custom proxy configurations"},
    {1158, "Orvane RXP Client error 1158."},
    {1159, "Orvane RXP Client error 1159."},
    {1160, "Orvane RXP Client error 1160."},
    {1161, "Orvane RXP Client error 1161."},
    {1162, "Orvane RXP Client error 1162."},
    {1163, "Orvane RXP Client error 1163."},
    {1164, "Orvane RXP Client error 1164."},
    {1165, "Orvane RXP Client error 1165."},
    {1166, "Orvane RXP Client error 1166."},
    {1167, "Orvane RXP Client error 1167."},
    {1168, "Orvane RXP Client error 1168."},
    {1169, "Orvane RXP Client error 1169."},
    {1170, "Orvane RXP Client error 1170."},
    {1171, "Orvane RXP Client error 1171."},
    {1172, "Orvane RXP Client error 1172."},
    {1173, "Orvane RXP Client error 1173."},
    {1174, "Orvane RXP Client error 1174."},
    {1175, "Orvane RXP Client error 1175."},
    {1176, "Orvane RXP Client error 1176."},
    {1177, "Orvane RXP Client error 1177."},
    {1178, "Orvane RXP Client error 1178."},
    {1179, "Orvane RXP Client error 1179."},
    {1180, "Orvane RXP Client error 1180."},
    {1181, "Orvane RXP Client error 1181."},
    {1182, "Orvane RXP Client error 1182."},
    {1183, "SSL Error %s: %s"},
    {1184, "Orvane RXP Client error 1184."},
    {1185, "Orvane RXP Client error 1185."},
    {1186, "Orvane RXP Client error 1186."},
    {1187, "Orvane RXP Client error 1187."},
    {1188, "Orvane RXP Client error 1188."},
    {1189, "Orvane RXP Client error 1189."},
    {1190, "Orvane RXP Client error 1190."},
    {1191, "Orvane RXP Client error 1191."},
    {1192, "Orvane RXP Client error 1192."},
    {1193, "Orvane RXP Client error 1193."},
    {1194, "Orvane RXP Client error 1194."},
    {1195, "Orvane RXP Client error 1195."},
    {1196, "Orvane RXP Client error 1196."},
    {1211, "Orvane RXP Client error 1211."},
    {1212, "Orvane RXP Client error 1212."},
    {1213, "Unknown error"},
  };
  return table;
}

const std::map<uint32_t, std::string>& ErrorStringTable() {
  static const std::map<uint32_t, std::string> table = [] {
    std::map<uint32_t, std::string> t;
    auto& strings = platform::LocalizedStrings::main();
    for (const auto& [id, english] : ErrorStringTableEnglish())
      t[id] = strings.localizedString(english, {}, "ZoxSdk_Localizable");
    return t;
  }();
  return table;
}

void LoadErrorString(char* buffer, int size, uint32_t messageId) {
  if (!buffer || size < 1) return;
  const auto& table = ErrorStringTable();
  auto it = table.find(messageId);
  const std::string& text = it == table.end() ? std::string() : it->second;
  size_t n = std::min(text.size(), size_t(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

uint32_t ErrorMessageIdForNumber(int number) {
  if (number < 1 || number > kErrorMessageNumberMax) number = kErrorMessageNumberMax;
  if (isRetiredNumber(number)) return kUnknownErrorId;
  return 1000u + uint32_t(number);
}

const char* GetErrorText(int number) {
  static char buffers[2][kErrorTextBufferSize];
  static std::atomic<bool> second{false};
  bool useSecond = second.exchange(!second.load());
  char* buffer = buffers[useSecond ? 1 : 0];
  LoadErrorString(buffer, kErrorTextBufferSize, ErrorMessageIdForNumber(number));
  return buffer;
}
