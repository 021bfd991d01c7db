#pragma once
// The Secret Service schema of the credential entry (Linux only): shared by the store and by
// tests that write raw items into it.
#include <libsecret/secret.h>

namespace morvane::platform {

const SecretSchema* secret_service_entry_schema();

}  // namespace morvane::platform
