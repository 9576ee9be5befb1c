/*
 * Tests the leftover journal. A run's journal is data/journal/<pid>: a header line, then one
 * NUL-ended record per thing the run may leave behind, with kind 'f' for a file, 'd' for a folder
 * it made and 'r' for a reservation. start_leftover_journal reads the journals of ids that are not
 * running processes. It removes only what such a run would itself have made inside the library and
 * temporary folders it is given. The tests plant journals for ended processes, run a start and
 * then a stop, and check what survives. ScratchFolder is checked to note its folder in the journal
 * and to remove it with its contents.
 */
#include "core/leftovers.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/unpack_temps.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/live_thread.h"

// The process environment, declared here so posix_spawnp can pass it on.
extern char** environ;

namespace tarravel::core {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended.
pid_t ended_process() {
  pid_t pid = 0;
  char name[] = "true";
  char* argv[] = {name, nullptr};
  // A failed spawn gives 0, which every caller rejects with ASSERT_GT; otherwise waiting on the
  // child reaps it, so the returned id names no running process.
  if (::posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0) return 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A journal as a run writes it: the header, then "<kind><path>\0" per note.
std::string journal_text(const std::vector<std::pair<char, fs::path>>& notes) {
  std::string text = "tarravel leftovers 1\n";
  // Each record is the kind character, the path and a NUL, with no other separator.
  for (const auto& [kind, path] : notes) text += kind + path.string() + '\0';
  return text;
}

// A data folder, a library folder and a temporary folder, and a start of the journal on them.
struct Places {
  testing::TempDir dir;
  fs::path data = dir / "data";
  fs::path journal = data / "journal";
  fs::path lib = dir / "lib";
  fs::path tmp = dir / "tmp";

  Places() {
    fs::create_directories(journal);
    fs::create_directories(lib);
    fs::create_directories(tmp);
  }
  // A start followed at once by a stop, so a test sees the start-up clean-up and nothing else.
  void start() const {
    // The library folders and the temporary folder given here bound what the clean-up may remove.
    start_leftover_journal(data, {{lib}, tmp});
    stop_leftover_journal();
  }
};

using testing::names_in;

TEST(LeftoverJournal, BrokenOrHostileJournalsNeverStopTheStartNorReachFurther) {
  testing::TempDir dir;
  const fs::path journal = dir / "data" / "journal";
  fs::create_directories(journal);
  const pid_t ended = ended_process();
  ASSERT_GT(ended, 0);
  // A folder of a name no unpack or preview has, and a folder that is not empty, stay whatever
  // the journal says; a record cut short is not read.
  fs::create_directories(dir / "precious" / "inside");
  fs::create_directories(dir / "kept" / "x");
  const fs::path cut = dir / "cut.part";
  testing::write_file(cut, "x");
  // The 'd' record names a folder with a name no unpack or preview would get, the 'r' record names
  // a folder with something inside, and the final 'f' record lacks its NUL, so it is cut short.
  const std::string hostile = std::string("tarravel leftovers 1\n") + "d" +
                              (dir / "precious").string() + '\0' + "r" + (dir / "kept").string() +
                              '\0' + "f" + cut.string();
  testing::write_file(journal / std::to_string(ended), hostile);
  // A half-written journal under a temporary name, a folder named like a pid and a file of another
  // name sit beside it.
  testing::write_file(journal / (std::to_string(ended) + ".tmp-" + std::to_string(ended) + "-0"),
                      "half");
  fs::create_directories(journal / "7");  // a folder where a journal was expected
  testing::write_file(journal / "notes.txt", "not ours");
  std::string garbage(3000, '\xFF');
  const pid_t other = ended_process();
  // A second ended process gets 3000 bytes that are no journal; this is skipped if the spawn
  // failed or the same id came back.
  if (other > 0 && other != ended) testing::write_file(journal / std::to_string(other), garbage);

  // The scratch folder itself is the library folder here, so everything planted is within reach
  // and only the naming, emptiness and cut-record rules keep it.
  start_leftover_journal(dir / "data", {{dir.path()}, dir / "tmp"});
  stop_leftover_journal();
  EXPECT_TRUE(fs::exists(dir / "precious" / "inside"));
  EXPECT_TRUE(fs::exists(dir / "kept" / "x"));
  EXPECT_TRUE(fs::exists(cut));
  // Every journal file, readable or not, and the half-written one are removed, while the folder
  // and the foreign file stay.
  EXPECT_EQ(names_in(journal), (std::vector<std::string>{"7", "notes.txt"}));
}

// A planted journal of a run that ended: only what that run itself would have made, inside the
// folders the program writes to, is removed.
TEST(LeftoverJournal, APlantedJournalRemovesOnlyTheRunsOwnThingsInsideTheProgramsFolders) {
  Places p;
  const pid_t ended = ended_process();
  ASSERT_GT(ended, 0);
  const std::string pid = std::to_string(ended);
  const fs::path outside = p.dir / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, p.lib / "linked");
  struct Case {
    const char* what;
    char kind;
    fs::path path;
    bool folder;
    bool removed;
  };
  // To be removed, a path must sit inside a library or temporary folder, reached without .. or a
  // linked folder, and must carry a name the ended run would give: a .part file, its own
  // .unpacking-<pid>-<n> folder, or a preview folder in the temporary folder that carries its id.
  // An 'r' reservation also needs an unpack folder beside it.
  const Case cases[] = {
      {"a partial in a library folder", 'f', p.lib / "Song.sng.part", false, true},
      {"a partial deeper down", 'f', p.lib / "sub" / "Pack.zip.part", false, true},
      {"the run's unpack folder", 'd', p.lib / "sub" / (".unpacking-" + pid + "-3"), true, true},
      {"the reservation beside it", 'r', p.lib / "sub" / "Pack", true, true},
      {"the run's preview folder", 'd', p.tmp / (preview_folder_prefix(ended, 0) + "abc123"), true,
       true},
      {"a file outside every folder", 'f', outside / "secret.part", false, false},
      {"a way out through ..", 'f', p.lib / ".." / "outside" / "dots.part", false, false},
      {"a way through a linked folder", 'f', p.lib / "linked" / "linked.part", false, false},
      {"a file of another name", 'f', p.lib / "song.ini", false, false},
      {"a player's preview-like folder", 'd', p.tmp / "setlist-preview-holiday", true, false},
      {"another process's unpack folder", 'd', p.lib / ".unpacking-77-1", true, false},
      {"another process's preview", 'd', p.tmp / "setlist-preview-77-0-abc", true, false},
      {"a preview outside the temporary folder", 'd',
       p.lib / (preview_folder_prefix(ended, 1) + "abc"), true, false},
      {"an empty folder with no unpack beside it", 'r', p.lib / "Empty", true, false},
      {"an unpack folder outside every folder", 'd', outside / (".unpacking-" + pid + "-1"), true,
       false},
  };
  std::vector<std::pair<char, fs::path>> notes;
  for (const auto& c : cases) {
    if (c.folder) {
      fs::create_directories(c.path);
      // Reservations are empty; the rest hold something.
      if (c.kind != 'r') testing::write_file(c.path / "inside.txt", "mine");
    } else {
      testing::write_file(c.path, "bytes");
    }
    notes.emplace_back(c.kind, c.path);
  }
  testing::write_file(p.journal / pid, journal_text(notes));

  p.start();
  for (const auto& c : cases) {
    EXPECT_EQ(!fs::exists(fs::symlink_status(c.path)), c.removed) << c.what;
    // Kept folders must also keep their contents, not just the folder entry.
    if (!c.removed && c.folder && c.kind != 'r') {
      EXPECT_EQ(testing::read_file(c.path / "inside.txt"), "mine") << c.what;
    }
  }
  // The ended run's journal is removed once it has been read.
  EXPECT_TRUE(names_in(p.journal).empty());
}

TEST(LeftoverJournal, AJournalFolderThatIsALinkIsNeitherReadNorWritten) {
  Places p;
  const fs::path elsewhere = p.dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::remove(p.journal);
  // The journal folder is replaced by a link to elsewhere, which holds a journal for an ended
  // process that names a file.
  fs::create_directory_symlink(elsewhere, p.journal);
  const pid_t ended = ended_process();
  ASSERT_GT(ended, 0);
  const fs::path photo = p.lib / "12345.part";
  testing::write_file(photo, "a photo");
  testing::write_file(elsewhere / std::to_string(ended), journal_text({{'f', photo}}));

  start_leftover_journal(p.data, {{p.lib}, p.tmp});
  {
    // A note taken while the journal runs must not create a journal file through the link, so
    // elsewhere keeps only the planted one.
    LeftoverNote note(LeftoverKind::File, p.lib / "new.part");
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{std::to_string(ended)});
  }
  stop_leftover_journal();
  // The planted journal was not read either: the file it names is still there.
  EXPECT_EQ(testing::read_file(photo), "a photo");
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{std::to_string(ended)});
}

