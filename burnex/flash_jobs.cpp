/*
 * Runs the flash write, read and verify jobs over a Transfers link, in the SDO dialect (segmented
 * or block transfers) or in the plain command dialect, and computes the counts and checksums the
 * jobs use. Write and verify walk the configured ranges clipped to the loaded image, skipping
 * whole unused pages or chunks; the read job reads every range in full. Each job clears done and
 * state, reports percent as it goes, and on failure drains the link before storing the result. A
 * stop returns without touching the status. A write needs flashErased set to 1 and clears it on
 * success.
 */
#include "burnex/flash_jobs.h"

#include <algorithm>
#include <vector>

#include "burnex/results.h"

namespace burnex {

namespace {

std::uint8_t B(std::uint32_t value, int shift) { return static_cast<std::uint8_t>(value >> shift); }

// A range with both bounds zero ends the list, so every range loop stops there.
bool RangeEmpty(const FlashConfig& c, int i) { return c.rangeStart[i] == 0 && c.rangeEnd[i] == 0; }

// Skips ranges that end below the lowest loaded byte. Returns kMaxRanges when none reaches it, so
// the callers' loops do not run.
int FirstRangeFrom(const FlashConfig& c, std::uint32_t imageMin) {
  int i = 0;
  while (i < kMaxRanges && c.rangeEnd[i] < imageMin) ++i;
  return i;
}

// Unused bytes from `address` on, stopping at the first used byte or after `stop`.
std::uint32_t UnusedRun(const FlashImages& images, std::uint32_t address, std::uint32_t stop) {
  // The image-end test comes before the used lookup, which keeps the index inside images.used.
  std::uint32_t count = 0;
  while (address + count <= stop && address + count < kImageBytes && !images.used[address + count]) ++count;
  return count;
}

// A range as the write job and the count walk it: the first page start and
// the stop address, both inside the range.
struct PageSpan {
  std::uint32_t start;
  std::uint32_t stop;
};

PageSpan SpanOf(const FlashConfig& c, const FlashImages& images, int i) {
  const std::uint32_t page = c.pageSize;
  // Start is the page boundary at or below the first loaded byte, raised to the range start if
  // that boundary lies before it. Stop is the last byte of the page that holds the last loaded
  // byte, capped at the range end. Boundaries count from address 0. Example: with page 0x100,
  // range 0x1000-0x1FFF and image 0x1234-0x1567, start is 0x1200 and stop is 0x15FF.
  std::uint32_t start = std::max(c.rangeStart[i], images.imageMin) / page * page;
  if (start < c.rangeStart[i]) start = c.rangeStart[i];
  std::uint64_t stop = std::uint64_t{std::min(c.rangeEnd[i], images.imageMax)} + 1;
  stop = (stop + page - 1) / page * page;
  if (stop > 0) stop -= 1;
  if (stop > c.rangeEnd[i]) stop = c.rangeEnd[i];
  return {start, static_cast<std::uint32_t>(stop)};
}

// Scales part/whole to 0..scale: 500 of 2000 at scale 100 gives 25. An empty whole reports full,
// and larger results are capped at scale.
std::int32_t Ratio(std::uint64_t part, std::uint64_t whole, std::int32_t scale) {
  if (whole == 0) return scale;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(part * scale / whole, static_cast<std::uint64_t>(scale)));
}

}  // namespace

// Example with a = 0x012345. Above 64 KB: without swap {0x01,0x23,0x45,0}, with swap
// {0x45,0x23,0x01,0}. Up to 64 KB: without swap {0x23,0x45,0,0}, with swap {0x45,0x23,0x01,0}, or
// in SDO {0,0x45,0x23,0x01}. The dialect matters only up to 64 KB.
std::array<std::uint8_t, 4> PageAddressBytes(std::uint32_t a, std::uint16_t flashSizeKB, bool swap, bool sdo) {
  if (flashSizeKB > 64) {
    if (!swap) return {B(a, 16), B(a, 8), B(a, 0), 0};
    return {B(a, 0), B(a, 8), B(a, 16), B(a, 24)};
  }
  if (!swap) return {B(a, 8), B(a, 0), 0, 0};
  if (sdo) return {0, B(a, 0), B(a, 8), B(a, 16)};
  return {B(a, 0), B(a, 8), B(a, 16), 0};
}

