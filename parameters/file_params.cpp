/*
 * Holds the loaded parameter-file records and flags; the release also gives their memory back.
 */
#include "parameters/file_params.h"

std::vector<FileParamRecord> FileParams;
std::uint8_t FileLoaded = 0;
std::uint8_t FileLoadedSinceReceive = 0;

void ReleaseFileParams() {
  FileParams.clear();
  FileParams.shrink_to_fit();
}
