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
#include <tuple>
#include <utility>
#include <vector>

#include "files/file_lock.h"
#include "files/files.h"
#include "files/safe_file.h"
#include "lock_holder.h"
#include "lock_pause.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

using std::chrono::milliseconds;

using Kind = File_Lock::Kind;

// Locks of the file on a wait that only counts, each as long as the
// program's own waits (10 s for a save, 2 s for a read); a holder may be
// let go once the waits have come to a given time.
struct Counted_Locks {
  std::string file;
  milliseconds waited{0};
  Lock_Holder* holder = nullptr;
  milliseconds release_at{-1};

  // The time this lock waited, and its error.
  std::pair<milliseconds, int> Lock(Kind kind) {
    waited = milliseconds(0);
    const auto limit = kind == Kind::Exclusive ? milliseconds(10000) : milliseconds(2000);
    const File_Lock lock(file, kind, Lock_Wait{limit, [&](milliseconds step) {
                                                 waited += step;
                                                 if (holder != nullptr && waited >= release_at) {
                                                   holder->Release();
                                                 }
                                               }});
    EXPECT_TRUE(lock.Exists());
    return {waited, lock.Error()};
  }
};

const auto Save = Kind::Exclusive;
const auto Read = Kind::Shared;

// A process that keeps its lock is waited for as long as the wait allows,
// no longer: a save then fails with its reason, a read goes on without the
// lock. It is waited for once: after a save's wait ran out, later reads do
// not wait and later saves only as long as another instance's save takes;
// a read's run-out spares later reads, never a save its wait. A reader
// that keeps its lock keeps no reader waiting, and its lock is no sign
// that the save's holder let go. Once the holder has let go, the lock is
// had at once; held again, it is waited for once more.
TEST(File_Lock_Test, ALockKeptTooLongIsWaitedForOnceUntilItsHolderLetsGo) {
  Temp_Dir dir("ost-lock-");
  Counted_Locks locks{dir.File("boot.ini")};
  Write_File(locks.file, "[A]\r\nk=1\r\n");
  const milliseconds Full_Save(10000), Full_Read(2000), Short(300), None(0);
  const struct {
    const char* what;
    int holder;  // flock's operation
    std::vector<std::tuple<Kind, milliseconds, int>> locks;
  } cases[] = {
      {"a save waits first",
       LOCK_EX,
       {{Save, Full_Save, EWOULDBLOCK},
        {Read, None, EWOULDBLOCK},
        {Save, Short, EWOULDBLOCK},
        {Read, None, EWOULDBLOCK},
        {Save, Short, EWOULDBLOCK}}},
      {"a read waits first",
       LOCK_EX,
       {{Read, Full_Read, EWOULDBLOCK},
        {Read, None, EWOULDBLOCK},
        {Save, Full_Save, EWOULDBLOCK},
        {Save, Short, EWOULDBLOCK},
        {Read, None, EWOULDBLOCK}}},
      {"a reader keeps its lock",
       LOCK_SH,
       {{Read, None, 0},
        {Save, Full_Save, EWOULDBLOCK},
        {Read, None, 0},
        {Save, Short, EWOULDBLOCK},
        {Read, None, 0},
        {Save, Short, EWOULDBLOCK}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool again : {false, true}) {
      SCOPED_TRACE(again ? "held again after letting go" : "held the first time");
      Lock_Holder holder(locks.file, c.holder);
      ASSERT_TRUE(holder.Locked());
      int n = 0;
      for (const auto& [kind, waited, error] : c.locks) {
        SCOPED_TRACE("lock " + std::to_string(++n));
        EXPECT_EQ(locks.Lock(kind), std::pair(waited, error));
      }
      holder.Release();
      EXPECT_EQ(locks.Lock(Save), std::pair(None, 0));
    }
  }
  EXPECT_EQ(Save_Error_Text(EWOULDBLOCK), "von einem anderen Vorgang gesperrt");
}

// Holders that let go while waited for: another instance saving to a slow
// disk, met first by a read, is waited for by the save up to the save's
// own limit; after a holder outlasted a save's wait and let go, another
// instance's short save is still waited for.
TEST(File_Lock_Test, AHolderThatLetsGoIsWaitedForAfterARunOut) {
  Temp_Dir dir("ost-lock-");
  Counted_Locks locks{dir.File("boot.ini")};
  Write_File(locks.file, "x");
  {
    SCOPED_TRACE("a read ran out first");
    Lock_Holder slow(locks.file, LOCK_EX);
    ASSERT_TRUE(slow.Locked());
    EXPECT_EQ(locks.Lock(Read), std::pair(milliseconds(2000), EWOULDBLOCK));
    locks.holder = &slow;
    locks.release_at = milliseconds(3000);
    EXPECT_EQ(locks.Lock(Save).second, 0);
    // Let go between two looks, 50 ms apart at most.
    EXPECT_GE(locks.waited, milliseconds(3000));
    EXPECT_LT(locks.waited, milliseconds(3050));
  }
  {
    SCOPED_TRACE("a save ran out on a holder that let go since");
    Lock_Holder stuck(locks.file, LOCK_EX);
    ASSERT_TRUE(stuck.Locked());
    locks.holder = nullptr;
    EXPECT_EQ(locks.Lock(Save), std::pair(milliseconds(10000), EWOULDBLOCK));
    stuck.Release();
    Lock_Holder next(locks.file, LOCK_EX);
    ASSERT_TRUE(next.Locked());
    locks.holder = &next;
    locks.release_at = milliseconds(150);
    EXPECT_EQ(locks.Lock(Save).second, 0);
    EXPECT_GE(locks.waited, milliseconds(150));
    EXPECT_LT(locks.waited, milliseconds(200));
    next.Release();
    // And a holder is waited for in full once more.
    Lock_Holder stuck_again(locks.file, LOCK_EX);
    ASSERT_TRUE(stuck_again.Locked());
    locks.holder = nullptr;
    EXPECT_EQ(locks.Lock(Save), std::pair(milliseconds(10000), EWOULDBLOCK));
  }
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
    struct stat by_name {};
    const char same =
        seen == "new" && ::stat(file.c_str(), &by_name) == 0 && Same_File(second.Stat(), by_name)
            ? 1
            : 0;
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