std::uint16_t ImageWordSum(const FlashImages& images) {
  // Every word outside the loaded range is two fill bytes: only the range is
  // read. The sum wraps, and only its low 16 bits count.
  const std::uint32_t fillWord = images.firmwareFill * 0x101u;
  // An empty image (min above max) is all fill words; a fill of 0xFF gives 0xFFFF per word.
  if (images.imageMin > images.imageMax) return static_cast<std::uint16_t>(fillWord * (kImageBytes / 2));
  // The read span is widened to whole words: an image of 0x101-0x104 reads 0x100 through 0x105,
  // which is three words.
  const std::uint32_t first = images.imageMin & ~1u;
  const std::uint32_t last = images.imageMax | 1u;  // below kImageBytes, which is even
  std::uint32_t sum = fillWord * ((kImageBytes - (last - first + 1)) / 2);
  // Low byte first: 0x34 followed by 0x12 adds 0x1234.
  for (std::uint32_t i = first; i < last; i += 2) sum += images.firmware[i] | (images.firmware[i + 1] << 8);
  return static_cast<std::uint16_t>(sum);
}

bool PageSizeUsable(const FlashConfig& c) {
  if (c.pageSize == 0 || c.pageSize > 65535) return false;
  return !(c.useSdoDialect && c.blockTransfer && c.pageSize > kMaxBlockBytes);
}

