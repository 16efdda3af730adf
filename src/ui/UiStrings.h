// The string tables of the suite's dialogs (the deliverables' texts by id).
#pragma once

namespace velmora::dialogs {

inline constexpr const char* kQuorCryptoStrings = "QuorCrypto";

// Registers the tables (idempotent).
void RegisterDialogStrings();

} // namespace velmora::dialogs
