// The lock saves and reads take on a file: how long a lock another process
// keeps is waited for, and that a lock always ends up on the file the name
// leads to.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/file_lock.h"
#include "core/safe_file.h"
#include "lock_holder.h"
#include "lock_pause.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

using std::chrono::milliseconds;

// A process that keeps its lock is waited for as long as the wait allows,
// no longer (on a wait that only counts): a save then fails with its
// reason, a read goes on without the lock. It is waited for once: later
// locks of the file, saves and reads alike, give up at once until the
// holder has let go; holding it again later, it is waited for once more. A
// lock another reader holds keeps no reader waiting.
TEST(File_Lock_Test, ALockKeptTooLongIsWaitedForOnceUntilItsHolderLetsGo) {
  Temp_Dir dir("ost-lock-");
  const std::string file = dir.File("boot.ini");
  Write_File(file, "[A]\r\nk=1\r\n");
  milliseconds waited{0};
  const auto counting = [&](milliseconds limit) {
    return Lock_Wait{limit, [&](milliseconds step) { waited += step; }};
  };
  using Kind = File_Lock::Kind;

  for (const auto& [first, limit] : {std::pair{Kind::Exclusive, milliseconds(10000)},
                                     std::pair{Kind::Shared, milliseconds(2000)}}) {
    SCOPED_TRACE(first == Kind::Exclusive ? "a save waits first" : "a read waits first");
    Lock_Holder holder(file, LOCK_EX);
    ASSERT_TRUE(holder.Locked());
    waited = milliseconds(0);
    const File_Lock lock(file, first, counting(limit));
    EXPECT_EQ(lock.Error(), EWOULDBLOCK);
    EXPECT_EQ(waited, limit);
    EXPECT_TRUE(lock.Exists());
    for (const auto later : {Kind::Exclusive, Kind::Shared, Kind::Exclusive}) {
      waited = milliseconds(0);
      const File_Lock again(file, later, counting(milliseconds(10000)));
      EXPECT_EQ(again.Error(), EWOULDBLOCK);
      EXPECT_EQ(waited, milliseconds(0));
      EXPECT_TRUE(again.Exists());
    }
    holder.Release();
    // Let go, the lock is had at once.
    waited = milliseconds(0);
    EXPECT_TRUE(File_Lock(file, Kind::Exclusive, counting(milliseconds(10000))).Ok());
    EXPECT_EQ(waited, milliseconds(0));
  }
  EXPECT_EQ(Save_Error_Text(EWOULDBLOCK), "von einem anderen Vorgang gesperrt");

  // Another reader's lock keeps no reader waiting.
  waited = milliseconds(0);
  const Lock_Holder reader(file, LOCK_SH);
  ASSERT_TRUE(reader.Locked());
  EXPECT_TRUE(File_Lock(file, Kind::Shared, counting(milliseconds(10000))).Ok());
  EXPECT_EQ(waited, milliseconds(0));
}

// The program's own waits pause as Set_Lock_Pause says, so that tests run
// them on a virtual clock.
TEST(File_Lock_Test, TheDefaultWaitPausesAsSet) {
  Temp_Dir dir("ost-lock-");
  const std::string file = dir.File("boot.ini");
  Write_File(file, "x");
  const Counted_Lock_Pause pause;
  const Lock_Holder holder(file, LOCK_EX);
  ASSERT_TRUE(holder.Locked());
  EXPECT_EQ(File_Lock(file, File_Lock::Kind::Shared).Error(), EWOULDBLOCK);
  EXPECT_EQ(pause.waited, milliseconds(2000));
}

// A save that waited for another one to rename its new file in place locks
// that new file, not the old one it found first; through a symbolic link as
// well.
TEST(File_Lock_Test, TheLockIsOnTheFileTheNameLeadsTo) {
  Temp_Dir dir("ost-lock-");
  const std::string file = dir.File("boot.ini");
  const std::string link = dir.File("link.ini");
  std::filesystem::create_symlink("boot.ini", link);
  Write_File(file, "old");
  int waiting[2], result[2];
  ASSERT_EQ(::pipe(waiting), 0);
  ASSERT_EQ(::pipe(result), 0);

  auto first = std::make_unique<File_Lock>(file, File_Lock::Kind::Exclusive);
  ASSERT_TRUE(first->Ok());
  const pid_t waiter = ::fork();
  if (waiter == 0) {
    // The lock belongs to the parent's open file, which the child shares.
    ::close(first->Fd());
    // Says so once it waits for the lock of the file it opened.
    bool said = false;
    const Lock_Wait wait{milliseconds(60000), [&](milliseconds step) {
                           const char now = 1;
                           if (!said && ::write(waiting[1], &now, 1) != 1) ::_exit(1);
                           said = true;
                           std::this_thread::sleep_for(step);
                         }};
    const File_Lock second(link, File_Lock::Kind::Exclusive, wait);
    std::string seen(16, '\0');
    const ssize_t n = second.Ok() ? ::pread(second.Fd(), seen.data(), seen.size(), 0) : -1;
    seen.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    const char same = seen == "new" && second.Target() == file ? 1 : 0;
    if (::write(result[1], &same, 1) != 1) ::_exit(1);
    ::_exit(0);
  }
  char now = 0;
  ASSERT_EQ(::read(waiting[0], &now, 1), 1);
  // The save in progress puts its new file in place and lets go of the old
  // one's lock, which the waiter then gets.
  {
    Safe_File save(*first);
    ASSERT_TRUE(save.Write("new", 3));
    ASSERT_TRUE(save.Commit());
  }
  first.reset();
  char same = 0;
  EXPECT_EQ(::read(result[0], &same, 1), 1);
  EXPECT_EQ(same, 1);
  ::waitpid(waiter, nullptr, 0);
  for (const int fd : {waiting[0], waiting[1], result[0], result[1]}) ::close(fd);
}

}  // namespace
