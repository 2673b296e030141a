/*
 * Runs the package preflight against real files: WriteZip creates archives through libzip, and
 * InspectFailure reduces each inspection to "passed" or to the class and message of the refusal.
 * The tables cover unsafe, duplicate and missing entries, macros and compression ratio, followed
 * by the edges of each limit. The last tests cover paths that are not regular files and the names
 * and fingerprint returned on success.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "varno_office/packaging.hpp"

namespace {

using namespace varno_office;
using namespace varno_office::packaging;

struct Entry {
  std::string name;
  std::string data;
  bool directory = false;
};

std::string WriteZip(const std::string& file, const std::vector<Entry>& entries) {
  const std::string path = ::testing::TempDir() + file;
  // Clears a file left by an earlier run; a failure because none exists does not matter.
  std::remove(path.c_str());
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const Entry& entry : entries) {
    if (entry.directory) {
      zip_dir_add(archive, entry.name.c_str(), 0);
      continue;
    }
    // With 0 as the last argument libzip neither copies nor frees the buffer, so the entries must
    // stay alive until zip_close, which reads them.
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    EXPECT_GE(zip_file_add(archive, entry.name.c_str(), source, 0), 0) << entry.name;
  }
  // Data is written to disk at this call, so the path must not be inspected before it succeeds.
  EXPECT_EQ(zip_close(archive), 0);
  return path;
}

// The class name is part of the result, so a case also fixes which kind of exception is raised and
// not just its wording.
std::string InspectFailure(const std::string& path, const OfficeOptions& options = {}) {
  try {
    PackagePreflight::Inspect(path, options);
  } catch (const OfficeException& error) {
    return std::string(error.class_name()) + ": " + error.what();
  }
  return "passed";
}

const Entry kTypes{"[Content_Types].xml", "<Types/>"};

TEST(PackagePreflight, InspectRefusals) {
  // A small repetitive entry compresses past the ratio and is harmless; a
  // large one over the same ratio is what a bomb looks like.
  const std::string small_zeros(100'000, '\0');
  // One byte over 1 MiB. Zeros shrink far beyond 100 to 1 in both strings, so the size is what
  // separates the refused case from the accepted one.
  const std::string large_zeros(1'048'577, '\0');
  // word and word/ reduce to the same name. Both orders are listed because the message quotes
  // whichever entry comes second. The lower-case content types name shows that this lookup is
  // case-sensitive.
  const struct {
    std::vector<Entry> entries;
    const char* expected;
  } cases[] = {
      {{kTypes, {"word/document.xml", "<w/>"}}, "passed"},
      // Folder entries are passed by; a name that escapes or collides is not.
      {{kTypes, {"word/", "", true}, {"_rels/", "", true}, {"word/document.xml", "<w/>"}}, "passed"},
      {{kTypes, {"../", "", true}}, "Varno.Office.Core.OfficePackageException: Unsafe Office ZIP entry name: ../"},
      {{kTypes, {"C:/word/document.xml", "<w/>"}},
       "Varno.Office.Core.OfficePackageException: Unsafe Office ZIP entry name: C:/word/document.xml"},
      {{kTypes, {"word", "x"}, {"word/", "", true}},
       "Varno.Office.Core.OfficePackageException: Duplicate Office ZIP entry: word/"},
      {{kTypes, {"word/", "", true}, {"word", "x"}},
       "Varno.Office.Core.OfficePackageException: Duplicate Office ZIP entry: word"},
      {{kTypes, {"x/VBAPROJECT.BIN", "x"}},
       "Varno.Office.Core.OfficeUnsupportedPackageException: Macro-enabled Office packages are not supported"},
      {{{"[content_types].xml", "<Types/>"}},
       "Varno.Office.Core.OfficePackageException: Office package is missing [Content_Types].xml"},
      {{kTypes, {"word/numbering.xml", small_zeros}}, "passed"},
      {{kTypes, {"media/zeros.bin", large_zeros}},
       "Varno.Office.Core.OfficePackageException: Suspicious compression ratio in Office ZIP entry: media/zeros.bin"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case a file of its own.
    const std::string path = WriteZip("inspect" + std::to_string(n++) + ".zip", c.entries);
    EXPECT_EQ(InspectFailure(path), c.expected);
  }
}

TEST(PackagePreflight, InspectLimitsAreInclusive) {
  const std::string path = WriteZip("limits.zip", {kTypes, {"a.xml", std::string(1000, 'a')}});
  OfficeOptions options;
  options.max_zip_entries = 2;
  EXPECT_EQ(InspectFailure(path, options), "passed");
  options.max_zip_entries = 1;
  EXPECT_EQ(InspectFailure(path, options),
            "Varno.Office.Core.OfficePackageException: Office package has too many ZIP entries");
  // Options are reset before each new limit, so a refusal can come from that limit alone.
  options = {};
  // A negative limit refuses the package; it does not mean unlimited.
  options.max_zip_entries = -1;
  EXPECT_NE(InspectFailure(path, options), "passed");
  options = {};
  // 8 + 1000 is exactly the limit, and 1007 is one byte short, so reaching the limit is allowed.
  options.max_uncompressed_bytes = 1008;  // "<Types/>" and the 1000 letters
  EXPECT_EQ(InspectFailure(path, options), "passed");
  options.max_uncompressed_bytes = 1007;
  EXPECT_EQ(InspectFailure(path, options),
            "Varno.Office.Core.OfficePackageException: Office package exceeds max_uncompressed_bytes");
  options = {};
  options.max_compressed_bytes = 30;  // the file itself is larger
  EXPECT_EQ(InspectFailure(path, options),
            "Varno.Office.Core.OfficePackageException: Office source exceeds max_compressed_bytes");
}

TEST(PackagePreflight, RefusesWhatIsNotARegularFile) {
  const std::string fifo = ::testing::TempDir() + "source.fifo";
  std::remove(fifo.c_str());
  // Nothing opens the pipe for writing, so an ordinary blocking open for reading would hang here
  // and never report an error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, ::testing::TempDir()}) {
    try {
      PackagePreflight::Inspect(path, {});
      ADD_FAILURE() << "accepted " << path;
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.kind(), "IOError");
      EXPECT_EQ(std::string(error.what()), "Unable to open " + path + ": not a regular file");
      // The message is the same for both paths; the error code is what tells a directory from
      // other special files.
      EXPECT_EQ(error.system_error(), path == fifo ? EINVAL : EISDIR);
    }
  }
  std::remove(fifo.c_str());
}

TEST(PackagePreflight, InspectKeepsEveryName) {
  const std::string path = WriteZip("names.zip", {kTypes, {"word/document.xml", "<w/>"}, {"docProps/core.xml", "<c/>"}});
  const PackageInfo info = PackagePreflight::Inspect(path, {});
  EXPECT_EQ(info.names->size(), 3u);
  EXPECT_TRUE(info.names->contains("docProps/core.xml"));
  // Names keep their case, and a lookup must match it exactly.
  EXPECT_FALSE(info.names->contains("DOCPROPS/core.xml"));
  // 1 << 20 is just a generous size bound here; it does not enter the digest, so both fingerprints
  // must agree.
  EXPECT_EQ(info.fingerprint, PackagePreflight::Fingerprint(path, 1 << 20));
}

}  // namespace
