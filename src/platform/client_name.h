#pragma once
// The client identity the store protocols name this device by.

#include <string>

// A UUID without dashes (32 hexadecimal characters), made once and kept in
// the user default "uuid_tobe_used_in_clientname". Any thread.
std::string GetClientNameUUID();
