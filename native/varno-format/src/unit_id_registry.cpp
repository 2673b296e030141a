#include "varno/unit_id_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

namespace varno {

namespace {

constexpr std::uint64_t kMaxCounter = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint64_t kInitialSlots = 1024;
constexpr std::uint64_t kMaxSlots = std::uint64_t{1} << 59;  // slot_count * 32 must fit 64 bits
constexpr std::size_t kSlotBytes = 32;
constexpr std::size_t kWriteBufferBytes = 64 * 1024;
constexpr std::size_t kCompareChunkBytes = 8192;
constexpr std::uint64_t kCounterStart = 2;

IoError invalid_data(const char* message) { return IoError::custom(IoErrorKind::InvalidData, message); }
IoError size_overflow() { return invalid_data("unit ID registry size overflow"); }
IoError no_vacant_slot() { return invalid_data("unit ID registry table has no vacant slot"); }
IoError not_registered() { return IoError::custom(IoErrorKind::NotFound, "unit ID is not registered"); }
IoError counter_overflow() { return invalid_data("unit ID suffix counter overflow"); }

std::uint64_t saturating_load_limit(std::uint64_t slots) {
  // slots * 7 / 10 with a saturating multiplication
  if (slots > std::numeric_limits<std::uint64_t>::max() / 7) return std::numeric_limits<std::uint64_t>::max() / 10;
  return slots * 7 / 10;
}

// SipHash-1-3: a keyed hash, so that no input can be built to defeat the
// open addressing of a registry whose keys it cannot know.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t whole = n & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int j = 0; j < 8; ++j) m |= std::uint64_t{p[i + j]} << (8 * j);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t last = std::uint64_t{n & 0xFF} << 56;
  for (std::size_t j = 0; j < (n & 7); ++j) last |= std::uint64_t{p[whole + j]} << (8 * j);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t fresh_key() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device();
}

// The keys of the in-memory tables, drawn once per process: a registry is
// often made for a short list, where drawing keys would cost more than the
// list.
struct HashKeys {
  std::uint64_t k0;
  std::uint64_t k1;
};
const HashKeys& memory_keys() {
  static const HashKeys keys{fresh_key(), fresh_key()};
  return keys;
}

constexpr std::size_t kMemoryInitialSlots = 16;
constexpr std::size_t kEntryCounterBytes = 8;
constexpr std::size_t kEntryHeaderBytes = kEntryCounterBytes + 4;  // counter, then length
// Arena offsets (plus one) are 32-bit.
constexpr std::size_t kMaxArenaBytes = std::numeric_limits<std::uint32_t>::max() - 1;

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { reset(); }
  int fd() const noexcept { return fd_; }

 private:
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// A file in the system temporary directory that never has a name, so it is
// gone once closed, whatever way the process ends.
Result<File> create_unnamed_file() {
  const char* configured = std::getenv("TMPDIR");
  const std::filesystem::path directory = configured != nullptr && *configured != '\0' ? configured : "/tmp";
#ifdef O_TMPFILE
  while (true) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return File(fd);
    if (errno == EINTR) continue;
    // File systems without O_TMPFILE fall back to create-and-unlink.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return IoError::from_errno(errno);
    break;
  }
#endif
  std::string pattern = (directory / "varno-ids-XXXXXX").string();
  while (true) {
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
      File file(fd);
      if (::unlink(pattern.c_str()) != 0) return IoError::from_errno(errno);
      return file;
    }
    if (errno != EINTR) return IoError::from_errno(errno);
  }
}

std::optional<IoError> set_length(const File& file, std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return IoError::custom(IoErrorKind::InvalidInput, "file length exceeds the largest file offset");
  }
  while (::ftruncate(file.fd(), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return IoError::from_errno(errno);
  }
  return std::nullopt;
}

