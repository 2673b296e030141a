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

Result<File> create_table(std::uint64_t slot_count) {
  if (slot_count >= kMaxSlots) return size_overflow();
  auto file = create_unnamed_file();
  if (!file.ok()) return file;
  if (auto error = set_length(file.value(), slot_count * kSlotBytes)) return std::move(*error);
  return file;
}

// Which slots of the table are occupied, one bit per slot (an eighth of a
// byte per slot, 1/256 of the table file). Slots are never vacated, so a
// clear bit is known to be vacant without reading the file, and a page whose
// bits are all clear is known to be all zero on disk.
class Occupancy {
 public:
  explicit Occupancy(std::uint64_t slot_count) : words_((slot_count + 63) / 64, 0) {}
  bool test(std::uint64_t index) const noexcept { return (words_[index / 64] >> (index % 64)) & 1; }
  void set(std::uint64_t index) noexcept { words_[index / 64] |= std::uint64_t{1} << (index % 64); }
  bool page_empty(std::uint64_t page) const noexcept {
    const std::uint64_t first = page * (kPageSlots / 64);
    for (std::uint64_t i = 0; i < kPageSlots / 64; ++i) {
      if (words_[first + i] != 0) return false;
    }
    return true;
  }
  static constexpr std::uint64_t kPageSlots = 128;
  static_assert(kPageSlots % 64 == 0 && kInitialSlots % kPageSlots == 0);

 private:
  std::vector<std::uint64_t> words_;
};

constexpr std::uint64_t kPageSlots = Occupancy::kPageSlots;
constexpr std::size_t kPageBytes = kPageSlots * kSlotBytes;  // 4 KiB

// A fixed number of 4 KiB pages of the slot table, direct-mapped, so that a
// probe chain (which runs along neighbouring slots) costs at most one read,
// and slot writes to a cached page cost none until the page is evicted.
// Writes to a page that is not cached go straight to the file, so the cache
// never adds a read to a write; a page known to be all vacant is taken into
// the cache as zeros without a read. The file plus the dirty pages is the
// table: the cache is flushed before the table file is read directly.
class SlotCache {
 public:
  explicit SlotCache(std::size_t pages) {
    std::size_t lines = 1;
    while (lines * 2 <= pages && lines < (std::size_t{1} << 20)) lines *= 2;
    shift_ = 64;
    for (std::size_t n = lines; n > 1; n /= 2) --shift_;
    lines_.resize(lines);
    slots_.resize(lines * kPageSlots);
  }

  // The slot, read through the cache; `index` must be occupied.
  Result<Slot> read(const File& file, std::uint64_t index) {
    auto line = fetch(file, index / kPageSlots);
    if (!line.ok()) return std::move(line).error();
    return slots_[line.value() * kPageSlots + index % kPageSlots];
  }

  // Writes the slot; call before marking it occupied in `occupancy`.
  std::optional<IoError> write(const File& file, const Occupancy& occupancy, std::uint64_t index, const Slot& slot) {
    const std::uint64_t page = index / kPageSlots;
    std::size_t line = line_of(page);
    if (lines_[line].page != page || !lines_[line].valid) {
      if (!occupancy.page_empty(page)) return write_exact(file, &slot, kSlotBytes, index * kSlotBytes);
      if (auto error = evict(file, line)) return error;
      std::fill_n(slots_.begin() + static_cast<std::ptrdiff_t>(line * kPageSlots), kPageSlots, Slot{});
      lines_[line] = Line{page, true, false};
    }
    slots_[line * kPageSlots + index % kPageSlots] = slot;
    lines_[line].dirty = true;
    return std::nullopt;
  }

  std::optional<IoError> flush(const File& file) {
    for (std::size_t line = 0; line < lines_.size(); ++line) {
      if (auto error = evict(file, line)) return error;
    }
    return std::nullopt;
  }

  // Forgets every page without writing it (the table it cached is gone).
  void discard() noexcept {
    for (auto& line : lines_) line = Line{};
  }

 private:
  struct Line {
    std::uint64_t page = 0;
    bool valid = false;
    bool dirty = false;
  };