std::uint32_t CountBytesToWrite(const FlashConfig& c, const FlashImages& images) {
  // A zero page size returns before the page divisions below.
  if (c.pageSize == 0) return 0;
  std::uint64_t sum = 0;
  std::uint32_t a = 0;
  // Ranges are walked while the address is not above the highest loaded byte,
  // so a last byte at the start of a range is counted too.
  for (int i = FirstRangeFrom(c, images.imageMin); i < kMaxRanges && !RangeEmpty(c, i) && a <= images.imageMax; ++i) {
    const PageSpan span = SpanOf(c, images, i);
    a = span.start;
    // Whole unused pages from the current address are skipped, then one segment of at most
    // kSegmentBytes is counted. The skip is tried again after every segment, not only at page
    // ends.
    while (a <= span.stop) {
      const std::uint32_t k = UnusedRun(images, a, span.stop);
      a += k / c.pageSize * c.pageSize;
      if (a > span.stop) break;
      const std::uint32_t n = std::min<std::uint32_t>(kSegmentBytes, span.stop - a + 1);
      a += n;
      sum += n;
    }
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
}

std::uint32_t RangeBytes(const FlashConfig& c) {
  std::uint64_t sum = 0;
  // Ranges whose end lies below their start add nothing. Example: 0x0000-0x0FFF and 0x2000-0x2FFF
  // give 0x2000.
  for (int i = 0; i < kMaxRanges && !RangeEmpty(c, i); ++i)
    if (c.rangeEnd[i] >= c.rangeStart[i]) sum += c.rangeEnd[i] - c.rangeStart[i] + 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
}

// ---- write job ----

namespace {

// One write run. sent_ counts bytes across all ranges and drives both progress values against
// job.totalBytes; the dialect is fixed at construction.
class WriteJob {
 public:
  explicit WriteJob(JobContext& x) : x_(x), t_(x.transfers), c_(x.config), images_(x.images), sdo_(c_.useSdoDialect) {}

  CanResult Run();

 private:
  CanResult Pointer(std::uint32_t address) {
    return sdo_ ? t_.SdoSet(0x10, address) : t_.Plain(CommandAddress(t_.RequestId(), 0x10, address));
  }
  CanResult Ask(const FlashFrame& frame) { return sdo_ ? t_.Request(frame) : t_.Plain(frame); }
  // Skips only whole unused pages and counts them in pageCounter, so the page address Run computes
  // stays in step with the data address.
  void SkipEmpty(std::uint32_t& address, std::uint32_t stop, std::uint32_t& pageCounter) {
    const std::uint32_t n = UnusedRun(images_, address, stop) / c_.pageSize;
    address += n * c_.pageSize;
    pageCounter += n;
  }
  // Progress on a 0-10000 scale, alongside the percent Run stores after each page.
  void Progress() { x_.job.progressHR.store(Ratio(sent_, x_.job.totalBytes, 10000)); }
  CanResult SendPage(std::uint32_t& address, std::uint32_t stop, std::uint32_t& left);
  CanResult WritePage(std::uint32_t pageAddress);
  CanResult Close();

  JobContext& x_;
  Transfers& t_;
  const FlashConfig& c_;
  const FlashImages& images_;
  const bool sdo_;
  std::uint64_t sent_ = 0;
};

CanResult WriteJob::SendPage(std::uint32_t& address, std::uint32_t stop, std::uint32_t& left) {
  // In the SDO dialect one call sends the whole page; in the command dialect it sends one frame.
  if (sdo_) {
    // The page goes out whole, also when the range ends inside it; bytes past
    // the image take the fill value.
    std::vector<std::uint8_t> page(c_.pageSize);
    // The fill byte read from the ERASE line if there was one, else 0xFF.
    const std::uint8_t fill = c_.fillByteSet ? c_.fillByte : 0xFF;
    for (std::uint32_t k = 0; k < c_.pageSize; ++k) {
      const std::uint64_t a = std::uint64_t{address} + k;
      page[k] = a < kImageBytes ? images_.firmware[a] : fill;
    }
    // Each page is a transfer of its own: initiate with the page size, then send. A failed
    // initiate returns before any data goes out.
    const CanResult init = c_.blockTransfer ? t_.InitiateBlock(c_.pageSize) : t_.InitiateSegmented(c_.pageSize);
    if (init != result::kOk) return init;
    const CanResult r = c_.blockTransfer ? t_.SendBlock(page.data(), page.size(), x_.waitDelayMs)
                                         : t_.SendSegmented(page.data(), page.size());
    if (r != result::kOk) return r;
    address += c_.pageSize;
    sent_ += c_.pageSize;
    // left at 0 tells Run the page is complete and must be written.
    left = 0;
    Progress();
    return result::kOk;
  }
  FlashFrame frame = MakeFrame(t_.RequestId(), {0x11});
  // Command 0x11 carries up to seven data bytes after the command byte. The frame stops early at
  // the page end (left) or the span end (stop), and bytes at or past the image end go out as 0xFF,
  // not the fill byte.
  while (left > 0 && address <= stop && frame.length < 8) {
    frame.data[frame.length++] = address < kImageBytes ? images_.firmware[address] : 0xFF;
    ++address;
    --left;
    ++sent_;
  }
  Progress();
  return t_.Plain(frame);
}

CanResult WriteJob::WritePage(std::uint32_t pageAddress) {
  // Three steps in order: point at the page parameter, store the page-address bytes there, then
  // run the write routine. Run resets the pointer to the page buffer afterwards.
  if (const CanResult r = Pointer(c_.pageParameterAddress); r != result::kOk) return r;
  const auto bytes = PageAddressBytes(pageAddress, c_.flashSizeKB, c_.swapPageAddress, sdo_);
  const FlashFrame form = sdo_ ? MakeFrame(t_.RequestId(), {0x23, 0x50, 0x1F, 0x11, bytes[0], bytes[1], bytes[2], bytes[3]})
                               : MakeFrame(t_.RequestId(), {0x11, bytes[0], bytes[1], bytes[2], bytes[3]});
  if (const CanResult r = Ask(form); r != result::kOk) return r;
  // The job's execute waits the ordinary 2 s.
  const FlashFrame execute = !sdo_               ? CommandAddress(t_.RequestId(), 0x13, c_.routineAddress)
                             : c_.residentWrite ? SdoWord(t_.RequestId(), 0x64, 0)
                                                : SdoWord(t_.RequestId(), 0x13, c_.routineAddress);
  // In SDO, a resident write routine is started with 0x64 and no address; every other case uses
  // 0x13 with the routine address.
  return Ask(execute);
}

CanResult WriteJob::Close() {
  // With finalCheck, 0x66 is sent under kFinalCheckTimeout before any dialect check.
  if (c_.finalCheck) {
    if (const CanResult r = t_.WithTimeout(kFinalCheckTimeout, SdoWord(t_.RequestId(), 0x66, 0), true); r != result::kOk)
      return r;
  }
  // SDO block compares the target's sum with ImageWordSum, low byte in reply byte 4 and high byte
  // in byte 5. SDO segmented expects 1 in byte 4 and then closes the session. The command dialect
  // has no closing check.
  if (sdo_ && c_.blockTransfer) {
    FlashFrame reply{};
    const FlashFrame ask = MakeFrame(t_.RequestId(), {0x40, 0x50, 0x1F, 0x62, 0, 0, 0, 0});
    if (const CanResult r = t_.Request(ask, reply); r != result::kOk) return r;
    const std::uint16_t sum = ImageWordSum(images_);
    if (reply.data[4] != B(sum, 0) || reply.data[5] != B(sum, 8)) return result::kCrcError;
  } else if (sdo_) {
    FlashFrame reply{};
    if (const CanResult r = t_.Request(MakeFrame(t_.RequestId(), {0x53, 0x50, 0x1F, 0x22}), reply); r != result::kOk)
      return r;
    if (reply.data[4] != 1) return result::kCrcError;
    return t_.Close();
  }
  return result::kOk;
}

CanResult WriteJob::Run() {
  JobStatus& job = x_.job;
  // Without a completed erase the job returns kNotErased, which RunWriteJob stores as a failure.
  if (job.flashErased != 1) return result::kNotErased;
  if (sdo_ && !c_.blockTransfer) {
    if (const CanResult r = t_.Request(MakeFrame(t_.RequestId(), {0x27, 0x50, 0x1F, 0x21, 0, 0, 0})); r != result::kOk)
      return r;
  }
  // Cleared only after the erase check and the SDO set-up request, so an early return leaves done
  // as it was.
  job.done.store(0);
  job.state.store(0);
  BootLink& link = t_.Link();
  std::uint32_t address = 0;
  // address keeps the previous span's end position, so no range is started once a span has passed
  // the highest loaded byte.
  for (int i = FirstRangeFrom(c_, images_.imageMin);
       i < kMaxRanges && !RangeEmpty(c_, i) && address <= images_.imageMax && !link.Stopped(); ++i) {
    const PageSpan span = SpanOf(c_, images_, i);
    address = span.start;
    std::uint32_t left = c_.pageSize;
    std::uint32_t pageCounter = 0;
    if (const CanResult r = Pointer(c_.pageBufferAddress); r != result::kOk) return r;
    SkipEmpty(address, span.stop, pageCounter);
    while (address <= span.stop && !link.Stopped()) {
      if (const CanResult r = SendPage(address, span.stop, left); r != result::kOk) return r;
      // A range that ends inside a page writes that page now.
      if (left > 0 && address <= span.stop) continue;
      job.percent.store(Ratio(sent_, job.totalBytes, 100));
      // Counted from span.start, because address has already moved on. With start 0x1200, page
      // 0x100 and counter 2, the page address is 0x1400.
      const std::uint32_t pageAddress = span.start + pageCounter * c_.pageSize;
      ++pageCounter;
      // Skipped before WritePage so the test below knows whether loaded data remain in the span.
      SkipEmpty(address, span.stop, pageCounter);
      left = c_.pageSize;
      if (const CanResult r = WritePage(pageAddress); r != result::kOk) return r;
      // The command dialect always points back at the page buffer after a page; SDO does so only
      // when more of the span remains.
      if (address <= span.stop || !sdo_) {
        if (const CanResult r = Pointer(c_.pageBufferAddress); r != result::kOk) return r;
      }
    }
  }
  // A stop skips the closing checks, and the callers leave the status as it was.
  if (link.Stopped()) return result::kOk;
  return Close();
}

// ---- read and verify jobs ----

CanResult ReadRange(JobContext& x, UploadSession& session, std::uint32_t from, std::uint32_t stop, bool verify,
                    std::uint32_t chunkSize) {
  // Reads from `from` through `stop` chunk by chunk into the session. Only verify skips whole
  // chunks of unused bytes; a plain read takes every byte.
  Transfers& t = x.transfers;
  const FlashConfig& c = x.config;
  std::uint32_t chunk = chunkSize;
  bool shortened = false;
  std::uint32_t address = from;
  auto skipEmpty = [&] {
    if (!verify) return;
    address += UnusedRun(x.images, address, stop) / chunk * chunk;
  };
  skipEmpty();
  if (c.useSdoDialect && !c.blockTransfer) {
    if (const CanResult r = t.Request(MakeFrame(t.RequestId(), {0x27, 0x50, 0x1F, 0x15, 63, 0, 0})); r != result::kOk)
      return r;
  }
  while (address <= stop) {
    // A stop ends the range with kTimeOut; the job functions test Stopped first, so this result is
    // never stored.
    if (t.Link().Stopped()) return result::kTimeOut;
    // In the SDO block dialect the last chunk is cut once to the bytes left, so 100 remaining
    // bytes give a chunk of 100.
    if (c.useSdoDialect && c.blockTransfer && stop + 1 - address < chunk && !shortened) {
      chunk = stop + 1 - address;
      shortened = true;
    }
    session.StartChunk(address, stop, static_cast<std::uint16_t>(chunk));
    CanResult r;
    if (c.useSdoDialect) {
      r = c.blockTransfer ? t.BlockUploadChunk(session) : t.SegmentedUploadChunk(session);
    } else {
      // One read request per reply; the chunk only paces the progress.
      r = result::kOk;
      while (r == result::kOk && session.Remaining() > 0 && session.Address() <= stop && !session.Mismatch())
        r = t.CommandRead(session);
    }
    if (r != result::kOk) return r;
    // A mismatch found in this chunk ends the range with kVerifyError.
    if (session.Mismatch()) return result::kVerifyError;
    address = session.Address();
    if (verify) {
      // Verify progress is the position within the loaded image. The guard keeps address -
      // imageMin from wrapping, and a one-byte image has a zero span, which Ratio reports as 100.
      if (address > x.images.imageMin)
        x.job.percent.store(Ratio(address - x.images.imageMin, x.images.imageMax - x.images.imageMin, 100));
    } else {
      // Read progress is the session's byte count against totalBytes.
      x.job.percent.store(Ratio(session.ByteCount(), x.job.totalBytes, 100));
    }
    skipEmpty();
  }
  return result::kOk;
}

UploadTarget TargetOf(JobContext& x) {
  return UploadTarget{x.images.readImageAndMap, x.images.readImageAndMap + kImageBytes, x.images.firmware,
                      kImageBytes, &x.imageLock};
}

std::uint32_t ChunkOf(const FlashConfig& c) {
  return c.useSdoDialect && c.blockTransfer ? kBlockUploadChunk : kSegmentedUploadChunk;
}

// A job that fails leaves nothing behind for the next request to take as
// its reply.
void Failed(JobContext& x, CanResult r) {
  // The link is drained before the state is stored.
  x.transfers.Link().Drain();
  x.job.state.store(r);
}

}  // namespace

void RunWriteJob(JobContext& x) {
  const CanResult r = WriteJob(x).Run();
  if (x.transfers.Link().Stopped()) return;  // a stop keeps the status as it was
  if (r != result::kOk) {
    Failed(x, r);
    return;
  }
  x.job.percent.store(100);
  x.job.progressHR.store(10000);
  // A finished write clears the erase mark, so the next write needs a new erase.
  x.job.flashErased = 0;
  // done is set last, after the final progress values.
  x.job.done.store(1);
}

void RunReadJob(JobContext& x) {
  const FlashConfig& c = x.config;
  x.job.done.store(0);
  x.job.state.store(0);
  UploadSession session(TargetOf(x));
  // Every range is read in full regardless of what the image holds; ranges whose end lies below
  // their start are skipped.
  for (int i = 0; i < kMaxRanges && !RangeEmpty(c, i); ++i) {
    if (c.rangeEnd[i] < c.rangeStart[i]) continue;
    const CanResult r = ReadRange(x, session, c.rangeStart[i], c.rangeEnd[i], false, ChunkOf(c));
    // Stop is tested before the result, so a stop returns without storing its kTimeOut.
    if (x.transfers.Link().Stopped()) return;
    if (r != result::kOk) {
      Failed(x, r);
      return;
    }
  }
  // The SDO session is closed once, after all ranges; its failure is stored unless a stop caused
  // it.
  if (c.useSdoDialect) {
    if (const CanResult r = x.transfers.Close(); r != result::kOk) {
      if (!x.transfers.Link().Stopped()) Failed(x, r);
      return;
    }
  }
  x.job.state.store(0);
  x.job.done.store(1);
}

void RunVerifyJob(JobContext& x) {
  const FlashConfig& c = x.config;
  const FlashImages& images = x.images;
  x.job.done.store(0);
  x.job.state.store(0);
  UploadSession session(TargetOf(x));
  session.SetVerifyMode(true);
  CanResult r = result::kOk;
  std::uint32_t address = 0;
  // Ranges are compared while the address is not above the highest loaded
  // byte, so a last byte at the start of a range is compared too.
  for (int i = FirstRangeFrom(c, images.imageMin);
       r == result::kOk && i < kMaxRanges && !RangeEmpty(c, i) && address <= images.imageMax; ++i) {
    // Each range is clipped to the loaded image. A range with no loaded bytes is skipped, and the
    // loop ends at the first failure, a mismatch included.
    const std::uint32_t from = std::max(c.rangeStart[i], images.imageMin);
    const std::uint32_t stop = std::min(c.rangeEnd[i], images.imageMax);
    if (from > stop) continue;
    r = ReadRange(x, session, from, stop, true, ChunkOf(c));
    address = session.Address();
  }
  if (x.transfers.Link().Stopped()) return;
  // A mismatch does not drain the link, and the SDO session is still closed before the mismatch is
  // reported.
  if (r != result::kOk && r != result::kVerifyError) {
    Failed(x, r);
    return;
  }
  if (c.useSdoDialect) {
    if (const CanResult closed = x.transfers.Close(); closed != result::kOk) {
      if (!x.transfers.Link().Stopped()) Failed(x, closed);
      return;
    }
  }
  if (r == result::kVerifyError) {
    // The mismatch address is stored before the state, and done is set last.
    x.job.mismatchAddress.store(session.MismatchAddress());
    x.job.state.store(result::kVerifyError);
  } else {
    x.job.percent.store(100);
    x.job.state.store(0);
  }
  x.job.done.store(1);
}

CanResult ReadDisplayPage(Transfers& t, std::vector<std::uint8_t>& page) {
  std::size_t filled = 0;
  std::uint32_t address = kDisplayPageAddress;
  // Each 0x12 read at the running address returns reply byte 0 followed by up to seven data bytes.
  // A 16-byte page takes 7, 7 and then 2 bytes.
  while (filled < page.size()) {
    FlashFrame reply{};
    if (const CanResult r = t.Plain(CommandAddress(t.RequestId(), 0x12, address), reply); r != result::kOk) return r;
    const std::size_t n = std::min<std::size_t>({reply.length > 1 ? reply.length - 1u : 0u, 7, page.size() - filled});
    if (n == 0) return result::kTimeOut;
    std::copy_n(reply.data + 1, n, page.begin() + static_cast<std::ptrdiff_t>(filled));
    filled += n;
    address += static_cast<std::uint32_t>(n);
  }
  return result::kOk;
}

CanResult WriteDisplayPage(Transfers& t, const FlashConfig& c, const std::vector<std::uint8_t>& page) {
  const std::uint16_t id = t.RequestId();
  if (const CanResult r = t.Plain(CommandAddress(id, 0x10, c.pageBufferAddress)); r != result::kOk) return r;
  // Page bytes go out in frames of at most kSegmentBytes after command 0x11, all to the page
  // buffer.
  for (std::size_t done = 0; done < page.size();) {
    const std::size_t n = std::min<std::size_t>(kSegmentBytes, page.size() - done);
    FlashFrame frame = MakeFrame(id, {0x11});
    std::copy_n(page.begin() + static_cast<std::ptrdiff_t>(done), n, frame.data + 1);
    frame.length = static_cast<std::uint8_t>(n + 1);
    if (const CanResult r = t.Plain(frame); r != result::kOk) return r;
    done += n;
  }
  // Then the page address goes to the page parameter, 0x13 runs the write routine, and the pointer
  // is set back to the page buffer.
  if (const CanResult r = t.Plain(CommandAddress(id, 0x10, c.pageParameterAddress)); r != result::kOk) return r;
  // Always the command-dialect byte layout (sdo false), whatever dialect the configuration uses.
  const auto b = PageAddressBytes(kDisplayPageAddress, c.flashSizeKB, c.swapPageAddress, false);
  if (const CanResult r = t.Plain(MakeFrame(id, {0x11, b[0], b[1], b[2], b[3]})); r != result::kOk) return r;
  if (const CanResult r = t.Plain(CommandAddress(id, 0x13, c.routineAddress)); r != result::kOk) return r;
  return t.Plain(CommandAddress(id, 0x10, c.pageBufferAddress));
}

}  // namespace burnex
