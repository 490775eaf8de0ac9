// Reading a text value of the registry into a caller's fixed buffer, shared by the settings
// getters and ReadRootPath, so the bound and the zero-fill rules live in one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/registry.h"

namespace lp::settings {

// Reads a text value (of one of the types accepted: REG_SZ, and REG_EXPAND_SZ unless
// plainOnly) into a zero-filled buffer; false when it is missing, of another type, or does not
// fit with its terminator (the buffer is then all zero). status, when given, gets the store's
// answer: NotFound only when the value does not exist, which alone lets a getter store its
// default (a busy store or a text too long for the buffer is not a missing value).
bool readTextValue(const lp::reg::Key& key, const char* name, char* buffer, size_t size,
                   bool plainOnly = false, lp::reg::Status* status = nullptr);

}  // namespace lp::settings