std::optional<IoError> read_exact(const File& file, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::pread(file.fd(), out, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    if (got == 0) return IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer");
    out += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return std::nullopt;
}

std::optional<IoError> write_exact(const File& file, const void* buffer, std::size_t size, std::uint64_t offset) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t put = ::pwrite(file.fd(), in, size, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    if (put == 0) return IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer");
    in += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return std::nullopt;
}

// One slot of the disk table: four native-order unsigned 64-bit fields.
struct Slot {
  std::uint64_t hash = 0;
  std::uint64_t key_offset = 0;
  std::uint64_t key_len_plus_one = 0;  // 0: vacant
  std::uint64_t counter = 0;

  bool vacant() const noexcept { return key_len_plus_one == 0; }
};
static_assert(sizeof(Slot) == kSlotBytes);

// A slot write as a run of the change log holds it: the slot number, then
// the slot.
struct LoggedSlot {
  std::uint64_t index;
  Slot slot;
};
static_assert(sizeof(LoggedSlot) == 40);

Result<File> create_table(std::uint64_t slot_count) {
  if (slot_count >= kMaxSlots) return size_overflow();
  auto file = create_unnamed_file();
  if (!file.ok()) return file;
  if (auto error = set_length(file.value(), slot_count * kSlotBytes)) return std::move(*error);
  return file;
}

// One byte per slot, held in memory: 0 for a vacant slot, else eight bits of
// the slot's hash (never 0). Slots are never vacated, so a 0 is known to be
// vacant without looking at the table, and a probe looks at a stored slot
// only when its byte matches (about one time in 255 for a different id).
std::uint8_t fingerprint(std::uint64_t hash) noexcept {
  const auto bits = static_cast<std::uint8_t>(hash >> 56);
  return bits != 0 ? bits : 1;
}

// Slot writes not yet in a file, at most `capacity`, each slot once (a later
// write replaces an earlier one), with an index from slot number to entry.
// The index is brought up to date only when asked (`find`): adding entries
// one by one as they come would cost a cache miss each, while a batch of
// them is indexed at a fraction of that.
class PendingSlots {
 public:
  explicit PendingSlots(std::size_t capacity) : capacity_(std::clamp<std::size_t>(capacity, 1, 1 << 24)) {
    std::size_t buckets = 2;
    while (buckets < capacity_ * 2) buckets *= 2;
    bucket_mask_ = buckets - 1;
    buckets_.assign(buckets, 0);
    entries_.reserve(capacity_);
  }

  bool empty() const noexcept { return entries_.empty(); }
  bool full() const noexcept { return entries_.size() >= capacity_; }
  const std::vector<LoggedSlot>& entries() const noexcept { return entries_; }

  // The pending write of a slot that has one.
  Slot& find(std::uint64_t index) noexcept {
    for (; indexed_ < entries_.size(); ++indexed_) {
      std::size_t b = bucket_of(entries_[indexed_].index);
      while (buckets_[b] != 0) b = (b + 1) & bucket_mask_;
      buckets_[b] = static_cast<std::uint32_t>(indexed_ + 1);
    }
    for (std::size_t b = bucket_of(index);; b = (b + 1) & bucket_mask_) {
      const std::uint32_t at = buckets_[b];
      if (entries_[at - 1].index == index) return entries_[at - 1].slot;
    }
  }

  // Adds the write of a slot that has none pending (not when `full()`).
  void add(std::uint64_t index, const Slot& slot) { entries_.push_back(LoggedSlot{index, slot}); }
  void replace(std::uint64_t index, const Slot& slot) noexcept { find(index) = slot; }

  void clear() noexcept {
    entries_.clear();
    if (indexed_ > 0) std::fill(buckets_.begin(), buckets_.end(), 0);
    indexed_ = 0;
  }

 private:
  std::size_t bucket_of(std::uint64_t index) const noexcept {
    return static_cast<std::size_t>((index * 0x9E3779B97F4A7C15ULL) >> 32) & bucket_mask_;
  }

  std::size_t capacity_;
  std::size_t bucket_mask_ = 0;
  std::vector<std::uint32_t> buckets_;  // entry number + 1; 0: empty
  std::vector<LoggedSlot> entries_;
  std::size_t indexed_ = 0;
};

// Where the current contents of an occupied slot are, one byte per slot:
// the table file (0), or run n of the change log (1 to 255); the pending
// writes are the run about to be written, numbered one past the last run
// written, so that writing it changes no slot's byte.
constexpr std::uint8_t kInTable = 0;
constexpr std::size_t kMaxRuns = 255;
struct Mark {
  std::uint8_t fingerprint = 0;
  std::uint8_t source = kInTable;
};

// Entries of a run per block of its in-memory index: a slot of a run is
// found with one read of at most one block (2,560 bytes).
constexpr std::size_t kRunBlock = 64;
// Slots of an old table read at once while the table is rebuilt.
constexpr std::size_t kCopyChunkSlots = 2048;
// Slots of a new table collected in memory before they are written out.
constexpr std::uint64_t kTableWindowSlots = 16'384;

// Writes the slots [begin, end) of a new table file from slots given in
// about increasing order of their place, through a window of the table held
// in memory that only moves forward: a window is written out whole (unless
// it holds no slot, which leaves that stretch of the file zero) when a slot
// beyond it arrives, and a slot behind it is written on its own. The file is
// zero where nothing was written, since it was made at its full length.
class TableWriter {
 public:
  TableWriter(const File& file, std::uint64_t begin, std::uint64_t end)
      : file_(&file), begin_(begin), end_(end), first_(begin),
        window_(static_cast<std::size_t>(std::min<std::uint64_t>(kTableWindowSlots, end - begin))) {}

  std::optional<IoError> store(std::uint64_t index, const Slot& slot) {
    if (index < first_) return write_exact(*file_, &slot, kSlotBytes, index * kSlotBytes);
    if (index >= first_ + window_.size()) {
      if (auto error = finish()) return error;
      first_ = begin_ + (index - begin_) / window_.size() * window_.size();
    }
    window_[static_cast<std::size_t>(index - first_)] = slot;
    used_ = true;
    return std::nullopt;
  }

  // Writes out the current window.
  std::optional<IoError> finish() {
    if (!used_) return std::nullopt;
    const std::uint64_t count = std::min<std::uint64_t>(window_.size(), end_ - first_);
    if (auto error = write_exact(*file_, window_.data(), static_cast<std::size_t>(count) * kSlotBytes,
                                 first_ * kSlotBytes)) {
      return error;
    }
    std::fill(window_.begin(), window_.end(), Slot{});
    used_ = false;
    return std::nullopt;
  }

 private:
  const File* file_;
  std::uint64_t begin_;
  std::uint64_t end_;
  std::uint64_t first_;
  std::vector<Slot> window_;
  bool used_ = false;
};

// The permutation that orders `entries` by slot number (a radix sort on the
// bits that a slot number below `slot_count` can have).
std::vector<std::uint32_t> order_by_slot(const std::vector<LoggedSlot>& entries, std::uint64_t slot_count) {
  struct Key {
    std::uint64_t index;
    std::uint32_t at;
  };
  const std::size_t n = entries.size();
  std::vector<Key> keys(n);
  std::vector<Key> scratch(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = Key{entries[i].index, static_cast<std::uint32_t>(i)};
  int bits = 0;
  while (bits < 64 && (std::uint64_t{1} << bits) < slot_count) ++bits;
  constexpr int kDigitBits = 11;
  std::vector<std::uint32_t> counts(std::size_t{1} << kDigitBits);
  for (int shift = 0; shift < bits; shift += kDigitBits) {
    std::fill(counts.begin(), counts.end(), 0);
    const std::uint64_t digit_mask = counts.size() - 1;
    for (const Key& key : keys) ++counts[(key.index >> shift) & digit_mask];
    std::uint32_t total = 0;
    for (auto& count : counts) total += std::exchange(count, total);
    for (const Key& key : keys) scratch[counts[(key.index >> shift) & digit_mask]++] = key;
    keys.swap(scratch);
  }
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = keys[i].at;
  return order;
}

}  // namespace

// The disk table keeps the table file as it was after the last rebuild and
// logs every later slot write: writes collect in memory (`pending_slot_writes`
// of them) and then go, ordered by slot number, as one run to the end of a
// change-log file, a third unnamed file. A growth (or a log of 255 runs)
// rebuilds the table from the old file and the log in one pass and empties
// the log; so a slot write costs no system call of its own, and the table
// file is only ever written in order.
//
// Held in memory beyond the 64 KiB heap write buffer and the 8 KiB compare
// buffer: two bytes per slot (a fingerprint of the hash and where the slot's
// current contents are; 4 MiB for the 2,097,152 slots of a million ids, 2.9
// to 5.7 bytes per id, and during a growth the new table's bytes as well:
// 6 bytes per old slot), the pending writes (40 bytes each plus 8 of index:
// 1.5 MiB by default, and as much again to order them), 8 bytes per 64
// logged writes, and while rebuilding a 4 KiB read buffer per run, a 64 KiB
// read buffer and two 512 KiB windows of the new table.
class UnitIdRegistry::DiskTable {
 public:
  DiskTable(File table, File heap, File log, std::uint64_t slot_count, HashFunction hash, std::size_t pending_slots)
      : table_(std::move(table)), heap_(std::move(heap)), log_(std::move(log)), slot_count_(slot_count),
        marks_(slot_count), pending_(pending_slots), hash_(hash),
        key0_(fresh_key()), key1_(fresh_key()) {
    buffer_.reserve(kWriteBufferBytes);
  }

  struct Found {
    bool found;
    std::uint64_t index;
    Slot slot;
    std::uint64_t hash;  // of the id looked up
  };

  Result<Registered> register_id(std::string_view id, std::uint64_t counter) {
    auto result = guard(register_unguarded(id, counter));
    return result;
  }

  void prefetch(std::string_view id) noexcept {
    const std::uint64_t h = hash(id);
    __builtin_prefetch(&marks_[h & (slot_count_ - 1)]);
  }

  Result<bool> contains(std::string_view id) {
    auto found = guard(lookup(id));
    if (!found.ok()) return std::move(found).error();
    return found.value().found;
  }

  Result<std::uint64_t> next_suffix(std::string_view id) {
    if (disk_failed_) return unavailable();
    if (auto error = make_room()) return guard_error(std::move(*error));
    auto found = lookup(id);
    if (!found.ok()) return guard_error(std::move(found).error());
    if (!found.value().found) return not_registered();
    Slot slot = found.value().slot;
    if (slot.counter + 1 > kMaxCounter) return counter_overflow();
    const std::uint64_t current = slot.counter;
    slot.counter += 1;
    write_slot(found.value().index, slot);
    return current;
  }

 private:
  struct Run {
    std::uint64_t offset;                   // of its first entry in the log file
    std::uint64_t count;                    // entries, in slot order
    std::vector<std::uint64_t> block_first; // slot number of each block's first entry
  };

  static IoError unavailable() {
    return IoError::custom(IoErrorKind::Other, "unit ID registry disk table is unavailable after an I/O failure");
  }

  template <class T>
  Result<T> guard(Result<T> result) {
    if (!result.ok()) {
      // A probe that found no vacant slot is not an I/O failure of the files,
      // but leaves the table unusable all the same.
      disk_failed_ = true;
    }
    return result;
  }
  IoError guard_error(IoError error) {
    disk_failed_ = true;
    return error;
  }

  std::uint64_t hash(std::string_view id) const { return hash_(key0_, key1_, id); }

  // Called before a lookup that may lead to a slot write, so that the write
  // itself always has room and never moves slots (a rebuild places them anew).
  std::optional<IoError> make_room() {
    if (!pending_.full()) return std::nullopt;
    if (runs_.size() + 1 == kMaxRuns) return rebuild(slot_count_);
    return write_run();
  }

  std::uint8_t pending_run() const noexcept { return static_cast<std::uint8_t>(runs_.size() + 1); }

  void write_slot(std::uint64_t index, const Slot& slot) {
    Mark& mark = marks_[index];
    if (mark.source == pending_run()) {
      pending_.replace(index, slot);
    } else {
      pending_.add(index, slot);
      mark.source = pending_run();
    }
    mark.fingerprint = fingerprint(slot.hash);
  }

  // The pending writes, ordered by slot number, appended to the log as a run.
  std::optional<IoError> write_run() {
    if (pending_.empty()) return std::nullopt;
    const auto& entries = pending_.entries();
    const std::uint64_t bytes = entries.size() * sizeof(LoggedSlot);
    if (log_length_ > std::numeric_limits<std::uint64_t>::max() - bytes) return size_overflow();
    const auto order = order_by_slot(entries, slot_count_);
    Run run{log_length_, entries.size(), {}};
    run.block_first.reserve((entries.size() + kRunBlock - 1) / kRunBlock);
    std::vector<LoggedSlot> chunk;
    chunk.reserve(kWriteBufferBytes / sizeof(LoggedSlot));
    std::uint64_t at = log_length_;
    auto write_chunk = [&]() -> std::optional<IoError> {
      if (auto error = write_exact(log_, chunk.data(), chunk.size() * sizeof(LoggedSlot), at)) return error;
      at += chunk.size() * sizeof(LoggedSlot);
      chunk.clear();
      return std::nullopt;
    };
    for (std::size_t n = 0; n < order.size(); ++n) {
      const LoggedSlot& entry = entries[order[n]];
      if (n % kRunBlock == 0) run.block_first.push_back(entry.index);
      chunk.push_back(entry);
      if (chunk.size() == chunk.capacity()) {
        if (auto error = write_chunk()) return error;
      }
    }
    if (!chunk.empty()) {
      if (auto error = write_chunk()) return error;
    }
    log_length_ = at;
    runs_.push_back(std::move(run));
    pending_.clear();
    return std::nullopt;
  }

  // The slot's entry in run `number`, read from the log.
  Result<Slot> read_logged(std::uint8_t number, std::uint64_t index) const {
    const Run& run = runs_[number - 1];
    const auto after = std::upper_bound(run.block_first.begin(), run.block_first.end(), index);
    const auto block = static_cast<std::uint64_t>(after - run.block_first.begin());
    if (block > 0) {
      const std::uint64_t first = (block - 1) * kRunBlock;
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kRunBlock, run.count - first));
      std::array<LoggedSlot, kRunBlock> entries;
      if (auto error = read_exact(log_, entries.data(), count * sizeof(LoggedSlot),
                                  run.offset + first * sizeof(LoggedSlot))) {
        return std::move(*error);
      }
      const auto end = entries.begin() + static_cast<std::ptrdiff_t>(count);
      const auto it = std::lower_bound(entries.begin(), end, index,
                                       [](const LoggedSlot& entry, std::uint64_t n) { return entry.index < n; });
      if (it != end && it->index == index) return it->slot;
    }
    // The log is private to this table; not finding what it wrote there
    // means the file does not read back what was written.
    return IoError::from_errno(EIO);
  }

  // The current contents of an occupied slot.
  Result<Slot> read_slot(std::uint64_t index) {
    const std::uint8_t source = marks_[index].source;
    if (source == pending_run()) return pending_.find(index);
    if (source != kInTable) return read_logged(source, index);
    Slot slot;
    if (auto error = read_exact(table_, &slot, kSlotBytes, index * kSlotBytes)) return std::move(*error);
    return slot;
  }

  std::optional<IoError> flush() {
    if (buffer_.empty()) return std::nullopt;
    const std::uint64_t start = heap_length_ - buffer_.size();
    if (auto error = write_exact(heap_, buffer_.data(), buffer_.size(), start)) return error;
    buffer_.clear();
    return std::nullopt;
  }

  // Compares the stored id with `id`: bytes already written are read back
  // from the heap file, bytes still in the write buffer are compared there,
  // so a lookup never forces the buffer out.
  Result<bool> stored_key_equals(const Slot& slot, std::string_view id) {
    const std::uint64_t written = heap_length_ - buffer_.size();
    std::array<char, kCompareChunkBytes> chunk;
    std::size_t done = 0;
    while (done < id.size()) {
      const std::uint64_t at = slot.key_offset + done;
      if (at >= written) {
        const std::size_t size = id.size() - done;
        return std::memcmp(buffer_.data() + (at - written), id.data() + done, size) == 0;
      }
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>({chunk.size(), id.size() - done, written - at}));
      if (auto error = read_exact(heap_, chunk.data(), size, at)) return std::move(*error);
      if (std::memcmp(chunk.data(), id.data() + done, size) != 0) return false;
      done += size;
    }
    return true;
  }

  Result<Found> lookup(std::string_view id) {
    if (disk_failed_) return unavailable();
    const std::uint64_t h = hash(id);
    const std::uint8_t mark = fingerprint(h);
    const std::uint64_t mask = slot_count_ - 1;
    std::uint64_t index = h & mask;
    for (std::uint64_t probe = 0; probe < slot_count_; ++probe) {
      const std::uint8_t seen = marks_[index].fingerprint;
      if (seen == 0) return Found{false, index, Slot{}, h};
      if (seen == mark) {
        auto read = read_slot(index);
        if (!read.ok()) return std::move(read).error();
        const Slot& slot = read.value();
        if (slot.hash == h && slot.key_len_plus_one == id.size() + 1) {
          auto equal = stored_key_equals(slot, id);
          if (!equal.ok()) return std::move(equal).error();
          if (equal.value()) return Found{true, index, slot, h};
        }
      }
      index = (index + 1) & mask;
    }
    return no_vacant_slot();
  }

  Result<Registered> register_unguarded(std::string_view id, std::uint64_t counter) {
    if (disk_failed_) return unavailable();
    if (auto error = make_room()) return std::move(*error);
    auto found = lookup(id);
    if (!found.ok()) return std::move(found).error();
    if (found.value().found) return Registered{false, found.value().slot.counter};
    std::uint64_t index = found.value().index;
    const std::uint64_t h = found.value().hash;
    if (entry_count_ == std::numeric_limits<std::uint64_t>::max()) return size_overflow();
    if (saturating_load_limit(slot_count_) < entry_count_ + 1) {
      if (slot_count_ > std::numeric_limits<std::uint64_t>::max() / 2) return size_overflow();
      if (auto error = rebuild(slot_count_ * 2)) return std::move(*error);
      auto vacant = find_vacant(h);
      if (!vacant.ok()) return std::move(vacant).error();
      index = vacant.value();
    }
    if (heap_length_ > std::numeric_limits<std::uint64_t>::max() - id.size()) return size_overflow();
    const std::uint64_t offset = heap_length_;
    if (auto error = append_key(id)) return std::move(*error);
    write_slot(index, Slot{h, offset, static_cast<std::uint64_t>(id.size()) + 1, counter});
    entry_count_ += 1;
    return Registered{true, counter};
  }

  std::optional<IoError> append_key(std::string_view id) {
    if (buffer_.size() + id.size() > kWriteBufferBytes) {
      if (auto error = flush()) return error;
    }
    if (id.size() > kWriteBufferBytes) {
      // Too long to buffer: written straight after the flushed bytes.
      if (auto error = write_exact(heap_, id.data(), id.size(), heap_length_)) return error;
    } else {
      buffer_.insert(buffer_.end(), id.begin(), id.end());
    }
    heap_length_ += id.size();
    return std::nullopt;
  }

  Result<std::uint64_t> find_vacant(std::uint64_t h) const {
    const std::uint64_t mask = slot_count_ - 1;
    std::uint64_t index = h & mask;
    for (std::uint64_t probe = 0; probe < slot_count_; ++probe) {
      if (marks_[index].fingerprint == 0) return index;
      index = (index + 1) & mask;
    }
    return no_vacant_slot();
  }

  // Reads one run of the log in slot order, a block of entries at a time.
  class RunCursor {
   public:
    RunCursor(const File& log, const Run& run) : log_(&log), run_(&run) {}

    // The run's entry for `index`; the slots asked for must come in
    // increasing order, and entries before them (overwritten by later runs)
    // are skipped.
    Result<Slot> seek(std::uint64_t index) {
      while (true) {
        if (at_ == loaded_) {
          if (next_ == run_->count) return IoError::from_errno(EIO);  // see read_logged
          const std::size_t count =
              static_cast<std::size_t>(std::min<std::uint64_t>(entries_.size(), run_->count - next_));
          if (auto error = read_exact(*log_, entries_.data(), count * sizeof(LoggedSlot),
                                      run_->offset + next_ * sizeof(LoggedSlot))) {
            return std::move(*error);
          }
          next_ += count;
          at_ = 0;
          loaded_ = count;
        }
        const LoggedSlot& entry = entries_[at_];
        if (entry.index > index) return IoError::from_errno(EIO);
        ++at_;
        if (entry.index == index) return entry.slot;
      }
    }

   private:
    const File* log_;
    const Run* run_;
    std::array<LoggedSlot, 4096 / sizeof(LoggedSlot)> entries_{};
    std::size_t at_ = 0;
    std::size_t loaded_ = 0;
    std::uint64_t next_ = 0;
  };

  // Builds a table of `new_count` slots (double, or the same size to empty a
  // full log) from the table file, the log and the pending writes, in one
  // pass over the old slots in order; empties the log. A slot's new place is
  // near its old place, or near that plus the old slot count, so the new
  // file is written in order by two writers, one per half. The pass starts
  // after a vacant slot, so that no run of occupied slots is cut in two (one
  // that wraps round the end of the table is copied last, after its start).
  // On failure the old table stays as it was.
  std::optional<IoError> rebuild(std::uint64_t new_count) {
    auto created = create_table(new_count);
    if (!created.ok()) return std::move(created).error();
    File table = std::move(created).value();
    const std::uint64_t half = new_count / 2;
    TableWriter low(table, 0, half);
    TableWriter high(table, half, new_count);
    std::vector<Mark> marks(new_count);
    std::vector<RunCursor> cursors;
    cursors.reserve(runs_.size());
    for (const Run& run : runs_) cursors.emplace_back(log_, run);
    // The pending writes in slot order, taken up like one more run.
    const auto& entries = pending_.entries();
    const auto pending_order = order_by_slot(entries, slot_count_);
    std::size_t pending_at = 0;
    std::vector<Slot> chunk(kCopyChunkSlots);
    std::uint64_t chunk_first = slot_count_;  // none loaded
    const std::uint64_t mask = new_count - 1;
    std::uint64_t start = 0;
    while (start < slot_count_ && marks_[start].fingerprint != 0) ++start;
    // The wrapping run at the front is read twice from the log in the worst
    // case; so cursors restart for the second part.
    auto copy = [&](std::uint64_t i) -> std::optional<IoError> {
      const Mark old = marks_[i];
      if (old.fingerprint == 0) return std::nullopt;
      Slot slot;
      if (old.source == pending_run()) {
        while (entries[pending_order[pending_at]].index < i) ++pending_at;
        slot = entries[pending_order[pending_at]].slot;
      } else if (old.source != kInTable) {
        auto logged = cursors[old.source - 1].seek(i);
        if (!logged.ok()) return std::move(logged).error();
        slot = logged.value();
      } else {
        const std::uint64_t first = i / kCopyChunkSlots * kCopyChunkSlots;
        if (first != chunk_first) {
          const std::uint64_t count = std::min<std::uint64_t>(kCopyChunkSlots, slot_count_ - first);
          if (auto error = read_exact(table_, chunk.data(), count * kSlotBytes, first * kSlotBytes)) return error;
          chunk_first = first;
        }
        slot = chunk[i - first];
      }
      std::uint64_t index = slot.hash & mask;
      std::uint64_t probe = 0;
      while (marks[index].fingerprint != 0) {
        if (++probe == new_count) return no_vacant_slot();
        index = (index + 1) & mask;
      }
      marks[index].fingerprint = old.fingerprint;
      return (index < half ? low : high).store(index, slot);
    };
    for (std::uint64_t i = start + 1; i < slot_count_; ++i) {
      if (auto error = copy(i)) return error;
    }
    if (start > 0) {
      cursors.clear();
      for (const Run& run : runs_) cursors.emplace_back(log_, run);
      pending_at = 0;
      for (std::uint64_t i = 0; i < start; ++i) {
        if (auto error = copy(i)) return error;
      }
    }
    if (auto error = low.finish()) return error;
    if (auto error = high.finish()) return error;
    if (auto error = set_length(log_, 0)) return error;
    table_ = std::move(table);
    marks_ = std::move(marks);
    slot_count_ = new_count;
    runs_.clear();
    log_length_ = 0;
    pending_.clear();
    return std::nullopt;
  }

  File table_;
  File heap_;
  File log_;
  std::uint64_t slot_count_;
  std::vector<Mark> marks_;
  PendingSlots pending_;
  std::vector<Run> runs_;
  std::uint64_t log_length_ = 0;
  std::uint64_t entry_count_ = 0;
  std::uint64_t heap_length_ = 0;
  std::vector<char> buffer_;
  HashFunction hash_;
  std::uint64_t key0_;
  std::uint64_t key1_;
  bool disk_failed_ = false;

  friend class UnitIdRegistry;
};