// A journal named after a live thread's id (no process of its own) is a stale one, and one past
// its byte limit is still cleaned as far as it was read.
TEST(LeftoverJournal, StaleJournalsNamedAfterAThreadOrPastTheLimitAreCleaned) {
  Places p;
  const testing::LiveThread thread;
  const pid_t ended = ended_process();
  ASSERT_GT(ended, 0);

  const fs::path by_thread = p.lib / "thread.part";
  testing::write_file(by_thread, "x");
  // A journal named after the live thread's id is treated as stale, and the file it names is
  // removed.
  testing::write_file(p.journal / std::to_string(thread.id()), journal_text({{'f', by_thread}}));
  const fs::path first = p.lib / "first.part";
  testing::write_file(first, "x");
  std::vector<std::pair<char, fs::path>> notes{{'f', first}};
  const std::string filler = (p.lib / std::string(200, 'n')).string() + ".part";
  while (notes.size() * filler.size() < kMaxJournalBytes + 4096) notes.emplace_back('f', filler);
  const fs::path last = p.lib / "last.part";
  testing::write_file(last, "x");
  notes.emplace_back('f', last);
  const std::string big = journal_text(notes);
  ASSERT_GT(big.size(), kMaxJournalBytes);
  testing::write_file(p.journal / std::to_string(ended), big);

  p.start();
  EXPECT_FALSE(fs::exists(by_thread));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(last));  // past the limit: not read
  EXPECT_TRUE(names_in(p.journal).empty());
}

