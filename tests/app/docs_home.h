#pragma once
// A saved documents account as an earlier run leaves it: user "u1" with its
// own password (no single sign-on) on the given device, written by the
// product's own writer into the data root that is current.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "documents/docs_manager.h"
#include "documents/model/docs_store.h"
#include "documents/model/stowbox_model.h"

namespace apptest {

inline void writeSavedDocsAccount(const std::string& deviceID) {
  auto saved = std::make_shared<DocsStore>();
  saved->userID = "u1";
  saved->usingSSO = false;
  saved->stowboxModel = std::make_shared<StowboxModel>();
  saved->stowboxModel->userModel().qzUserID = "u1";
  saved->stowboxModel->userModel().qzDeviceID = deviceID;
  ASSERT_TRUE(DocsManager::sharedDocsManager().writeDocsStore(saved));
}

}  // namespace apptest