UnitIdRegistry::UnitIdRegistry() : UnitIdRegistry(Limits{}) {}

UnitIdRegistry::UnitIdRegistry(Limits limits, HashFunction hash)
    : limits_(limits), hash_(hash != nullptr ? hash : siphash13) {}

UnitIdRegistry::UnitIdRegistry(UnitIdRegistry&&) noexcept = default;
UnitIdRegistry& UnitIdRegistry::operator=(UnitIdRegistry&&) noexcept = default;
UnitIdRegistry::~UnitIdRegistry() = default;

std::uint32_t UnitIdRegistry::memory_hash(std::string_view id) const noexcept {
  const HashKeys& keys = memory_keys();
  // The default hash called directly, so that it is inlined.
  const std::uint64_t h = hash_ == siphash13 ? siphash13(keys.k0, keys.k1, id) : hash_(keys.k0, keys.k1, id);
  return static_cast<std::uint32_t>(h);
}

std::string_view UnitIdRegistry::memory_key(std::uint32_t entry) const noexcept {
  const char* at = arena_.data() + (entry - 1);
  std::uint32_t size;
  std::memcpy(&size, at + kEntryCounterBytes, sizeof size);
  return {at + kEntryHeaderBytes, size};
}

std::uint64_t UnitIdRegistry::memory_counter(std::uint32_t entry) const noexcept {
  std::uint64_t counter;
  std::memcpy(&counter, arena_.data() + (entry - 1), sizeof counter);
  return counter;
}

