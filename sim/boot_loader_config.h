#pragma once
// What a simulated boot loader is: dialect and level, identity, password,
// flash layout and the routine images it recognises, and its fault switches.
// Qt-free.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct BootRoutineImage {
  enum Kind : std::uint8_t { Clear, Write, Prot, Sprot };
  Kind kind = Clear;
  std::uint32_t address = 0;  // where it must lie in RAM when executed
  std::vector<std::uint8_t> bytes;
};

struct BootLoaderFaults {
  int silentSub = -1;          // no reply to this SDO sub-index (or command byte in the command dialect)
  int abortSub = -1;           // an abort in reply to it
  bool refusePassword = false;
  bool wrongSignature = false;
  bool skipUploadSequence = false;   // the second segment of every block upload is numbered 3
  bool firstUploadSegment80 = false;
  bool wrongUploadCrc = false;
  bool refuseDownloadCrc = false;
  bool wordSumOffByOne = false;
  bool writeStatusZero = false;
  int corruptAddress = -1;     // this flash byte reads back inverted
  bool wrongNode = false;        // the command connect reply names the next node
  bool wrongIdentifier = false;  // replies go out on the reply identifier + 1
  int powerOnDelayMs = 0;        // deaf this long after the first frame it hears
  bool repeatUploadSequence = false;  // the second segment of every block upload repeats number 1
  bool earlyLastSegment = false;      // block upload: the first segment carries the last-segment bit
  bool endFrame80 = false;            // the block upload's end frame is exactly 0x80
  bool strayDuplicate = false;        // every reply (not the upload segments) goes out twice
  bool loseOneUploadSegment = false;  // the second segment of the first block upload is lost on the way
  int lateSub = -1;            // the reply to this sub-index (command byte) comes `lateMs` late
  int lateMs = 0;
  int ignoredBootHeaders = 0;  // the boot ROM hears the first this many boot-code headers but never answers them
};

struct BootLoaderConfig {
  int level = 2;  // 0 command dialect, 1-4 the SDO dialect's P01-P04
  std::uint8_t node = 1;
  std::uint16_t commandRequestId = 0x7E0;  // command dialect identifiers
  std::uint16_t commandReplyId = 0x7E1;
  std::array<std::uint8_t, 6> signature{};
  std::string bootVersion = "B100";
  std::string extendedText = "SIM BOOT LOADER ";
  std::string password;  // "" takes the profile data's BootPassword
  std::uint8_t aliveStatus = 0;
  std::uint8_t aliveExtra = 0;  // the byte after status 0x0E
  std::vector<std::array<std::uint32_t, 2>> ranges;  // writable flash, end inclusive
  std::uint8_t eraseValue = 0xFF;
  std::uint32_t pageSize = 256;
  std::uint32_t pageBufferAddress = 0x100000;
  std::uint32_t pageParameterAddress = 0x100800;
  std::uint16_t flashSizeKB = 512;
  bool swapPageAddress = true;
  std::vector<BootRoutineImage> routines;
  bool bootRom = false;  // the 50 kbit/s boot ROM on 0x555/0x556
  // The boot code the boot ROM expects (as the code's own bytes); with it, the
  // boot loader comes up only after exactly these bytes arrived.
  std::vector<std::uint8_t> bootCode;
  bool bootCodeWordSwap = false;  // the data frames carry words swapped
  int bootRomStartMs = 500;       // from the last boot-code frame to the boot loader
  // Entered on this frame (identifier and first data bytes), on an SDO connect
  // to 0x1F50 or on a command connect; left on an NMT reset. Until then the
  // node's application answers.
  bool hasPreMessage = false;
  std::uint16_t preMessageId = 0;
  std::vector<std::uint8_t> preMessageData;
  bool startInBootLoader = false;
  int replyDelayMs = 0;  // every reply comes this late
  BootLoaderFaults faults;
};

// A [boot_loader] section of a controller description file, key by key.
// Routine files are read relative to `folder`. Qt-free.
class BootLoaderSectionReader {
 public:
  BootLoaderSectionReader(BootLoaderConfig& config, std::string folder) : config_(config), folder_(std::move(folder)) {}
  // "" when the key and value are fine, else why not.
  std::string Key(const std::string& key, const std::string& value);
  // Checks the section as a whole.
  std::string Finish();

 private:
  std::string Fault(const std::string& spec);
  BootLoaderConfig& config_;
  std::string folder_;
  std::vector<std::string> seen_;
  bool nodeGiven_ = false;
};

}  // namespace sim
