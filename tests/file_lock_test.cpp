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

#include "core/file_lock.h"
#include "core/safe_file.h"
#include "lock_holder.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

using std::chrono::milliseconds;

// A process that keeps its lock is waited for as long as the wait allows,
// no longer (on a wait that only counts): a save then fails with its reason,
// a read goes on without the lock. A lock another reader holds keeps no
// reader waiting.
TEST(File_Lock_Test, ALockKeptTooLongIsWaitedForNoLongerThanTheWait) {
  Temp_Dir dir("ost-lock-");
  const std::string file = dir.File("boot.ini");
  Write_File(file, "[A]\r\nk=1\r\n");
  milliseconds waited{0};
  const Lock_Wait counting{milliseconds(10000), [&](milliseconds step) { waited += step; }};

  {
    const Lock_Holder holder(file, LOCK_EX);
    ASSERT_TRUE(holder.Locked());
    for (const auto kind : {File_Lock::Kind::Exclusive, File_Lock::Kind::Shared}) {
      SCOPED_TRACE(kind == File_Lock::Kind::Exclusive ? "a save" : "a read");
      waited = milliseconds(0);
      const File_Lock lock(file, kind, counting);
      EXPECT_EQ(lock.Error(), EWOULDBLOCK);
      EXPECT_EQ(waited, milliseconds(10000));
      EXPECT_TRUE(lock.Exists());
    }
    EXPECT_EQ(Save_Error_Text(EWOULDBLOCK), "von einem anderen Vorgang gesperrt");
  }

  const Lock_Holder reader(file, LOCK_SH);
  ASSERT_TRUE(reader.Locked());
  waited = milliseconds(0);
  const File_Lock lock(file, File_Lock::Kind::Shared, counting);
  EXPECT_TRUE(lock.Ok());
  EXPECT_EQ(waited, milliseconds(0));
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