  std::size_t line_of(std::uint64_t page) const noexcept {
    if (shift_ == 64) return 0;
    return static_cast<std::size_t>((page * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  // Writes the line's page back when dirty; the line stays as it is when
  // that fails, so the table is still whole.
  std::optional<IoError> evict(const File& file, std::size_t line) {
    Line& entry = lines_[line];
    if (entry.valid && entry.dirty) {
      if (auto error = write_exact(file, slots_.data() + line * kPageSlots, kPageBytes, entry.page * kPageBytes)) {
        return error;
      }
    }
    entry = Line{};
    return std::nullopt;
  }

  Result<std::size_t> fetch(const File& file, std::uint64_t page) {
    const std::size_t line = line_of(page);
    if (lines_[line].valid && lines_[line].page == page) return line;
    if (auto error = evict(file, line)) return std::move(*error);
    if (auto error = read_exact(file, slots_.data() + line * kPageSlots, kPageBytes, page * kPageBytes)) {
      return std::move(*error);
    }
    lines_[line] = Line{page, true, false};
    return line;
  }

  std::vector<Line> lines_;
  std::vector<Slot> slots_;
  int shift_ = 64;
};

}  // namespace

// Beyond the 64 KiB heap write buffer and the 8 KiB compare buffer, a disk
// table holds, to cut the system calls per id from several to about one:
// the occupancy bitmap (slot_count / 8 bytes, e.g. 256 KiB for the 2,097,152
// slots of a million ids; during a growth the new table's bitmap as well)
// and the slot cache, at most `slot_cache_pages` (default 256) pages of
// 4 KiB: 1 MiB, plus 16 bytes of bookkeeping per page.
class UnitIdRegistry::DiskTable {
 public:
  DiskTable(File slots, File heap, std::uint64_t slot_count, HashFunction hash, std::size_t cache_pages)
      : slots_(std::move(slots)), heap_(std::move(heap)), slot_count_(slot_count), occupancy_(slot_count),
        cache_(cache_pages), hash_(hash), key0_(fresh_key()), key1_(fresh_key()) {
    buffer_.reserve(kWriteBufferBytes);
  }

  struct Found {
    bool found;
    std::uint64_t index;
    Slot slot;
  };

  Result<Registered> register_id(std::string_view id, std::uint64_t counter) {
    auto result = guard(register_unguarded(id, counter));
    return result;
  }

  Result<bool> contains(std::string_view id) {
    auto found = guard(lookup(id));
    if (!found.ok()) return std::move(found).error();
    return found.value().found;
  }

  Result<std::uint64_t> next_suffix(std::string_view id) {
    auto found = lookup(id);
    if (!found.ok()) return guard_error(std::move(found).error());
    if (!found.value().found) return not_registered();
    Slot slot = found.value().slot;
    if (slot.counter + 1 > kMaxCounter) return counter_overflow();
    const std::uint64_t current = slot.counter;
    slot.counter += 1;
    if (auto error = write_slot(found.value().index, slot)) return guard_error(std::move(*error));
    return current;
  }

 private:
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

  std::optional<IoError> write_slot(std::uint64_t index, const Slot& slot) {
    if (auto error = cache_.write(slots_, occupancy_, index, slot)) return error;
    occupancy_.set(index);
    return std::nullopt;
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
    if (disk_failed_) {
      return IoError::custom(IoErrorKind::Other, "unit ID registry disk table is unavailable after an I/O failure");
    }
    const std::uint64_t h = hash(id);
    const std::uint64_t mask = slot_count_ - 1;
    std::uint64_t index = h & mask;
    for (std::uint64_t probe = 0; probe < slot_count_; ++probe) {
      if (!occupancy_.test(index)) return Found{false, index, Slot{}};
      auto read = cache_.read(slots_, index);
      if (!read.ok()) return std::move(read).error();
      const Slot& slot = read.value();
      if (slot.hash == h && slot.key_len_plus_one == id.size() + 1) {
        auto equal = stored_key_equals(slot, id);
        if (!equal.ok()) return std::move(equal).error();
        if (equal.value()) return Found{true, index, slot};
      }
      index = (index + 1) & mask;
    }
    return no_vacant_slot();
  }

  Result<Registered> register_unguarded(std::string_view id, std::uint64_t counter) {
    auto found = lookup(id);
    if (!found.ok()) return std::move(found).error();
    if (found.value().found) return Registered{false, found.value().slot.counter};
    std::uint64_t index = found.value().index;
    const std::uint64_t h = hash(id);
    if (entry_count_ == std::numeric_limits<std::uint64_t>::max()) return size_overflow();
    if (saturating_load_limit(slot_count_) < entry_count_ + 1) {
      if (auto error = grow()) return std::move(*error);
      auto vacant = find_vacant(h);
      if (!vacant.ok()) return std::move(vacant).error();
      index = vacant.value();
    }
    if (heap_length_ > std::numeric_limits<std::uint64_t>::max() - id.size()) return size_overflow();
    const std::uint64_t offset = heap_length_;
    if (auto error = append_key(id)) return std::move(*error);
    const Slot slot{h, offset, static_cast<std::uint64_t>(id.size()) + 1, counter};
    if (auto error = write_slot(index, slot)) return std::move(*error);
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
      if (!occupancy_.test(index)) return index;
      index = (index + 1) & mask;
    }
    return no_vacant_slot();
  }

  // Doubles the slot table into a new file; on failure the old table stays.
  // The old table is flushed and read from its file in order; the new one is
  // filled through the cache (its pages start as known zeros) and its own
  // occupancy bitmap, so the copy costs a few large writes, not one per slot.
  std::optional<IoError> grow() {
    if (slot_count_ > std::numeric_limits<std::uint64_t>::max() / 2) return size_overflow();
    const std::uint64_t new_count = slot_count_ * 2;
    if (auto error = cache_.flush(slots_)) return error;
    cache_.discard();
    auto created = create_table(new_count);
    if (!created.ok()) return std::move(created).error();
    File table = std::move(created).value();
    Occupancy taken(new_count);
    auto failed = [this](IoError error) {
      cache_.discard();  // pages of the abandoned new table
      return std::optional<IoError>(std::move(error));
    };
    const std::uint64_t mask = new_count - 1;
    constexpr std::uint64_t kChunkSlots = 2048;
    std::vector<Slot> chunk(kChunkSlots);
    for (std::uint64_t first = 0; first < slot_count_; first += kChunkSlots) {
      const std::uint64_t count = std::min(kChunkSlots, slot_count_ - first);
      if (auto error = read_exact(slots_, chunk.data(), count * kSlotBytes, first * kSlotBytes)) {
        return failed(std::move(*error));
      }
      for (std::uint64_t i = 0; i < count; ++i) {
        const Slot& slot = chunk[i];
        if (slot.vacant()) continue;
        std::uint64_t index = slot.hash & mask;
        std::uint64_t probe = 0;
        while (taken.test(index)) {
          if (++probe == new_count) return failed(no_vacant_slot());
          index = (index + 1) & mask;
        }
        if (auto error = cache_.write(table, taken, index, slot)) return failed(std::move(*error));
        taken.set(index);
      }
    }
    slots_ = std::move(table);
    occupancy_ = std::move(taken);
    slot_count_ = new_count;
    return std::nullopt;
  }

  File slots_;
  File heap_;
  std::uint64_t slot_count_;
  Occupancy occupancy_;
  SlotCache cache_;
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

Result<UnitIdRegistry::Registered> UnitIdRegistry::register_id(std::string_view id, std::uint64_t counter) {
  if (disk_) return disk_->register_id(id, counter);
  if (failed_) return IoError::custom(IoErrorKind::Other, "unit ID registry is unavailable after an I/O failure");
  if (auto it = memory_.find(id); it != memory_.end()) return Registered{false, it->second};
  const std::size_t remaining = bytes_used_ > limits_.max_bytes ? 0 : limits_.max_bytes - bytes_used_;
  if (memory_.size() < limits_.max_entries && id.size() <= remaining) {
    memory_.emplace(std::string(id), counter);
    bytes_used_ += id.size();
    return Registered{true, counter};
  }
  return spill_and_register(id, counter);
}

Result<UnitIdRegistry::Registered> UnitIdRegistry::spill_and_register(std::string_view id, std::uint64_t counter) {
  auto fail = [this](IoError error) -> Result<Registered> {
    failed_ = true;
    memory_.clear();
    disk_.reset();
    return error;
  };
  std::uint64_t needed = memory_.size() == std::numeric_limits<std::uint64_t>::max()
                             ? memory_.size()
                             : static_cast<std::uint64_t>(memory_.size()) + 1;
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
  auto disk = std::make_unique<DiskTable>(std::move(table).value(), std::move(heap).value(), slot_count, hash_,
                                           limits_.slot_cache_pages);
  auto carried = std::move(memory_);
  memory_ = {};
  bytes_used_ = 0;
  for (const auto& [key, value] : carried) {
    auto result = disk->register_unguarded(key, value);
    if (!result.ok()) return fail(std::move(result).error());
  }
  disk_ = std::move(disk);
  return disk_->register_id(id, counter);
}

Result<bool> UnitIdRegistry::contains(std::string_view id) {
  if (disk_) return disk_->contains(id);
  if (failed_) return IoError::custom(IoErrorKind::Other, "unit ID registry is unavailable after an I/O failure");
  return memory_.find(id) != memory_.end();
}

Result<std::uint64_t> UnitIdRegistry::next_suffix(std::string_view id) {
  if (disk_) return disk_->next_suffix(id);
  if (failed_) return IoError::custom(IoErrorKind::Other, "unit ID registry is unavailable after an I/O failure");
  const auto it = memory_.find(id);
  if (it == memory_.end()) return not_registered();
  if (it->second + 1 > kMaxCounter) return counter_overflow();
  return it->second++;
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
