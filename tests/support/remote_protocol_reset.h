#pragma once
// The remote protocol's globals and the engine state it shares, set back to
// their start, and the access profile a remote peer is reached by: one place
// for the hand-driven and bus fixtures and the remote benchmark. Header-only.

#include <cstdint>
#include <string>

#include "core/access/access_rules.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/remote/remote_frames.h"
#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"

namespace test {

inline void ResetRemoteProtocolForTesting() {
  ResetEngineStateForTesting();
  ResetEngineRecordsForTesting();
  ResetReplyProcessorForTesting();
  ResetRequestBuilderForTesting();
  engine::ResetConnectionEngineForTesting();
  remote::ResetTransportForTesting();
  remote::ResetSessionForTesting();
}

// The identifiers, log-in and not-available code of the remote peer.
inline void SetRemoteAccessForTesting(std::uint32_t requestId, std::uint32_t replyId, std::uint8_t notAvailable,
                                      const std::string& login) {
  Access.Profile.RemoteRequestId = requestId;
  Access.Profile.RemoteReplyId = replyId;
  Access.Profile.NotAvailableCode = notAvailable;
  Access.CurrentAccessText = login;
  RemoteReplyIdentifier.store(replyId);
}

}  // namespace test