void UnitIdRegistry::memory_set_counter(std::uint32_t entry, std::uint64_t counter) noexcept {
  std::memcpy(arena_.data() + (entry - 1), &counter, sizeof counter);
}

std::size_t UnitIdRegistry::memory_probe(std::string_view id, std::uint32_t hash) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const MemorySlot slot = slots_[i];
    if (slot.entry == 0) return i;
    if (slot.hash == hash && memory_key(slot.entry) == id) return i;
  }
}

// Doubles the slots (or makes the first ones); the stored hashes place the
// entries again without reading the arena.
void UnitIdRegistry::memory_grow() {
  std::vector<MemorySlot> old = std::move(slots_);
  slots_.assign(old.empty() ? kMemoryInitialSlots : old.size() * 2, MemorySlot{0, 0});
  const std::size_t mask = slots_.size() - 1;
  for (const MemorySlot& slot : old) {
    if (slot.entry == 0) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void UnitIdRegistry::memory_clear() noexcept {
  slots_ = {};
  arena_ = {};
  count_ = 0;
  bytes_used_ = 0;
}

Result<UnitIdRegistry::Registered> UnitIdRegistry::register_id(std::string_view id, std::uint64_t counter) {
  if (disk_) return disk_->register_id(id, counter);
  if (failed_) return IoError::custom(IoErrorKind::Other, "unit ID registry is unavailable after an I/O failure");
  const std::uint32_t h = memory_hash(id);
  std::size_t at = 0;
  if (!slots_.empty()) {
    at = memory_probe(id, h);
    if (slots_[at].entry != 0) return Registered{false, memory_counter(slots_[at].entry)};
  }
  const std::size_t remaining = bytes_used_ > limits_.max_bytes ? 0 : limits_.max_bytes - bytes_used_;
  const bool arena_fits = id.size() <= kMaxArenaBytes - kEntryHeaderBytes &&
                          arena_.size() <= kMaxArenaBytes - kEntryHeaderBytes - id.size();
  if (count_ < limits_.max_entries && id.size() <= remaining && arena_fits) {
    // At most half the slots in use keeps the probes short.
    if ((count_ + 1) * 2 > slots_.size()) {
      memory_grow();
      at = memory_probe(id, h);
    }
    const auto entry = static_cast<std::uint32_t>(arena_.size() + 1);
    const auto size = static_cast<std::uint32_t>(id.size());
    arena_.resize(arena_.size() + kEntryHeaderBytes + id.size());
    char* out = arena_.data() + (entry - 1);
    std::memcpy(out, &counter, kEntryCounterBytes);
    std::memcpy(out + kEntryCounterBytes, &size, sizeof size);
    if (!id.empty()) std::memcpy(out + kEntryHeaderBytes, id.data(), id.size());
    slots_[at] = MemorySlot{h, entry};
    count_ += 1;
    bytes_used_ += id.size();
    return Registered{true, counter};
  }
  return spill_and_register(id, counter);
}

Result<UnitIdRegistry::Registered> UnitIdRegistry::spill_and_register(std::string_view id, std::uint64_t counter) {
  auto fail = [this](IoError error) -> Result<Registered> {
    failed_ = true;
    memory_clear();
    disk_.reset();
    return error;
  };
  std::uint64_t needed = count_ == std::numeric_limits<std::uint64_t>::max()
                             ? count_
                             : static_cast<std::uint64_t>(count_) + 1;
  if (needed >= 4096) {
    if (needed >= (std::uint64_t{1} << 61)) return fail(size_overflow());
    needed *= 8;
  }
  std::uint64_t slot_count = kInitialSlots;
  while (saturating_load_limit(slot_count) < needed) {
    if (slot_count > (std::uint64_t{1} << 62)) return fail(size_overflow());
    slot_count *= 2;
  }
  auto table = create_table(slot_count);
  if (!table.ok()) return fail(std::move(table).error());
  auto heap = create_unnamed_file();
  if (!heap.ok()) return fail(std::move(heap).error());
  auto log = create_unnamed_file();
  if (!log.ok()) return fail(std::move(log).error());
  auto disk = std::make_unique<DiskTable>(std::move(table).value(), std::move(heap).value(), std::move(log).value(),
                                           slot_count, hash_, limits_.pending_slot_writes);
  // The ids go to the disk table in the order they came.
  for (std::size_t offset = 0; offset < arena_.size();) {
    const auto entry = static_cast<std::uint32_t>(offset + 1);
    const std::string_view key = memory_key(entry);
    auto result = disk->register_unguarded(key, memory_counter(entry));
    if (!result.ok()) return fail(std::move(result).error());
    offset += kEntryHeaderBytes + key.size();
  }
  memory_clear();
  disk_ = std::move(disk);
  return disk_->register_id(id, counter);
}

void UnitIdRegistry::prefetch(std::string_view id) noexcept {
  if (disk_) disk_->prefetch(id);
}

Result<bool> UnitIdRegistry::contains(std::string_view id) {
  if (disk_) return disk_->contains(id);
  if (failed_) return IoError::custom(IoErrorKind::Other, "unit ID registry is unavailable after an I/O failure");
  if (slots_.empty()) return false;
  return slots_[memory_probe(id, memory_hash(id))].entry != 0;
}

Result<std::uint64_t> UnitIdRegistry::next_suffix(std::string_view id) {
  if (disk_) return disk_->next_suffix(id);
  if (failed_) return IoError::custom(IoErrorKind::Other, "unit ID registry is unavailable after an I/O failure");
  if (slots_.empty()) return not_registered();
  const std::uint32_t entry = slots_[memory_probe(id, memory_hash(id))].entry;
  if (entry == 0) return not_registered();
  const std::uint64_t counter = memory_counter(entry);
  if (counter + 1 > kMaxCounter) return counter_overflow();
  memory_set_counter(entry, counter + 1);
  return counter;
}

Result<std::string> unit_id_registry_make_unique(UnitIdRegistry& registry, std::string_view id) {
  auto registered = registry.register_id(id, kCounterStart);
  if (!registered.ok()) return std::move(registered).error();
  if (registered.value().inserted) return std::string(id);
  while (true) {
    auto n = registry.next_suffix(id);
    if (!n.ok()) return std::move(n).error();
    std::string candidate(id);
    candidate += '#';
    candidate += std::to_string(n.value());
    auto taken = registry.register_id(candidate, kCounterStart);
    if (!taken.ok()) return std::move(taken).error();
    if (taken.value().inserted) return candidate;
  }
}

namespace {

template <class Entries>
Result<std::optional<DuplicateName>> first_duplicate(const Entries& entries, std::string_view label) {
  UnitIdRegistry registry;
  for (const auto& entry : entries) {
    auto registered = registry.register_id(entry.first, kCounterStart);
    if (!registered.ok()) return std::move(registered).error();
    if (!registered.value().inserted) {
      return std::optional<DuplicateName>(DuplicateName{std::string(label), entry.first});
    }
  }
  return std::optional<DuplicateName>();
}

}  // namespace

Result<std::optional<DuplicateName>> register_unit_ids(const std::vector<StringPair>& entries, std::string_view label) {
  return first_duplicate(entries, label);
}

Result<std::optional<DuplicateName>> register_record_unit_ids(const TagMap& entries, std::string_view label) {
  return first_duplicate(entries, label);
}

}  // namespace varno