TEST(ScratchFolder, IsMadeFreshAndPrivateNotedBeforeAndRemovedWithItsContents) {
  Places p;
  start_leftover_journal(p.data, {{p.lib}, p.tmp});
  // The prefix carries this process's id, so preview_folder_owner can read the id back from the
  // made name.
  const std::string prefix = preview_folder_prefix(platform::process_id(), 5);
  fs::path made;
  {
    auto scratch = ScratchFolder::create(p.tmp, prefix);
    ASSERT_TRUE(scratch) << scratch.error();
    made = scratch->path();
    EXPECT_EQ(made.parent_path(), p.tmp);
    const std::string name = made.filename().string();
    EXPECT_EQ(name.rfind(prefix, 0), 0u);
    EXPECT_GT(name.size(), prefix.size());
    EXPECT_EQ(preview_folder_owner(name), platform::process_id());
    // lstat checks the folder itself, and its permission bits must be exactly 0700, for the owner
    // only.
    struct stat st {};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The folder's path is already in this process's journal while the folder exists.
    EXPECT_NE(
        testing::read_file(p.journal / std::to_string(platform::process_id())).find(made.string()),
        std::string::npos);
    testing::write_file(made / "a" / "b.txt", "x");
    // Moving the handle keeps the path; the folder and its nested file are gone only after both
    // objects have left scope, and the journal entry goes with them.
    auto moved = std::move(*scratch);
    EXPECT_EQ(moved.path(), made);
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(names_in(p.journal).empty());
  stop_leftover_journal();
}

TEST(ScratchFolder, PreviewNamesCarryTheirProcessId) {
  struct Case {
    std::string name;
    std::optional<std::uint32_t> owner;
  };
  // An owner is read only from the full pattern: a pid other than 0, a numeric counter and a
  // non-empty suffix. An uppercase suffix, a missing suffix or an unpack folder's name gives none.
  const Case cases[] = {
      {preview_folder_prefix(42, 7) + "k3x9", 42}, {"setlist-preview-42-7-abc", 42},
      {"setlist-preview-42-7-", std::nullopt},     {"setlist-preview-42-7", std::nullopt},
      {"setlist-preview-42-x-abc", std::nullopt},  {"setlist-preview-42-7-ABC", std::nullopt},
      {"setlist-preview-holiday", std::nullopt},   {"setlist-preview-0-1-abc", std::nullopt},
      {".unpacking-42-7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_folder_owner(c.name), c.owner) << c.name;
  EXPECT_EQ(preview_folder_prefix(42, 7), "setlist-preview-42-7-");
}

}  // namespace
}  // namespace tarravel::core
