#pragma once
// The session SDK's keychain class is the application's keychain interface
// under the SDK's own name: the same items and results.

#include "auth/keychain/jx_keychain_interface.h"

using ZoxSdkKeychainInterface = JXKeychainInterface;
