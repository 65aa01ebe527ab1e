/*
 * Defines the shared list-operation cursor, zero at program start, and ResetCursor, which zeroes
 * each field again.
 */
#include "core/remote/remote_cursor.h"

std::uint8_t RemoteMenuCode = 0;
std::uint16_t RemoteRow = 0;
std::int32_t RemoteGridRow = 0;
std::uint8_t RemoteStepO = 0;
std::uint16_t RemoteEntryCount = 0;

namespace remote {

void ResetCursor() {
  RemoteMenuCode = 0;
  RemoteRow = 0;
  RemoteGridRow = 0;
  RemoteStepO = 0;
  RemoteEntryCount = 0;
}

}  // namespace remote
