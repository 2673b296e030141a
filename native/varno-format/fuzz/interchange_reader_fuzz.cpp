// libFuzzer target for the XLIFF and TMX reader. Any input must either read
// to its end or stop with an InterchangeError; never crash, abort or leak.
// Unit ids come out unique, complex units carry their raw XML, and reading
// through the prefetching thread gives the same records as reading in turn.
//
// The first byte chooses the format (bit 0), the mode (bits 1-2) and the
// caller's languages (bits 3-4); the second the batch size; the rest is the
// file.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "varno/interchange_prefetch.hpp"
#include "varno/interchange_reader.hpp"

namespace {

struct Outcome {
  std::vector<std::string> ids;
  std::vector<std::string> sources;
  std::string error;
};

std::string path_of(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void check_record(const varno::InterchangeRecord& record, std::set<std::string>& seen) {
  if (!seen.insert(record.unit_id).second) std::abort();  // ids must be unique
  if (record.complex != record.raw_xml.has_value()) std::abort();
}

template <class NextBatch>
Outcome read_with(NextBatch&& next) {
  Outcome outcome;
  std::set<std::string> seen;
  while (true) {
    varno::InterchangeBatch batch = next();
    for (const auto& record : batch.records) {
      check_record(record, seen);
      outcome.ids.push_back(record.unit_id);
      outcome.sources.push_back(record.source);
    }
    if (batch.error) {
      outcome.error = batch.error->message;
      return outcome;
    }
    if (batch.records.empty()) return outcome;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t batch_size = 1 + data[1] % 16;
  const int fd = ::memfd_create("varno-fuzz-ixr", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (size > 2 && ::write(fd, data + 2, size - 2) != static_cast<ssize_t>(size - 2)) std::abort();

  varno::InterchangeOpenOptions options;
  options.is_xliff = (flags & 1) != 0;
  options.mode = static_cast<varno::ReaderMode>(((flags >> 1) & 3) % 3);
  if (flags & 8) options.source_language = "en";
  if (flags & 16) options.target_language = "de";

  auto open = [&]() { return varno::open_interchange_reader(path_of(fd), options); };
  auto first = open();
  if (!first.ok()) {
    ::close(fd);
    return 0;
  }
  auto serial_reader = std::move(first).value();
  const Outcome serial = read_with([&] { return varno::read_interchange_batch(*serial_reader, batch_size); });

  auto second = open();
  if (!second.ok()) std::abort();  // the same file opened once already
  auto prefetch_reader = std::move(second).value();
  Outcome prefetched;
  {
    varno::InterchangePrefetcher prefetcher(*prefetch_reader, batch_size, 1);
    prefetched = read_with([&] { return prefetcher.next().batch; });
  }
  if (prefetched.ids != serial.ids || prefetched.sources != serial.sources || prefetched.error != serial.error) {
    std::abort();
  }
  ::close(fd);
  return 0;
}
