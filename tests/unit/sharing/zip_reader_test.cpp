/*
 * Checks that read_zip_entry returns an entry's bytes only when the archive parses and the name
 * matches exactly, case included. It expects std::nullopt for a missing name, a non-zip or empty
 * input, a half-length archive, and a stored entry whose data no longer matches its recorded CRC.
 */
#include "sharing/zip_reader.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tarravel::sharing {
namespace {

TEST(ReadZipEntry, AnswersNothingForBadInput) {
  std::string archive = testing::make_zip({{"a.txt", "hello"}, {"setlist.json", "{}"}});
  EXPECT_EQ(read_zip_entry(archive, "a.txt"), "hello");
  EXPECT_EQ(read_zip_entry(archive, "A.TXT"), std::nullopt);
  EXPECT_EQ(read_zip_entry(archive, "b.txt"), std::nullopt);
  EXPECT_EQ(read_zip_entry("not a zip at all", "a.txt"), std::nullopt);
  EXPECT_EQ(read_zip_entry("", "a.txt"), std::nullopt);
  EXPECT_EQ(read_zip_entry(archive.substr(0, archive.size() / 2), "a.txt"), std::nullopt);

  // Stored data whose CRC no longer matches.
  std::string stored = testing::make_zip({{"a.txt", "hello", /*store=*/true}});
  auto at = stored.find("hello");
  ASSERT_NE(at, std::string::npos);
  // Changing one byte keeps every size the same, so only the CRC check can reject the entry.
  stored[at] = 'j';
  EXPECT_EQ(read_zip_entry(stored, "a.txt"), std::nullopt);
}

}  // namespace
}  // namespace tarravel::sharing
