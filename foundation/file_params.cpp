/*
 * Defines the file-parameter globals; ReleaseFileParams empties the rows and requests their
 * storage back.
 */
#include "foundation/file_params.h"

std::vector<FileParamRecord> FileParams;
std::uint8_t FileLoaded = 0;
std::uint8_t FileLoadedSinceReceive = 0;
std::int32_t FileRelease = 0;
std::uint8_t FileTransferActive = 0;

void ReleaseFileParams() {
  FileParams.clear();
  FileParams.shrink_to_fit();
}
