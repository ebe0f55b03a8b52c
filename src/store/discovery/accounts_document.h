#pragma once
// The accounts document an accounts service answers: its accounts, each
// with its published flag, its service URLs and its annotated services,
// whose service records are handed out as service-record documents of
// their own. The full form keeps the records in the service-record
// namespace; the lite form in the accounts namespace.

#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kAccountsNamespace = "http://schemas.orvane.example/delivery-services/2-1/accounts";

// The four service URLs of an account or an annotated service; empty ones
// read as none.
struct AccountServiceURLs {
  std::optional<std::string> deviceRegistration, keyManagement, policyService, staTicketService;
};

struct AccountsServiceRecord {
  bool isStore = false;  // type "store", letter case ignored
  std::optional<std::string> name, srid;
  // The record alone: a "Services" document (version "1.0") in the
  // service-record namespace, as UTF-8 text.
  std::string recordDocument;
};

struct AccountsAnnotatedService {
  std::vector<AccountsServiceRecord> records;
  // Each falls back to the account's; all none when there is no record.
  AccountServiceURLs urls;
};

struct AccountsAccount {
  bool published = false;
  bool hasDetails = false;  // without details nothing below is read
  AccountServiceURLs urls;  // of the first details element
  std::vector<AccountsAnnotatedService> services;
};

struct AccountsDocument {
  bool lite = false;
  std::vector<AccountsAccount> accounts;
};

// None (why says why) for text that is no XML document.
std::optional<AccountsDocument> readAccountsDocument(const std::string& text, std::string* why = nullptr);
