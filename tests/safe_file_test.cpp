// Replacing a file whole: refusals, what a limit, a kill or a crash leaves,
// what a save keeps of the file for everyone who uses it, and the clean-up
// of temporary files at start-up.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "at_once.h"
#include "child_process.h"
#include "files/disk_room.h"
#include "files/file_access.h"
#include "files/file_lock.h"
#include "files/files.h"
#include "files/safe_file.h"
#include "lock_holder.h"
#include "syscall_fault.h"
#include "temp_dir.h"
#include "test_files.h"
#include "waiting_process.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names_In(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The id of a process that has ended and been reaped.
pid_t Dead_Pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

bool Signal_Is_Default(int sig) {
  struct sigaction current {};
  ::sigaction(sig, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

const char* Kind_Name(Safe_File::Temp kind) {
  return kind == Safe_File::Temp::Unnamed ? "unnamed temporary file" : "named temporary file";
}

const Safe_File::Temp kKinds[] = {Safe_File::Temp::Unnamed, Safe_File::Temp::Named};

// The temporary files of boot.ini and of HEX images are this program's.
bool Boot_Ini_Or_Hex(std::string_view name) {
  return name == "boot.ini" || (name.size() > 4 && name.substr(name.size() - 4) == ".hex");
}

// Every extended attribute of a file (ACL included), by name.
std::map<std::string, std::string> Attributes_Of(const std::string& path) {
  std::map<std::string, std::string> out;
  std::string names(65536, '\0');
  const ssize_t n = ::listxattr(path.c_str(), names.data(), names.size());
  if (n <= 0) return out;
  names.resize(static_cast<std::size_t>(n));
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const std::string name = names.c_str() + at;
    std::string value(65536, '\0');
    const ssize_t m = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(m < 0 ? 0 : static_cast<std::size_t>(m));
    out[name] = value;
  }
  return out;
}

// What the system knows of a file besides its contents.
struct Snapshot {
  ino_t ino = 0;
  nlink_t nlink = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::map<std::string, std::string> attributes;
};

Snapshot Snap(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_nlink, st.st_uid, st.st_gid, st.st_mode & 07777, Attributes_Of(path)};
}

bool Have_Acl_Tools() {
  return std::system("command -v setfacl >/dev/null 2>&1 && command -v getfacl >/dev/null 2>&1") ==
         0;
}

// setfacl with these arguments on path; true when it worked.
bool Set_Acl(const std::string& arguments, const std::string& path) {
  return std::system(("setfacl " + arguments + " '" + path + "'").c_str()) == 0;
}

class Safe_File_Test : public ::testing::Test {
 protected:
  Temp_Dir dir{"ost-safe-file-"};
  std::string target = dir.File("boot.ini");
};

TEST_F(Safe_File_Test, ReplacesTheFileWholeAndLeavesNothingElse) {
  for (const auto kind : kKinds) {
    SCOPED_TRACE(Kind_Name(kind));
    Write_File(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    EXPECT_EQ(Replace_File_Contents(target, "new contents", kind), 0);
    EXPECT_EQ(Read_File(target), "new contents");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Names_In(dir.path), std::vector<std::string>{"boot.ini"});

    // A new file.
    const std::string fresh = dir.File("fresh.bin");
    EXPECT_EQ(Replace_File_Contents(fresh, "x", kind), 0);
    EXPECT_EQ(Read_File(fresh), "x");
    fs::remove(fresh);
  }
}

// Root keeps another user's file with that user as owner.
TEST_F(Safe_File_Test, KeepsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  for (const auto kind : kKinds) {
    SCOPED_TRACE(Kind_Name(kind));
    Write_File(target, "old");
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    EXPECT_EQ(Replace_File_Contents(target, "new", kind), 0);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
  }
}

TEST_F(Safe_File_Test, FollowsLinksAndKeepsThem) {
  ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::string link_text;  // where the link points
    std::string replaced;   // the file that gets the contents
  } cases[] = {
      {"absolute link", dir.File("real/a.ini"), dir.File("real/a.ini")},
      {"relative link", "real/b.ini", dir.File("real/b.ini")},
      {"link pointing nowhere yet", "real/new.ini", dir.File("real/new.ini")},
  };
  for (const auto kind : kKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(Kind_Name(kind)) + ", " + c.what);
      Write_File(dir.File("real/a.ini"), "old");
      Write_File(dir.File("real/b.ini"), "old");
      fs::remove(dir.File("real/new.ini"));
      const std::string link = dir.File("link.ini");
      fs::remove(link);
      fs::create_symlink(c.link_text, link);
      EXPECT_EQ(Replace_File_Contents(link, "new", kind), 0);
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(Read_File(c.replaced), "new");
      EXPECT_EQ(Names_In(dir.path), (std::vector<std::string>{"link.ini", "real"}));
    }
  }
  // A loop of links is an error, not a hang.
  fs::remove(dir.File("link.ini"));
  fs::create_symlink("loop2", dir.File("loop1"));
  fs::create_symlink("loop1", dir.File("loop2"));
  EXPECT_EQ(Replace_File_Contents(dir.File("loop1"), "x"), ELOOP);
}

// In a folder that everyone may write and that has the sticky bit (/tmp),
// anybody can plant a link to a file or a folder of the user's under a name
// the user will save to. Whether or not the system applies its own rule for
// such links, a save follows only the user's own links there and the folder
// owner's, at every part of the name, and refuses every other one, changing
// nothing; reads do not follow them either. Outside such folders every link
// is followed.
TEST_F(Safe_File_Test, InASharedFolderOnlyTheUsersAndTheFolderOwnersLinksAreFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  constexpr uid_t Other = 65534;
  const uid_t me = ::geteuid();
  const std::string home = dir.File("home");
  const std::string notes = home + "/dump.bin";
  enum Way { File_Link, Folder_Link, Own_Link_To_It };
  const struct {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    Way way;        // a link named dump.bin, a link named out to the user's folder, or
                    // the user's link, outside, to a link named dump.bin
    bool dangling;  // the file is not there yet
    int error;
  } cases[] = {
      // clang-format off
      {"another user's link in a sticky folder open to all",  01777, 0,     Other, File_Link,      false, EACCES},
      {"another user's link there, pointing nowhere yet",     01777, 0,     Other, File_Link,      true,  EACCES},
      {"the user's own link leading to another user's there", 01777, 0,     Other, Own_Link_To_It, false, EACCES},
      {"another user's link to the user's folder there",      01777, 0,     Other, Folder_Link,    false, EACCES},
      {"another user's link to a folder, the file not there", 01777, 0,     Other, Folder_Link,    true,  EACCES},
      {"the user's own link in a sticky folder open to all",  01777, 0,     me,    File_Link,      false, 0},
      {"the user's own link to a folder there",               01777, 0,     me,    Folder_Link,    false, 0},
      {"the folder owner's link",                             01777, Other, Other, File_Link,      false, 0},
      {"the folder owner's link to a folder",                 01777, Other, Other, Folder_Link,    false, 0},
      {"another user's link in a folder without sticky bit",  0777,  0,     Other, File_Link,      false, 0},
      {"another user's link to a folder there",               0777,  0,     Other, Folder_Link,    false, 0},
      {"another user's link in a sticky folder of a group",   01775, 0,     Other, File_Link,      false, 0},
      // clang-format on
  };
  const std::string shared = dir.File("shared");
  for (const auto kind : kKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(Kind_Name(kind)) + ", " + c.what);
      fs::remove_all(shared);
      fs::remove_all(home);
      fs::remove(dir.File("own.bin"));
      ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
      ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
      ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, 0), 0);
      ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
      if (!c.dangling) Write_File(notes, "my notes");
      const std::string planted = shared + (c.way == Folder_Link ? "/out" : "/dump.bin");
      fs::create_symlink(c.way == Folder_Link ? home : notes, planted);
      ASSERT_EQ(::lchown(planted.c_str(), c.link_owner, c.link_owner), 0);
      std::string saved_as = c.way == Folder_Link ? planted + "/dump.bin" : planted;
      if (c.way == Own_Link_To_It) {
        saved_as = dir.File("own.bin");
        fs::create_symlink(planted, saved_as);
      }

      EXPECT_EQ(Replace_File_Contents(saved_as, "image", kind), c.error)
          << Save_Error_Text(Replace_File_Contents(saved_as, "image", kind));
      EXPECT_EQ(File_Lock(saved_as, File_Lock::Kind::Shared).Error(), c.error);
      EXPECT_TRUE(fs::is_symlink(planted));
      if (c.error != 0) {
        EXPECT_EQ(fs::exists(notes), !c.dangling);
        if (!c.dangling) {
          EXPECT_EQ(Read_File(notes), "my notes");
        }
        EXPECT_EQ(Names_In(home),
                  c.dangling ? std::vector<std::string>{} : std::vector<std::string>{"dump.bin"});
      } else {
        EXPECT_EQ(Read_File(notes), "image");
      }
      EXPECT_EQ(Names_In(shared),
                std::vector<std::string>{c.way == Folder_Link ? "out" : "dump.bin"});
    }
  }
}

// Another user swaps a link to the operator's folder (or file) in and out
// of a name in a shared folder as fast as it can, at a folder on the way or
// at the name's last part: the operator's files are never written or read,
// and a save that meets the link is refused for the link ("keine
// Berechtigung"), not as no regular file.
TEST_F(Safe_File_Test, ALinkSwappedIntoTheNameMeanwhileIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  constexpr uid_t Other = 65534;
  // Thousands of saves, each with its flushes: in memory, where another
  // program's large write to the disk cannot stretch them into minutes.
  const Temp_Dir dir("ost-swapped-link-", Memory_Folder());
  const std::string home = dir.File("home"), shared = dir.File("shared");
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  Write_File(home + "/dump.bin", "my notes");
  Write_File(home + "/boot.ini", "[A]\r\nk=mine\r\n");
  const std::string out = shared + "/out", real = shared + "/real", link = shared + "/link";
  ASSERT_EQ(::mkdir(real.c_str(), 0777), 0);
  ASSERT_EQ(::chown(real.c_str(), Other, Other), 0);
  ASSERT_EQ(::rename(real.c_str(), out.c_str()), 0);
  Write_File(shared + "/dump.bin", "shared");
  fs::create_symlink(home + "/dump.bin", shared + "/file-link");
  ASSERT_EQ(::lchown((shared + "/file-link").c_str(), Other, Other), 0);
  fs::create_symlink(home, link);
  ASSERT_EQ(::lchown(link.c_str(), Other, Other), 0);
  const struct {
    const char* what;
    std::string swapped, with, saved;
    bool lands;  // where the real file stands for long enough
  } ways[] = {
      {"a folder on the way", out, link, out + "/dump.bin", true},
      {"the last part", shared + "/dump.bin", shared + "/file-link", shared + "/dump.bin", false},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t swapper = ::fork();
    if (swapper == 0) {
      ::close(stop[1]);
      ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
      for (char ch; ::read(stop[0], &ch, 1) < 0;) {
        ::renameat2(AT_FDCWD, way.with.c_str(), AT_FDCWD, way.swapped.c_str(), RENAME_EXCHANGE);
      }
      ::_exit(0);
    }
    ::close(stop[0]);
    int landed = 0, read_through_link = 0;
    std::map<int, int> refused;
    for (int n = 0; n < 20000; ++n) {
      const auto kind = n % 2 == 0 ? Safe_File::Temp::Unnamed : Safe_File::Temp::Named;
      // Most saves are only begun: the link is met when the save looks at
      // the name, before its first write.
      Safe_File save(way.saved, kind);
      if (n % 8 == 0 && save.Write("image", 5)) save.Commit();
      const int e = save.Error();
      landed += n % 8 == 0 && e == 0;
      if (e != 0) ++refused[e];
      // The real folder holds no boot.ini: only the user's does.
      read_through_link += File_Lock(out + "/boot.ini", File_Lock::Kind::Shared).Exists();
    }
    ::close(stop[1]);
    ::waitpid(swapper, nullptr, 0);
    RecordProperty(std::string("saves landed, ") + way.what, landed);
    if (way.lands) {
      EXPECT_GT(landed, 0);
    }
    EXPECT_EQ(read_through_link, 0);
    EXPECT_EQ(refused.count(Safe_File_Not_Regular), 0u)
        << refused[Safe_File_Not_Regular] << " saves refused as no regular file";
    EXPECT_EQ(Read_File(home + "/dump.bin"), "my notes");
    EXPECT_EQ(Names_In(home), (std::vector<std::string>{"boot.ini", "dump.bin"}));
  }
}

// Refused saves leave the old file and nothing beside it, for every user:
// root may write any file and make one in any folder, but a file or a folder
// without a write bit is kept on purpose.
TEST_F(Safe_File_Test, RefusesWhatMustNotBeReplaced) {
  struct Case {
    const char* what;
    std::string path;
    int error;
    std::string reason;
  } cases[] = {
      {"file without write bits", dir.File("ro.ini"), EACCES, "keine Berechtigung"},
      {"new file in a folder without write bits", dir.File("ro-dir/new.ini"), EACCES,
       "keine Berechtigung"},
      {"a folder of that name", dir.File("sub"), EISDIR, "ein Ordner trägt diesen Namen"},
      {"a pipe of that name", dir.File("pipe"), Safe_File_Not_Regular, "keine gewöhnliche Datei"},
      {"no such folder", dir.File("none/a.ini"), ENOENT, "Ordner nicht vorhanden"},
      {"a file as folder", dir.File("ro.ini/a.ini"), ENOTDIR, "Ordner nicht vorhanden"},
  };
  Write_File(dir.File("ro.ini"), "kept");
  ASSERT_EQ(::chmod(dir.File("ro.ini").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(dir.File("ro-dir").c_str(), 0755), 0);
  Write_File(dir.File("ro-dir/a.ini"), "kept");
  ASSERT_EQ(::chmod(dir.File("ro-dir").c_str(), 0555), 0);
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0644), 0);
  const auto before = Names_In(dir.path);

  for (const bool as_nobody : {false, true}) {
    for (const auto kind : kKinds) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(as_nobody ? "as nobody, " : "as this user, ") + Kind_Name(kind) +
                     ", " + c.what);
        if (!as_nobody) {
          EXPECT_EQ(Replace_File_Contents(c.path, "new", kind), c.error);
          EXPECT_EQ(Save_Error_Text(c.error), c.reason);
          continue;
        }
        if (::geteuid() != 0) continue;
        // The folder of the test lets anyone in, so that only the case's
        // own refusal counts.
        ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
        EXPECT_EXIT(
            {
              if (::setresuid(65534, 65534, 65534) != 0) std::_Exit(2);
              std::_Exit(Replace_File_Contents(c.path, "new", kind) == c.error ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
      }
    }
  }
  EXPECT_EQ(Read_File(dir.File("ro.ini")), "kept");
  EXPECT_EQ(Read_File(dir.File("ro-dir/a.ini")), "kept");
  EXPECT_EQ(Names_In(dir.path), before);
  EXPECT_EQ(Names_In(dir.File("ro-dir")), std::vector<std::string>{"a.ini"});
}

// A file larger than the process may write: with the signal at its default
// the save fails with its reason instead of ending the process, the old file
// stays whole, nothing is left beside it, and the signal is back as it was.
// A file with a second name is written in place, where the limit counts at
// every offset written, inside the old file's size too.
TEST_F(Safe_File_Test, FileSizeLimitIsAFailedSave) {
  constexpr rlim_t Limit = 8192;
  struct Case {
    const char* what;
    std::size_t old_size, new_size;
    int error;
  } cases[] = {
      {"growing past the limit", 100, 10000, EFBIG},
      {"an old file past the limit, growing", 27757, 27759, EFBIG},
      {"an old file past the limit, shrinking to above it", 27757, 20000, EFBIG},
      {"an old file past the limit, shrinking to it", 27757, Limit, 0},
      {"growing to the limit", 100, Limit, 0},
  };
  for (const bool linked : {false, true}) {
    for (const auto kind : kKinds) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Kind_Name(kind)) + (linked ? ", written in place, " : ", ") +
                     c.what);
        // Lines, so that a shifted or mixed file shows.
        std::string old, contents;
        for (int line = 0; old.size() < c.old_size; ++line)
          old += "old " + std::to_string(line) + "\n";
        old.resize(c.old_size);
        contents.assign(c.new_size, 'n');
        Write_File(target, old);
        if (linked) {
          ASSERT_EQ(::link(target.c_str(), dir.File("second").c_str()), 0);
        }
        EXPECT_EXIT(
            {
              ::signal(SIGXFSZ, SIG_DFL);
              struct rlimit limit {};
              ::getrlimit(RLIMIT_FSIZE, &limit);
              limit.rlim_cur = Limit;
              ::setrlimit(RLIMIT_FSIZE, &limit);
              const int error = Replace_File_Contents(target, contents, kind);
              std::_Exit(error == c.error && Signal_Is_Default(SIGXFSZ) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_TRUE(Read_File(target) == (c.error != 0 ? old : contents));
        EXPECT_EQ(Names_In(dir.path), linked ? (std::vector<std::string>{"boot.ini", "second"})
                                             : std::vector<std::string>{"boot.ini"});
        fs::remove(dir.File("second"));
      }
    }
  }
  EXPECT_EQ(Save_Error_Text(EFBIG), "Datei zu groß für den Datenträger");
}

// A process killed in the middle of a save leaves the old file and nothing
// beside it.
TEST_F(Safe_File_Test, AKillInTheMiddleLeavesTheOldFileAlone) {
  const std::string old(5000, 'o');
  for (const auto kind : kKinds) {
    SCOPED_TRACE(Kind_Name(kind));
    Write_File(target, old);
    EXPECT_EXIT(
        {
          Safe_File file(target, kind);
          const std::string half(3000, 'n');
          if (!file.Ok() || !file.Write(half.data(), half.size())) std::_Exit(1);
          ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(Read_File(target), old);
    EXPECT_EQ(Names_In(dir.path), std::vector<std::string>{"boot.ini"});
  }
}

// Start-up removes a temporary file only where this program makes one, named
// exactly as it names them, and only when no process writes it any more; the
// process id in the name does not count (another machine or container may
// use the same folder).
TEST_F(Safe_File_Test, StartUpRemovesOnlyItsOwnLeftovers) {
  const std::string running = std::to_string(::getppid());
  const std::string base_199 = std::string(195, 'a') + ".hex";
  const std::string base_200 = std::string(196, 'a') + ".hex";
  const std::string base_201 = std::string(197, 'a') + ".hex";
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {".boot.ini.tmp-32000-7", true},
      {".boot.ini.tmp-" + running + "-0", true},  // a running process, but nobody writes
      {".boot.ini.tmp-1-0", true},
      {".boot.ini.tmp-2147483647-18446744073709551615", true},
      {".fw.hex.tmp-32000-7", true},
      {"." + base_199 + ".tmp-5-1", true},
      {"." + base_200 + ".tmp-5-1", false},  // maybe cut: whose save it was is not known
      {"." + base_201 + ".tmp-5-1", false},  // never cut to this length
      {".notes.tmp-32000-7", false},         // not a file this program saves here
      {".a.tmp-032000-1", false},
      {".FW.HEX.tmp-32000-7", false},
      {"..boot.ini.tmp-1-1", false},
      {".boot.ini.tmp-032000-1", false},  // not as the program writes numbers
      {".boot.ini.tmp-1-07", false},
      {".boot.ini.tmp-0-1", false},
      {".boot.ini.tmp-+1-1", false},
      {".boot.ini.tmp--1-1", false},
      {".boot.ini.tmp-2147483648-1", false},  // no process id
      {".boot.ini.tmp-1-18446744073709551616", false},
      {".boot.ini.tmp-1", false},
      {".boot.ini.tmp-1-", false},
      {".boot.ini.tmp-1-1x", false},
      {".boot.ini.tmp-x1-1", false},
      {".boot.ini.tmp-1-1-1", false},
      {"boot.ini.tmp-32000-7", false},  // not hidden
      {".tmp-32000-7", false},          // no name before the marker
      {".boot.ini", false},
      {"boot.ini", false},
  };
  for (const auto& c : cases) Write_File(dir.File(c.name), "x");
  // Only regular files: a folder, a link or a pipe of such a name stays
  // (and the pipe is not opened, which would wait for a writer).
  const std::vector<std::string> others = {".boot.ini.tmp-9-1", ".boot.ini.tmp-9-2",
                                           ".boot.ini.tmp-9-3"};
  ASSERT_EQ(::mkdir(dir.File(others[0]).c_str(), 0755), 0);
  fs::create_symlink("boot.ini", dir.File(others[1]));
  ASSERT_EQ(::mkfifo(dir.File(others[2]).c_str(), 0644), 0);

  EXPECT_EQ(Remove_Stale_Temp_Files(dir.path, Boot_Ini_Or_Hex),
            std::count_if(std::begin(cases), std::end(cases), [](auto& c) { return c.removed; }));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.File(c.name)), !c.removed) << c.name;
  for (const auto& o : others) EXPECT_TRUE(fs::exists(fs::symlink_status(dir.File(o)))) << o;
  EXPECT_EQ(Remove_Stale_Temp_Files(dir.File("none"), Boot_Ini_Or_Hex), 0);
}

// A temporary file is kept while a process still writes it, whatever the id
// in its name says: here the process that made it has ended, as seen from
// another container, while the save goes on in a process of its own.
TEST_F(Safe_File_Test, StartUpLeavesTheFilesOfSavesStillRunning) {
  // Held open and locked by a live process.
  const std::string name = ".boot.ini.tmp-" + std::to_string(Dead_Pid()) + "-0";
  Write_File(dir.File(name), "half");
  Lock_Holder holder(dir.File(name), LOCK_EX);
  ASSERT_TRUE(holder.Locked());
  EXPECT_EQ(Remove_Stale_Temp_Files(dir.path, Boot_Ini_Or_Hex), 0);
  EXPECT_TRUE(fs::exists(dir.File(name)));
  holder.Release();
  // Its writer gone, it goes.
  EXPECT_EQ(Remove_Stale_Temp_Files(dir.path, Boot_Ini_Or_Hex), 1);
  EXPECT_EQ(Names_In(dir.path), std::vector<std::string>{});

  // A save in progress whose first process has ended: the save goes on in
  // its child, and still commits after the clean-up.
  const std::string first(3000, 'a'), rest(3000, 'b');
  for (const auto kind : kKinds) {
    SCOPED_TRACE(Kind_Name(kind));
    Write_File(target, "old");
    int to_saver[2], from_saver[2];
    ASSERT_EQ(::pipe(to_saver), 0);
    ASSERT_EQ(::pipe(from_saver), 0);
    const pid_t starter = ::fork();
    if (starter == 0) {
      ::close(to_saver[1]);
      Safe_File file(target, kind);
      if (!file.Ok() || !file.Write(first.data(), first.size())) ::_exit(1);
      if (::fork() != 0) ::_exit(0);  // the one whose id the name carries
      char step = 0;
      if (::read(to_saver[0], &step, 1) != 1) ::_exit(1);
      const char result = file.Write(rest.data(), rest.size()) && file.Commit() ? 0 : 1;
      if (::write(from_saver[1], &result, 1) != 1) ::_exit(1);
      ::_exit(0);
    }
    ::close(to_saver[0]);
    ::close(from_saver[1]);
    ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
    const auto during = Names_In(dir.path);
    EXPECT_EQ(Remove_Stale_Temp_Files(dir.path, Boot_Ini_Or_Hex), 0);
    EXPECT_EQ(Names_In(dir.path), during);
    const char step = 1;
    ASSERT_EQ(::write(to_saver[1], &step, 1), 1);
    char result = 1;
    EXPECT_EQ(::read(from_saver[0], &result, 1), 1);
    EXPECT_EQ(result, 0) << "the save did not commit";
    ::close(to_saver[1]);
    ::close(from_saver[0]);
    EXPECT_EQ(Read_File(target), first + rest);
    EXPECT_EQ(Names_In(dir.path), std::vector<std::string>{"boot.ini"});
  }
}

// A save that swapped an editor's file out of the target's place gives it
// back at once; in that instant the editor's file stands unlocked under the
// save's temporary name, and the save holds the lock of its own file, then
// in the target's place. A clean-up starting then leaves the editor's file;
// once nobody is at work on the target, a leftover goes.
TEST_F(Safe_File_Test, StartUpLeavesAnEditorsFileASaveIsGivingBack) {
  Write_File(target, "the save's new file");
  const std::string temp = dir.File(".boot.ini.tmp-1-1");
  Write_File(temp, "the editor's");
  Lock_Holder save(target, LOCK_EX);
  ASSERT_TRUE(save.Locked());
  EXPECT_EQ(Remove_Stale_Temp_Files(dir.path, Boot_Ini_Or_Hex), 0);
  EXPECT_EQ(Read_File(temp), "the editor's");
  save.Release();
  EXPECT_EQ(Remove_Stale_Temp_Files(dir.path, Boot_Ini_Or_Hex), 1);
  EXPECT_EQ(Names_In(dir.path), std::vector<std::string>{"boot.ini"});
}

// A file with other names is written in place, so that every name shows the
// new contents and the file stays what it is.
TEST_F(Safe_File_Test, HardLinkedFilesAreWrittenInPlace) {
  for (const auto kind : kKinds) {
    SCOPED_TRACE(Kind_Name(kind));
    Write_File(target, "the old contents");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::link(target.c_str(), dir.File("second.ini").c_str()), 0);
    const Snapshot before = Snap(target);
    for (const char* contents : {"shorter", "new contents, longer than the old ones"}) {
      EXPECT_EQ(Replace_File_Contents(target, contents, kind), 0);
      EXPECT_EQ(Read_File(target), contents);
      EXPECT_EQ(Read_File(dir.File("second.ini")), contents);
      const Snapshot after = Snap(target);
      EXPECT_EQ(after.ino, before.ino);
      EXPECT_EQ(after.nlink, 2u);
      EXPECT_EQ(after.mode, 0640u);
    }
    EXPECT_EQ(Names_In(dir.path), (std::vector<std::string>{"boot.ini", "second.ini"}));
    fs::remove(dir.File("second.ini"));
  }
}

// Text lines up to the size, so that a file of two kinds mixed shows.
std::string Lines(const char* word, std::size_t size) {
  std::string out;
  for (int line = 0; out.size() < size; ++line) out += word + std::to_string(line) + "\r\n";
  out.resize(size);
  return out;
}

// Fills the file system of the folder up to its last block: file after
// file, so that no block is left that only a file without indirect blocks
// could take. Returns how many files it made ("fill0", "fill1", ...).
int Fill_Disk(const std::string& folder) {
  const std::string block(1024, 'f');
  for (int i = 0;; ++i) {
    const int fd = ::open((folder + "/fill" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return i;
    std::size_t written = 0;
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) {
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (written == 0) return i + 1;
  }
}

// Leaves bytes free on a disk that Fill_Disk filled: its first file is cut
// by as much, and the disk told to count it.
bool Make_Room(const std::string& folder, std::size_t bytes) {
  const std::string fill = folder + "/fill0";
  struct stat st {};
  if (::stat(fill.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) < bytes ||
      ::truncate(fill.c_str(), st.st_size - static_cast<off_t>(bytes)) != 0) {
    return false;
  }
  ::sync();
  return true;
}

// Leaves about bytes free on the folder's file system: one file takes the
// rest, its space reserved and counted, without filling the file system's
// own bookkeeping as a disk filled block by block does; written, where the
// file system cannot reserve space (ext2).
bool Leave_Free(const std::string& folder, std::size_t bytes) {
  ::sync();
  struct statvfs space {};
  if (::statvfs(folder.c_str(), &space) != 0) return false;
  const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  if (free < bytes) return false;
  const int fd = ::open((folder + "/fill0").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const auto rest = static_cast<off_t>(free - bytes);
  bool taken = ::fallocate(fd, 0, 0, rest) == 0;
  if (!taken && errno == EOPNOTSUPP) {
    const std::string block(1 << 20, 'f');
    off_t at = 0;
    while (at < rest) {
      const auto n = ::pwrite(fd, block.data(), std::min<off_t>(rest - at, 1 << 20), at);
      if (n <= 0) break;
      at += n;
    }
    taken = at == rest;
  }
  ::close(fd);
  ::sync();
  return taken;
}

// Exit codes of a child whose file system or filter could not be had.
constexpr int Exit_No_Ext2 = 78, Exit_No_Btrfs = 79, Exit_No_Sys_View = 80, Exit_No_Filter = 249;

// Small file systems for saves on a full disk: tmpfs, ext2 with 1 KiB
// blocks, btrfs (its data and metadata apart, as a disk of any size has
// them, or sharing their block groups, as small disks made with --mixed do),
// and a container's overlay whose upper layer is btrfs or ext2.
enum class Small_Fs { Tmpfs, Ext2, Btrfs, Btrfs_Mixed, Overlay_On_Btrfs, Overlay_On_Ext2 };

bool Is_Overlay(Small_Fs kind) {
  return kind == Small_Fs::Overlay_On_Btrfs || kind == Small_Fs::Overlay_On_Ext2;
}

// The folder the disk of a small file system mounted on folder is mounted
// on: the overlay's upper layer's beside it.
std::string Disk_Of(Small_Fs kind, const std::string& folder) {
  return Is_Overlay(kind) ? folder + ".disk" : folder;
}

// Mounts one of them on folder, of about size bytes, its image (and, for
// the overlay, its layers) beside the folder: 0, or the exit code that says
// what this system lacks. Only in a mount namespace of the caller's own.
int Mount_Small(Small_Fs kind, const std::string& folder, const std::string& size) {
  if (kind == Small_Fs::Tmpfs) {
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0
               ? 0
               : Exit_No_Mount;
  }
  const std::string image = folder + ".img";
  const std::string disk = Disk_Of(kind, folder);
  const bool ext2 = kind == Small_Fs::Ext2 || kind == Small_Fs::Overlay_On_Ext2;
  std::string made = "truncate -s " + size + " '" + image + "' && ";
  if (ext2) {
    made += "mkfs.ext2 -q -F -m 0 -b 1024 '" + image + "'";
  } else {
    made += std::string("mkfs.btrfs -q -f ") + (kind == Small_Fs::Btrfs_Mixed ? "--mixed " : "") +
            "'" + image + "'";
  }
  made += " && mkdir -p '" + disk + "' && mount -o loop '" + image + "' '" + disk + "'";
  if (std::system(("(" + made + ") >/dev/null 2>&1").c_str()) != 0) {
    return ext2 ? Exit_No_Ext2 : Exit_No_Btrfs;
  }
  if (!Is_Overlay(kind)) return 0;
  const std::string lower = folder + ".lower";
  ::mkdir(lower.c_str(), 0755);
  ::mkdir((disk + "/upper").c_str(), 0755);
  ::mkdir((disk + "/work").c_str(), 0755);
  const std::string options =
      "lowerdir=" + lower + ",upperdir=" + disk + "/upper,workdir=" + disk + "/work";
  return ::mount("overlay", folder.c_str(), "overlay", 0, options.c_str()) == 0 ? 0 : Exit_No_Mount;
}

// Lets the saves of this process judge an overlay's room as on a system
// whose only disks that copy on write are the btrfs ones mounted on these
// folders, so that what other programs mount and write on the machine
// changes nothing a save decides; /sys itself stays the kernel's. False
// where /sys cannot show them: a part the save reads is no sysfs.
bool Count_Only_Btrfs(const std::vector<std::string>& folders) {
  const auto on_sysfs = [](const std::string& name, bool may_be_absent) {
    struct statfs fs {};
    if (::statfs(name.c_str(), &fs) != 0) return may_be_absent && errno == ENOENT;
    return static_cast<std::uint32_t>(fs.f_type) == 0x62656572;
  };
  for (const char* part : {"/sys", "/sys/fs", "/sys/module"}) {
    if (!on_sysfs(part, false)) return false;
  }
  for (const char* part :
       {"/sys/fs/btrfs", "/sys/fs/bcachefs", "/sys/fs/nilfs2", "/sys/module/zfs"}) {
    if (!on_sysfs(part, true)) return false;
  }
  std::vector<std::string> uuids;
  for (const auto& folder : folders) {
    const Unique_Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string uuid = fd.Valid() ? Btrfs_Uuid(fd.Get()) : "";
    if (uuid.empty() || !on_sysfs("/sys/fs/btrfs/" + uuid, false)) return false;
    uuids.push_back(uuid);
  }
  Set_Copying_Disks_Counted(uuids);
  return true;
}

// Runs fn in a child process whose system calls fail as faults says: fn's
// result, Exit_No_Filter where no filter can be installed, -1 for a child
// that did not end by itself.
int Run_With_Faults(const std::vector<Syscall_Fault>& faults, const std::function<int()>& fn) {
  return Run_In_Child([&] { return Make_Syscalls_Fail(faults) ? fn() : Exit_No_Filter; });
}

// A full disk in the middle of a save in place fails before any byte of the
// old contents changes, and afterwards, with space again, the same save
// lands: on a file system that reserves the space first (tmpfs), on one
// that cannot reserve it (fallocate refused, as ext2, ext3 files without
// extents, NFSv3 and many FUSE file systems refuse it), on ext2 with 1 KiB
// blocks itself, and on btrfs, which copies on write: every byte written
// over the old ones takes new space, and a reservation does not count it;
// so on a container's overlay whose upper layer is btrfs, though the
// overlay does not tell. There the disk is left with a little room, less
// than the new contents need but enough for a part of them (a full btrfs
// refuses the first byte). So also where a container's runtime hides a
// part of /sys under an empty tmpfs, which shows no btrfs but is no word of
// the kernel's. Each small, filled up, in a mount namespace of the test's
// own.
TEST_F(Safe_File_Test, FullDiskFailsAnInPlaceSaveBeforeAnyByteChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const struct {
    const char* what;
    Small_Fs fs;
    const char* size;
    bool without_reserve;  // fallocate refused
    const char* hidden;    // under an empty tmpfs
    // Else a disk that copies on write which only /sys/module tells of
    // (ZFS): a btrfs the save is told not to count.
    bool btrfs_counted;
  } systems[] = {
      // clang-format off
      {"tmpfs",                                   Small_Fs::Tmpfs,            "1m",   false, nullptr,         true},
      {"a file system that cannot reserve space", Small_Fs::Tmpfs,            "1m",   true,  nullptr,         true},
      {"ext2 with 1 KiB blocks",                  Small_Fs::Ext2,             "1M",   false, nullptr,         true},
      {"btrfs",                                   Small_Fs::Btrfs,            "128M", false, nullptr,         true},
      {"an overlay on btrfs",                     Small_Fs::Overlay_On_Btrfs, "128M", false, nullptr,         true},
      {"an overlay on btrfs, /sys/fs/btrfs hidden",
                                                  Small_Fs::Overlay_On_Btrfs, "128M", false, "/sys/fs/btrfs", true},
      {"an overlay on btrfs, /sys/fs hidden",     Small_Fs::Overlay_On_Btrfs, "128M", false, "/sys/fs",       true},
      {"an overlay on btrfs, /sys hidden",        Small_Fs::Overlay_On_Btrfs, "128M", false, "/sys",          true},
      {"an overlay on a disk /sys/module tells of, hidden",
                                                  Small_Fs::Overlay_On_Btrfs, "128M", false, "/sys/module",   false},
      // clang-format on
  };
  const struct {
    const char* what;
    std::size_t old_size, new_size;
    bool second_name;        // else: in a folder without write bits
    std::size_t btrfs_room;  // left free on btrfs
  } cases[] = {
      {"boot.ini with a second name, one line more", 8192, 8192 + 9, true, 8 << 10},
      {"an image in a folder without write bits, growing", 200000, 300000, false, 250 << 10},
      {"an image in a folder without write bits, shrinking", 200000, 100000, false, 50 << 10},
  };
  const std::string small = dir.File("small");
  std::string not_run;
  for (const auto& system : systems) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(system.what) + ", " + c.what);
      fs::remove_all(small);
      ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
      const std::string old = Lines("old ", c.old_size), contents = Lines("new ", c.new_size);
      const int code = Run_In_Own_Mounts([&] {
        if (const int e = Mount_Small(system.fs, small, system.size); e != 0) return e;
        if (system.hidden != nullptr &&
            ::mount("tmpfs", system.hidden, "tmpfs", MS_RDONLY, "size=64k") != 0) {
          return Exit_No_Mount;
        }
        if (!system.btrfs_counted) Set_Copying_Disks_Counted(std::vector<std::string>{});
        const std::string file = small + "/boot.ini", second = small + "/second.ini";
        Write_File(file, old);
        if (c.second_name && ::link(file.c_str(), second.c_str()) != 0) return 2;
        const int fills = Fill_Disk(small);
        const bool copies = system.fs == Small_Fs::Btrfs || system.fs == Small_Fs::Overlay_On_Btrfs;
        if (copies && !Make_Room(small, c.btrfs_room)) return 2;
        if (!c.second_name && ::chmod(small.c_str(), 0555) != 0) return 2;
        if (system.without_reserve && !Make_Syscalls_Fail({{__NR_fallocate, EOPNOTSUPP}})) {
          return Exit_No_Filter;
        }
        struct stat before {};
        ::stat(file.c_str(), &before);
        // Shrinking takes no space, but where every byte written takes new
        // space.
        const bool fits = c.new_size < c.old_size && !copies;
        {
          Safe_File save(file);
          const bool saved = save.Write(contents.data(), contents.size()) && save.Commit();
          if (saved != fits || (!saved && save.Error() != ENOSPC)) return 3;
          if (!saved && (Read_File(file) != old || save.Old_Contents_Changed())) return 4;
          if (c.second_name && Read_File(second) != Read_File(file)) return 4;
        }
        // With space again the save lands, in the same file.
        for (int i = 0; i < fills; ++i) ::unlink((small + "/fill" + std::to_string(i)).c_str());
        ::sync();
        struct stat after {};
        if (Replace_File_Contents(file, contents) != 0 || Read_File(file) != contents ||
            ::stat(file.c_str(), &after) != 0 || !Same_File(before, after)) {
          return 5;
        }
        return 0;
      });
      ASSERT_GE(code, 0);
      if (code == Exit_No_Mount) GTEST_SKIP() << "no private mount namespace here";
      if (code == Exit_No_Ext2 || code == Exit_No_Btrfs || code == Exit_No_Filter) {
        not_run += std::string(" \"") + system.what + ", " + c.what + "\"";
        continue;
      }
      EXPECT_EQ(code, 0) << "3: not refused for the full disk, 4: the file changed, 5: no save "
                            "with space again";
    }
  }
  if (!not_run.empty()) {
    GTEST_SKIP() << "without a loop device and mkfs.ext2 or mkfs.btrfs, or without a system call "
                    "filter, not run:"
                 << not_run;
  }
}

// A save in place on a file system that copies on write flushes the disk
// (which takes seconds beside another program's large write, with the lock
// held) only where the free space it reports cannot show the room. With
// room, also beside another program's data not yet written, the save lands
// without a flush (here a flush fails the save). Near full, where data not
// yet written may take the room the disk reports, it flushes and fails
// before any byte changes. An overlay, which does not tell its upper layer's
// kind, is written in place as an ordinary disk where no disk that copies
// on write is mounted, and otherwise counts only what those have not yet
// counted. The save counts only the disks of the row as mounted, so that
// nothing else on the machine changes the answer.
TEST_F(Safe_File_Test, ASaveInPlaceFlushesTheDiskOnlyWhereItsRoomIsInDoubt) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  constexpr std::size_t MiB = 1 << 20;
  const struct {
    const char* what;
    Small_Fs fs;
    const char* size;
    std::size_t left_free;  // 0: not filled
    std::size_t unwritten;  // another program's data, not yet written
    std::size_t old_size;   // the new contents are 9 bytes more
    bool beside_btrfs;      // an idle btrfs mounted beside
    bool lands;
  } cases[] = {
      // clang-format off
      {"btrfs with room",                                     Small_Fs::Btrfs,            "1G",   0,        0,        8192,    false, true},
      {"btrfs with room beside 64 MiB not yet written",       Small_Fs::Btrfs,            "1G",   0,        64 * MiB, 8192,    false, true},
      {"mixed btrfs with room beside 64 MiB not yet written", Small_Fs::Btrfs_Mixed,      "1G",   0,        64 * MiB, 8192,    false, true},
      {"an overlay on btrfs with room",                       Small_Fs::Overlay_On_Btrfs, "1G",   0,        0,        8192,    false, true},
      {"an overlay on ext2 nearly full, no btrfs mounted",    Small_Fs::Overlay_On_Ext2,  "64M",  1 * MiB,  0,        8192,    false, true},
      {"an overlay on ext2 beside a btrfs, 48 MiB unwritten", Small_Fs::Overlay_On_Ext2,  "128M", 64 * MiB, 48 * MiB, 8192,    true,  true},
      {"btrfs near full, its room taken by data not yet written",
                                                              Small_Fs::Btrfs,            "256M", 24 * MiB, 20 * MiB, 8 * MiB, false, false},
      // clang-format on
  };
  const std::string small = dir.File("small"), cow = dir.File("cow");
  std::string not_run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(small);
    fs::remove_all(cow);
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(cow.c_str(), 0755), 0);
    const std::string old = Lines("old ", c.old_size), contents = Lines("new ", c.old_size + 9);
    const int code = Run_In_Own_Mounts([&] {
      if (const int e = Mount_Small(c.fs, small, c.size); e != 0) return e;
      std::vector<std::string> btrfs;
      if (c.fs != Small_Fs::Overlay_On_Ext2) btrfs.push_back(Disk_Of(c.fs, small));
      if (c.beside_btrfs) {
        if (const int e = Mount_Small(Small_Fs::Btrfs, cow, "256M"); e != 0) return e;
        btrfs.push_back(cow);
      }
      if (!Count_Only_Btrfs(btrfs)) return Exit_No_Sys_View;
      const std::string file = small + "/boot.ini", second = small + "/second.ini";
      Write_File(file, old);
      // A second name: written in place.
      if (::link(file.c_str(), second.c_str()) != 0) return 2;
      if (c.left_free > 0 && !Leave_Free(small, c.left_free)) return 2;
      ::sync();
      if (c.unwritten > 0) Write_File(small + "/download", std::string(c.unwritten, 'd'));
      if (c.lands && !Make_Syscalls_Fail({{__NR_syncfs, EIO}})) return Exit_No_Filter;
      struct stat before {};
      struct stat after {};
      ::stat(file.c_str(), &before);
      Safe_File save(file);
      const bool saved = save.Write(contents.data(), contents.size()) && save.Commit();
      if (c.lands) {
        if (!saved) return save.Error() == EIO ? 3 : 4;
        if (Read_File(file) != contents || ::stat(file.c_str(), &after) != 0 ||
            !Same_File(before, after)) {
          return 5;
        }
      } else if (saved || save.Error() != ENOSPC || save.Old_Contents_Changed() ||
                 Read_File(file) != old) {
        return 6;
      }
      return 0;
    });
    ASSERT_GE(code, 0);
    if (code == Exit_No_Mount) GTEST_SKIP() << "no private mount namespace here";
    if (code == Exit_No_Btrfs || code == Exit_No_Ext2 || code == Exit_No_Filter ||
        code == Exit_No_Sys_View) {
      not_run += std::string(" \"") + c.what + "\"";
      continue;
    }
    EXPECT_EQ(code, 0) << "3: the save flushed the disk, 4: it failed otherwise, 5: not saved in "
                          "place, 6: not refused before any byte changed";
  }
  if (!not_run.empty()) {
    GTEST_SKIP() << "without a loop device and mkfs.btrfs or mkfs.ext2, without a system call "
                    "filter, or where /sys is no sysfs, not run:"
                 << not_run;
  }
}

// An editor that writes the file in place while a save in place makes sure
// of its room (a flush there may take seconds on a busy disk) keeps its
// text: the save looks at the file after that, just before its first byte.
// For boot.ini, read under the lock first, and for an image.
TEST_F(Safe_File_Test, AnEditorsWriteWhileASaveMakesSureOfItsRoomIsKept) {
  for (const bool read_first : {true, false}) {
    SCOPED_TRACE(read_first ? "boot.ini, read under the lock" : "an image");
    Write_File(target, Lines("old ", 4000));
    fs::remove(dir.File("second.ini"));
    ASSERT_EQ(::link(target.c_str(), dir.File("second.ini").c_str()), 0);
    const int code = Run_In_Child([&] {
      std::optional<File_Lock> lock;
      std::string read;
      if (read_first) {
        lock.emplace(target, File_Lock::Kind::Exclusive);
        read = Read_File(target);
      }
      struct stat file {};
      if (::stat(target.c_str(), &file) != 0) return 1;
      int edits = 0;
      // The room is looked up by the file's descriptor, as the file system
      // it is on: the editor writes at each such look at the file.
      const bool hooked = At_Syscall(__NR_fstatfs, [&](const seccomp_data& call) {
        struct stat st {};
        if (::fstat(static_cast<int>(call.args[0]), &st) == 0 && Same_File(st, file)) {
          Write_File(target, "the editor's " + std::to_string(++edits));
        }
      });
      if (!hooked) return Exit_No_Filter;
      const std::string mine = Lines("new ", 4100);
      const int e = read_first ? Replace_File_Contents(*lock, mine, &read)
                               : Replace_File_Contents(target, mine);
      return e == ESTALE && Read_File(target) == "the editor's " + std::to_string(edits) ? 0 : 2;
    });
    if (code == Exit_No_Filter) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(code, 0) << "the editor's text was overwritten";
    EXPECT_EQ(Read_File(target).rfind("the editor's ", 0), 0u);
    EXPECT_EQ(Read_File(dir.File("second.ini")), Read_File(target));
  }
}

// A device that fails after the old contents began to be overwritten in
// place (the flush reports an error, as a failing or pulled stick does):
// the save fails and says the old contents changed. By rename the same
// failure leaves the old file whole, and says so.
TEST_F(Safe_File_Test, AFailureAfterTheOldContentsBeganToChangeIsSaid) {
  const std::string old = Lines("old ", 5000), contents = Lines("new ", 6000);
  for (const bool linked : {false, true}) {
    for (const auto kind : kKinds) {
      SCOPED_TRACE(std::string(Kind_Name(kind)) + (linked ? ", in place" : ", by rename"));
      Write_File(target, old);
      fs::remove(dir.File("second.ini"));
      if (linked) {
        ASSERT_EQ(::link(target.c_str(), dir.File("second.ini").c_str()), 0);
      }
      const int code = Run_With_Faults({{__NR_fsync, EIO}}, [&] {
        Safe_File save(target, kind);
        if (!save.Write(contents.data(), contents.size()) || save.Commit()) return 1;
        return save.Error() == EIO && save.Old_Contents_Changed() == linked ? 0 : 2;
      });
      if (code == Exit_No_Filter) GTEST_SKIP() << "no system call filter here";
      EXPECT_EQ(code, 0) << "1: the save did not fail, 2: not with EIO or not told as it was";
      if (!linked) {
        EXPECT_EQ(Read_File(target), old);
      }
      EXPECT_EQ(Names_In(dir.path), linked ? (std::vector<std::string>{"boot.ini", "second.ini"})
                                           : std::vector<std::string>{"boot.ini"});
    }
  }
  EXPECT_EQ(Save_Error_Text(EIO), "Ein-/Ausgabefehler des Datenträgers");
}

// A kill in the middle of a save in place leaves what the README says: where
// the space is reserved, the file keeps its size until the new contents
// reach past it, so a kill before any byte is written leaves it as it was;
// where it cannot be reserved, the new end is written and flushed first, and
// a kill after that leaves the old contents followed by the new end; a kill
// at the last flush leaves the new contents.
TEST_F(Safe_File_Test, AKillDuringAWriteInPlaceLeavesWhatItSays) {
  const std::string old = Lines("old ", 5000), contents = Lines("new ", 6000);
  enum Left { Old, Old_And_New_End, New };
  const struct {
    const char* what;
    bool reserved;
    long killed_at;
    Left left;
  } cases[] = {
      {"reserved, at the first write", true, __NR_pwrite64, Old},
      {"reserved, at the last flush", true, __NR_fsync, New},
      {"not reserved, at the write of the new end", false, __NR_pwrite64, Old},
      {"not reserved, at the flush of the new end", false, __NR_fdatasync, Old_And_New_End},
      {"not reserved, at the last flush", false, __NR_fsync, New},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write_File(target, old);
    fs::remove(dir.File("second.ini"));
    ASSERT_EQ(::link(target.c_str(), dir.File("second.ini").c_str()), 0);
    std::vector<Syscall_Fault> faults = {{c.killed_at, 0}};
    if (!c.reserved) faults.push_back({__NR_fallocate, EOPNOTSUPP});
    const int code =
        Run_With_Faults(faults, [&] { return Replace_File_Contents(target, contents); });
    if (code == Exit_No_Filter) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(code, -1) << "the save was not ended at that call";
    const std::string left[] = {old, old + contents.substr(old.size()), contents};
    EXPECT_EQ(Read_File(target), left[c.left]);
  }
}

// A program that takes no lock (an editor) saves the file between the lock
// and the commit of a save, a new file renamed over it or the file written
// again in place: the save ends with its reason and the editor's text
// stays. Where the file system swaps two files, and where it cannot (NFS,
// FAT); the save written in place; a file made where there was none.
TEST_F(Safe_File_Test, AnEditorsSaveMeanwhileIsNeverReplaced) {
  const struct {
    const char* what;
    bool swap;             // the file system can swap two names
    bool second_name;      // written in place
    bool absent;           // no file before the editor's
    bool editor_in_place;  // the editor truncates the file and writes it again
  } ways[] = {
      {"the files swapped", true, false, false, false},
      {"renamed where files cannot be swapped", false, false, false, false},
      {"in place", true, true, false, false},
      {"a new file", true, false, true, false},
      {"the files swapped, the editor writing in place", true, false, false, true},
      {"renamed, the editor writing in place", false, false, false, true},
      {"in place, the editor writing in place", true, true, false, true},
  };
  for (const auto& way : ways) {
    for (const auto kind : kKinds) {
      SCOPED_TRACE(std::string(Kind_Name(kind)) + ", " + way.what);
      fs::remove(target);
      fs::remove(dir.File("second.ini"));
      if (!way.absent) Write_File(target, "old");
      if (way.second_name) {
        ASSERT_EQ(::link(target.c_str(), dir.File("second.ini").c_str()), 0);
      }
      std::vector<Syscall_Fault> faults;
      if (!way.swap) faults.push_back({__NR_renameat2, EINVAL, 4, 0xFFFFFFFFu, RENAME_EXCHANGE});
      const int code = Run_With_Faults(faults, [&] {
        const File_Lock lock(target, File_Lock::Kind::Exclusive);
        Safe_File save(lock, kind);
        if (!save.Ok() || !save.Write("mine", 4)) return 1;
        if (way.editor_in_place) {
          Write_File(target, "the editor's");
        } else {
          Write_File(dir.File(".boot.ini.editor"), "the editor's");
          if (::rename(dir.File(".boot.ini.editor").c_str(), target.c_str()) != 0) return 1;
        }
        return !save.Commit() && save.Error() == ESTALE ? 0 : 2;
      });
      if (code == Exit_No_Filter) GTEST_SKIP() << "no system call filter here";
      EXPECT_EQ(code, 0) << "2: the save did not end with ESTALE";
      EXPECT_EQ(Read_File(target), "the editor's");
      EXPECT_EQ(Names_In(dir.path), way.second_name
                                        ? (std::vector<std::string>{"boot.ini", "second.ini"})
                                        : std::vector<std::string>{"boot.ini"});
    }
  }
  EXPECT_EQ(Save_Error_Text(ESTALE),
            "die Datei wurde währenddessen von einem anderen Programm geändert");
}

// An editor that saves again, by a rename, while a save gives its file
// back (at each of the save's swaps, up to a count): the editor's newest
// file stays in the target's place and the older ones go. One that saves
// at every swap without end holds the save only for a while, and its
// newest file is left, under the save's temporary name. One that saves
// again right after the save's swap, before the save looks at what came
// out, is in place before the give-back: its older file goes without
// another swap, which would put it in the target's place for an instant.
// One that writes in place, opening the old file as the save swaps it
// out, whose write into it lands only as the save is about to give it
// back, and which then saves into the save's file, in the target's place
// meanwhile: that newest save is what stays.
TEST_F(Safe_File_Test, AnEditorsNewestSaveWhileItsFileIsGivenBackStays) {
  constexpr int Endless = 1000;
  const struct {
    const char* what;
    int saves;        // the editor's saves, one at each of the save's first swaps
    bool after_swap;  // and one more right after the save's own swap
    int swaps;        // the save's swaps, where they are known
    bool in_place = false;
  } ways[] = {
      {"twice", 2, false, 3},
      {"three times", 3, false, 4},
      {"five times", 5, false, 6},
      {"at every swap", Endless, false, 0},
      {"at the swap and right after it", 1, true, 1},
      {"in place, its write into the old file landing at the give-back", 2, false, 3, true},
  };
  for (const auto& way : ways) {
    for (const auto kind : kKinds) {
      SCOPED_TRACE(std::string(Kind_Name(kind)) + ", the editor saving " + way.what);
      Write_File(target, "old");
      const int code = Run_In_Child([&] {
        const File_Lock lock(target, File_Lock::Kind::Exclusive);
        Safe_File save(lock, kind);
        if (!save.Ok() || !save.Write("mine", 4)) return 1;
        std::atomic<int> saves{0}, swaps{0};
        const auto editor_saves = [&] {
          const std::string editor_file = dir.File(".boot.ini.editor");
          Write_File(editor_file, "the editor's " + std::to_string(++saves));
          ::rename(editor_file.c_str(), target.c_str());
        };
        int opened = -1;  // the old file, opened by the editor writing in place
        const auto editor_writes_in_place = [&] {
          if (swaps == 1) {
            // Cut as the save swaps it out; the write is held up.
            opened = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
          } else {
            const std::string text = "the editor's " + std::to_string(++saves);
            if (::write(opened, text.data(), text.size()) < 0) return;
            ::close(opened);
            Write_File(target, "the editor's " + std::to_string(++saves));
          }
        };
        const bool hooked =
            At_Syscalls({__NR_renameat2, __NR_newfstatat}, [&](const seccomp_data& call) {
              if (call.nr == __NR_renameat2) {
                if ((call.args[4] & RENAME_EXCHANGE) == 0) return;
                if (way.in_place && ++swaps <= 2) return editor_writes_in_place();
                if (!way.in_place && ++swaps <= way.saves) editor_saves();
              } else if (way.after_swap && swaps == 1 && saves == way.saves) {
                // The look at what came out, under the temporary name.
                const std::string_view name = reinterpret_cast<const char*>(call.args[1]);
                if (name.rfind(".boot.ini.tmp-", 0) == 0) editor_saves();
              }
            });
        if (!hooked) return Exit_No_Filter;
        if (save.Commit() || save.Error() != ESTALE) return 2;
        const std::string newest = "the editor's " + std::to_string(saves);
        if (way.saves == Endless) {
          // The bound ran out: the newest is kept beside an older one.
          for (const auto& name : Names_In(dir.path)) {
            if (name != "boot.ini" && Read_File(dir.File(name)) == newest) return 0;
          }
          return 4;
        }
        if (Read_File(target) != newest) return 3;
        return swaps == way.swaps ? 0 : 5;
      });
      if (code == Exit_No_Filter) GTEST_SKIP() << "no system call filter here";
      EXPECT_EQ(code, 0) << "2: not ESTALE; 3: not the editor's newest file in place; 4: the "
                            "editor's newest file was removed; 5: another number of swaps";
      EXPECT_EQ(Read_File(target).rfind("the editor's ", 0), 0u);
      if (way.saves != Endless) {
        EXPECT_EQ(Names_In(dir.path), std::vector<std::string>{"boot.ini"});
      } else {
        for (const auto& name : Names_In(dir.path)) {
          if (name != "boot.ini") fs::remove(dir.File(name));
        }
      }
    }
  }
}

// Where every temporary name this process tries is taken (another user
// made them first in a shared folder), a file the user may write is
// written in place instead of being refused.
TEST_F(Safe_File_Test, WhereNoTemporaryNameIsFreeTheFileIsWrittenInPlace) {
  for (const auto kind : kKinds) {
    SCOPED_TRACE(Kind_Name(kind));
    Write_File(target, "old contents");
    const Snapshot before = Snap(target);
    // A new name is made with O_EXCL, or given by a link.
    const int code =
        Run_With_Faults({{__NR_openat, EEXIST, 2, O_EXCL, O_EXCL}, {__NR_linkat, EEXIST}},
                        [&] { return Replace_File_Contents(target, "new", kind); });
    if (code == Exit_No_Filter) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(code, 0) << Save_Error_Text(code);
    EXPECT_EQ(Read_File(target), "new");
    EXPECT_EQ(Snap(target).ino, before.ino);
    EXPECT_EQ(Names_In(dir.path), std::vector<std::string>{"boot.ini"});
  }
}

// Somebody who may open the new file (it has the target's mode) and locks
// it before the save does, here a folder watcher that locks every new file
// at once: the save makes another file instead of waiting for good. The
// watcher wins that race only now and then, in some runs never; one save
// in fifty is held at its lock of a new file until the watcher has locked
// it, as a busy machine holds it now and then, so that every run meets it.
TEST_F(Safe_File_Test, ANewFileSomebodyElseLockedFirstIsNotUsed) {
  constexpr int Saves = 500, Held_Every = 50;
  const Temp_Dir watched("ost-watched-", Memory_Folder());
  const std::string target = watched.File("boot.ini");
  // The new file the watcher kept its lock on last, shared with it.
  struct Kept {
    std::atomic<std::uint64_t> file{0};
  };
  void* const shared =
      ::mmap(nullptr, sizeof(Kept), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* const kept = new (shared) Kept;
  int ready[2], stop[2], count[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::pipe(count), 0);
  Write_File(target, "old");
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    const int events = ::inotify_init1(IN_CLOEXEC);
    if (events < 0 || ::inotify_add_watch(events, watched.path.c_str(), IN_CREATE) < 0) ::_exit(1);
    const char yes = 1;
    if (::write(ready[1], &yes, 1) != 1) ::_exit(1);
    std::vector<int> held;
    int locked = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd p[2] = {{events, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents != 0) break;
      const ssize_t n = ::read(events, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->len == 0) continue;
        const std::string name = watched.File(e->name);
        const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // A lock got only after the save let go (the watcher held up
        // between its open and its flock) is no lock taken first: the file
        // is no new one any more but boot.ini, or gone. A new file keeps its
        // name until the save is done with it.
        struct stat by_fd {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &by_fd) != 0 ||
            !Names_File(AT_FDCWD, name, by_fd)) {
          ::close(fd);
          continue;
        }
        ++locked;
        held.push_back(fd);
        kept->file = by_fd.st_ino;
      }
    }
    if (::write(count[1], &locked, sizeof locked) != sizeof locked) ::_exit(1);
    ::_exit(0);
  }
  char yes = 0;
  ASSERT_EQ(::read(ready[0], &yes, 1), 1);
  const auto save = [&](int n) {
    // A save that waits for good is ended by the alarm, which no save that
    // goes on, however slow the machine, meets.
    ::alarm(60);
    const std::string contents = "save " + std::to_string(n);
    return Replace_File_Contents(target, contents, Safe_File::Temp::Named) == 0 &&
           Read_File(target) == contents;
  };
  // In a process of its own: the filter slows every lock the save takes,
  // which would let the watcher win the race in the other saves too.
  const auto held_save = [&](int n) {
    return Run_In_Child([&] {
      std::atomic<bool> held{false};
      // The save's lock of its new file waits until the watcher holds that
      // file's lock; its lock of boot.ini, and of any further new file, goes
      // on at once.
      const bool hooked = At_Syscall(__NR_flock, [&](const seccomp_data& call) {
        struct stat file {};
        if (held || ::fstat(static_cast<int>(call.args[0]), &file) != 0 ||
            Names_File(AT_FDCWD, target, file)) {
          return;
        }
        while (kept->file != file.st_ino) ::usleep(100);
        held = true;
      });
      if (!hooked) return Exit_No_Filter;
      if (!save(n)) return 1;
      return held ? 0 : 2;
    });
  };
  const int code = Run_In_Child([&] {
    for (int n = 0; n < Saves; ++n) {
      const int r = n % Held_Every == 0 ? held_save(n) : save(n) ? 0 : 1;
      if (r != 0) return r < 0 ? 3 : r;
    }
    return 0;
  });
  ASSERT_EQ(::write(stop[1], &yes, 1), 1);
  int locked = 0;
  EXPECT_EQ(::read(count[0], &locked, sizeof locked), static_cast<ssize_t>(sizeof locked));
  ::waitpid(watcher, nullptr, 0);
  for (const int fd : {ready[0], ready[1], stop[0], stop[1], count[0], count[1]}) ::close(fd);
  ::munmap(shared, sizeof(Kept));
  if (code == Exit_No_Filter) GTEST_SKIP() << "no system call filter here";
  EXPECT_EQ(code, 0) << "1: a save failed; 2: a save held for the watcher was not; 3, -1: a "
                        "save waited for good";
  RecordProperty("new files the watcher locked first", locked);
  EXPECT_EQ(Names_In(watched.path), std::vector<std::string>{"boot.ini"});
}

// The kernel's own "files" report as regular files in folders without
// write bits: a save there, directly or through a link, would be written in
// place and change the running system. It is refused before anything is
// written, and a settings file there reads as none.
TEST_F(Safe_File_Test, KernelFilesAreNeverWritten) {
  // A process of the test's own, whose settings the saves would change.
  const Waiting_Process process;
  const std::string score = Read_File(process.Proc_File("oom_score_adj"));
  const std::string name = Read_File(process.Proc_File("comm"));
  ASSERT_FALSE(score.empty());
  fs::create_symlink(process.Proc_File("oom_score_adj"), dir.File("dump.bin"));
  fs::create_symlink(process.Proc_File("comm"), target);
  const std::string paths[] = {process.Proc_File("oom_score_adj"), dir.File("dump.bin"), target,
                               process.Proc_File("new.bin")};
  for (const auto kind : kKinds) {
    for (const auto& path : paths) {
      SCOPED_TRACE(std::string(Kind_Name(kind)) + ", " + path);
      EXPECT_EQ(Replace_File_Contents(path, "777\n", kind), Safe_File_Not_Regular);
    }
  }
  EXPECT_EQ(File_Lock(target, File_Lock::Kind::Shared).Error(), Safe_File_Not_Regular);
  EXPECT_EQ(Read_File(process.Proc_File("oom_score_adj")), score);
  EXPECT_EQ(Read_File(process.Proc_File("comm")), name);
  EXPECT_FALSE(fs::exists(process.Proc_File("new.bin")));
}

// /proc/PID/root, /proc/PID/cwd and /proc/PID/fd/N of a process in another
// mount namespace (a container) lead into that process's view, whatever
// their text says: a save through them replaces the file there, as the
// kernel's own open finds it, and the lock of a read of boot.ini there holds
// that file; the file of the same name in the program's own view stays. At
// the end of a name, such a link to a file leads to no folder a new file
// could be put in, and is refused as a file of /proc.
TEST_F(Safe_File_Test, TheKernelsLinksInProcLeadWhereTheKernelFollowsThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
  const std::string box = dir.File("box");
  ASSERT_EQ(::mkdir(box.c_str(), 0755), 0);
  Write_File(box + "/f.bin", "ours");
  Write_File(box + "/boot.ini", "[A]\r\nk=ours\r\n");
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t container = ::fork();
  if (container == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    int fds[2] = {-1, -1};
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", box.c_str(), "tmpfs", 0, "size=1m") == 0) {
      Write_File(box + "/f.bin", "theirs");
      Write_File(box + "/boot.ini", "[A]\r\nk=theirs\r\n");
      fds[0] = ::open(box.c_str(), O_RDONLY | O_DIRECTORY);
      fds[1] = ::open((box + "/f.bin").c_str(), O_RDONLY);
      if (::chdir(box.c_str()) != 0) fds[0] = -1;
    }
    if (::write(ready[1], fds, sizeof fds) != sizeof fds) ::_exit(1);
    char ignored = 0;
    [[maybe_unused]] const ssize_t n = ::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  int fds[2] = {-1, -1};
  ASSERT_EQ(::read(ready[0], fds, sizeof fds), static_cast<ssize_t>(sizeof fds));
  const std::string proc = "/proc/" + std::to_string(container);
  const auto end = [&] {
    ::close(release[1]);
    ::close(ready[0]);
    ::waitpid(container, nullptr, 0);
  };
  if (fds[0] < 0 || fds[1] < 0) {
    end();
    GTEST_SKIP() << "no private mount namespace here";
  }
  const std::string theirs = proc + "/root" + box + "/f.bin";
  const struct {
    const char* what;
    std::string folder;
  } ways[] = {
      {"its root", proc + "/root" + box},
      {"its working folder", proc + "/cwd"},
      {"a folder it holds open", proc + "/fd/" + std::to_string(fds[0])},
  };
  for (const auto& way : ways) {
    for (const auto kind : kKinds) {
      SCOPED_TRACE(std::string(way.what) + ", " + Kind_Name(kind));
      const std::string contents = std::string("saved through ") + way.what;
      EXPECT_EQ(Replace_File_Contents(way.folder + "/f.bin", contents, kind), 0);
      EXPECT_EQ(Read_File(theirs), contents);
      const File_Lock lock(way.folder + "/boot.ini", File_Lock::Kind::Shared);
      ASSERT_TRUE(lock.Ok());
      char text[64] = {};
      EXPECT_GT(::pread(lock.Fd(), text, sizeof text - 1, 0), 0);
      EXPECT_STREQ(text, "[A]\r\nk=theirs\r\n");
    }
  }
  EXPECT_EQ(Replace_File_Contents(proc + "/fd/" + std::to_string(fds[1]), "by its file"),
            Safe_File_Not_Regular);
  EXPECT_EQ(Read_File(theirs), "saved through a folder it holds open");
  EXPECT_EQ(Read_File(box + "/f.bin"), "ours");
  EXPECT_EQ(Read_File(box + "/boot.ini"), "[A]\r\nk=ours\r\n");
  end();
}

// Links on the kernel's file systems other than /proc say where they lead
// in their text, and are followed by it, under the rule for shared folders
// and within the 40 links a name may pass, as every other link: anyone may
// make links in a bpf file system, mounted open to all with the sticky bit
// as a fresh one is. What a save reaches, a read reaches. In a mount
// namespace of the test's own.
TEST_F(Safe_File_Test, LinksOnTheKernelsOtherFileSystemsAreFollowedByTheirText) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  constexpr int Exit_No_Bpf = 78;
  constexpr std::uint32_t Bpf_Magic = 0xcafe4a11;
  constexpr uid_t Other = 65534;
  const std::string bpf = dir.File("bpf"), home = dir.File("home"), shared = dir.File("shared");
  const std::string links = dir.File("links"), plain = dir.File("plain.bin");
  // links/N leads to links/N+1, the last (45) to the file, and links/30
  // stands on the bpf file system: links/6 passes 40 links, links/0 46.
  // (Names there have no dot: bpf keeps dots for itself.)
  const auto chain = [&](int n) { return n == 30 ? bpf + "/30" : links + "/" + std::to_string(n); };
  // Whether a read through the name finds the file. The kernel's own rule
  // for links in shared folders may be off; and a name of 40 links, which
  // the kernel takes, it may still refuse now and then: a walk begun anew
  // (when any mount changes meanwhile, anywhere) goes on counting links
  // from where the first walk stopped.
  enum Read { Found, Refused, Kernels_Call };
  const struct {
    const char* what;
    std::string saved_as;
    int error;
    Read read;
  } cases[] = {
      {"a link there, to another user's link to the user's folder in a shared one",
       bpf + "/out/dump.bin", EACCES, Kernels_Call},
      {"boot.ini through that link", bpf + "/out/boot.ini", EACCES, Kernels_Call},
      {"a link there at the name's end, to an ordinary file", bpf + "/image", 0, Found},
      {"40 links in a row, one of them there", chain(6), 0, Kernels_Call},
      {"46 links in a row, one of them there", chain(0), ELOOP, Refused},
  };
  ASSERT_EQ(::mkdir(bpf.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  Write_File(home + "/dump.bin", "my notes");
  Write_File(home + "/boot.ini", "[A]\r\nk=mine\r\n");
  fs::create_symlink(home, shared + "/out");
  ASSERT_EQ(::lchown((shared + "/out").c_str(), Other, Other), 0);
  for (const auto kind : kKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(Kind_Name(kind)) + ", " + c.what);
      Write_File(plain, "old");
      fs::remove_all(links);
      ASSERT_EQ(::mkdir(links.c_str(), 0755), 0);
      const int code = Run_In_Own_Mounts([&] {
        struct statfs st {};
        if (::mount("bpf", bpf.c_str(), "bpf", 0, nullptr) != 0 ||
            ::statfs(bpf.c_str(), &st) != 0 || static_cast<std::uint32_t>(st.f_type) != Bpf_Magic) {
          return Exit_No_Bpf;
        }
        std::error_code e;
        fs::create_symlink(shared + "/out", bpf + "/out", e);
        if (!e) fs::create_symlink(plain, bpf + "/image", e);
        for (int n = 0; n < 46 && !e; ++n) {
          fs::create_symlink(n == 45 ? plain : chain(n + 1), chain(n), e);
        }
        if (e) return Exit_No_Bpf;
        if (File_Lock(c.saved_as, File_Lock::Kind::Shared).Error() != c.error) return 2;
        if (Replace_File_Contents(c.saved_as, "image", kind) != c.error) return 3;
        const int fd = Open_Regular_File(c.saved_as);
        if (fd >= 0) ::close(fd);
        if (c.read != Kernels_Call && (fd >= 0) != (c.read == Found)) return 4;
        if (Read_File(home + "/dump.bin") != "my notes" ||
            Read_File(home + "/boot.ini") != "[A]\r\nk=mine\r\n") {
          return 5;
        }
        if (Read_File(plain) != (c.error == 0 ? "image" : "old")) return 6;
        return fs::is_symlink(bpf + "/out") && fs::is_symlink(bpf + "/image") ? 0 : 7;
      });
      ASSERT_GE(code, 0);
      if (code == Exit_No_Mount) GTEST_SKIP() << "no private mount namespace here";
      if (code == Exit_No_Bpf) GTEST_SKIP() << "no bpf file system with links in it here";
      EXPECT_EQ(code, 0) << "2: the lock, 3: the save, 4: the read got another answer; 5: the "
                            "user's files changed, 6: the file not saved, 7: a link replaced";
    }
  }
}

// A name the system takes from nobody (4096 bytes or more) is refused by a
// save, as every read refuses it, with its own reason; one a byte shorter is
// saved and read again.
TEST_F(Safe_File_Test, ASaveAndAReadAgreeOnLongNames) {
  for (const std::size_t length : {std::size_t{4095}, std::size_t{4096}, std::size_t{5000}}) {
    SCOPED_TRACE(length);
    // Slashes in a row are one.
    const std::string name = dir.path + std::string(length - dir.path.size() - 5, '/') + "f.bin";
    fs::remove(dir.File("f.bin"));
    const bool kept = length < 4096;
    const int e = Replace_File_Contents(name, "image");
    EXPECT_EQ(e, kept ? 0 : ENAMETOOLONG);
    const int fd = Open_Regular_File(name);
    EXPECT_EQ(fd >= 0, kept);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(fs::exists(dir.File("f.bin")), kept);
    EXPECT_EQ(File_Lock(name, File_Lock::Kind::Shared).Error(), kept ? 0 : ENAMETOOLONG);
  }
  EXPECT_EQ(Save_Error_Text(ENAMETOOLONG), "Name zu lang");
}

// What a save by root keeps besides owner, group and mode: the ACL, the
// other extended attributes; an ACL the folder gives new files by default
// does not come onto the saved file.
TEST_F(Safe_File_Test, KeepsTheAclAndOtherAttributes) {
  Write_File(dir.File("probe"), "");
  if (::setxattr(dir.File("probe").c_str(), "user.probe", "1", 1, 0) != 0 && errno == ENOTSUP) {
    GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
  }
  if (!Have_Acl_Tools()) GTEST_SKIP() << "setfacl and getfacl (Debian package acl) are missing";
  fs::remove(dir.File("probe"));
  for (const auto kind : kKinds) {
    SCOPED_TRACE(Kind_Name(kind));
    Write_File(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(Set_Acl("-m u:65534:rw", target));
    ASSERT_EQ(::setxattr(target.c_str(), "user.station", "3", 1, 0), 0);
    // Given to new files from here on, not to the one saved.
    ASSERT_TRUE(Set_Acl("-d -m u:65533:rwx", dir.path));
    const Snapshot before = Snap(target);
    ASSERT_EQ(before.attributes.count("system.posix_acl_access"), 1u);
    EXPECT_EQ(Replace_File_Contents(target, "new", kind), 0);
    EXPECT_EQ(Read_File(target), "new");
    const Snapshot after = Snap(target);
    EXPECT_EQ(after.attributes, before.attributes);
    EXPECT_EQ(after.mode, before.mode);
    // Without an ACL of its own the file gets none.
    ASSERT_TRUE(Set_Acl("-b", target));
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    EXPECT_EQ(Replace_File_Contents(target, "newer", kind), 0);
    EXPECT_EQ(Snap(target).attributes.count("system.posix_acl_access"), 0u);
    EXPECT_EQ(Snap(target).mode, 0604u);
    ASSERT_TRUE(Set_Acl("-k", dir.path));
    EXPECT_EQ(Names_In(dir.path), std::vector<std::string>{"boot.ini"});
  }
}

// Many replacements at once, all in one folder: each gets a temporary file
// of its own.
TEST_F(Safe_File_Test, ReplacementsOpenAtOnceDoNotMeet) {
  for (const auto kind : kKinds) {
    SCOPED_TRACE(Kind_Name(kind));
    std::vector<std::unique_ptr<Safe_File>> files;
    for (int i = 0; i < 20; ++i) {
      // append(), not "f" + ...: false -Wrestrict of GCC 12 at -O3.
      const std::string name = std::string("f").append(std::to_string(i % 4));
      files.push_back(std::make_unique<Safe_File>(dir.File(name), kind));
      ASSERT_TRUE(files.back()->Ok());
      const std::string text = std::to_string(i);
      ASSERT_TRUE(files.back()->Write(text.data(), text.size()));
    }
    for (auto& f : files) EXPECT_TRUE(f->Commit());
    files.clear();
    EXPECT_EQ(Names_In(dir.path), (std::vector<std::string>{"f0", "f1", "f2", "f3"}));
    EXPECT_EQ(Read_File(dir.File("f3")), "19");
  }
}

// A file mounted on its own, as a container is handed its settings: the
// system refuses to rename over it (EBUSY), and where the folder is
// read-only no new file can be made beside it (EROFS). The file itself may
// be written, and is, in place. In a mount namespace of the test's own.
TEST_F(Safe_File_Test, AFileMountedOnItsOwnIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string outside = dir.File("outside.ini");
  const std::string container = dir.File("container");
  ASSERT_EQ(::mkdir(container.c_str(), 0755), 0);
  for (const bool read_only : {false, true}) {
    for (const auto kind : kKinds) {
      SCOPED_TRACE(std::string(Kind_Name(kind)) +
                   (read_only ? ", in a read-only folder" : ", in a writable folder"));
      Write_File(outside, "old contents");
      const pid_t child = ::fork();
      if (child == 0) {
        const std::string inside = container + "/boot.ini";
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            (read_only && ::mount("tmpfs", container.c_str(), "tmpfs", 0, "size=64k") != 0)) {
          ::_exit(77);
        }
        Write_File(inside, "");
        if (::mount(outside.c_str(), inside.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            (read_only &&
             ::mount(nullptr, container.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)) {
          ::_exit(77);
        }
        const int error = Replace_File_Contents(inside, "new", kind);
        if (error != 0) ::_exit(error > 0 && error < 77 ? error : 76);
        ::_exit(Names_In(container) == std::vector<std::string>{"boot.ini"} ? 0 : 78);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
      EXPECT_EQ(WEXITSTATUS(status), 0)
          << (WEXITSTATUS(status) == 78 ? "a file left beside it"
                                        : Save_Error_Text(WEXITSTATUS(status)));
      EXPECT_EQ(Read_File(outside), "new");
    }
  }
}

// --- Who may use the file ---------------------------------------------------

enum : std::uint16_t {
  User_Obj = 0x01,
  Named_User = 0x02,
  Group_Obj = 0x04,
  Named_Group = 0x08,
  Mask = 0x10,
  Other = 0x20
};
constexpr std::uint32_t No_Id = 0xFFFFFFFF;

struct Acl_Entry {
  std::uint16_t tag, perms;
  std::uint32_t id;
};

// An access ACL as the system keeps it in system.posix_acl_access.
std::string Acl(std::initializer_list<Acl_Entry> entries, std::uint32_t version = 2) {
  std::string out;
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(version, 4);
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perms, 2);
    put(e.id, 4);
  }
  return out;
}

// Owner 100, group 200; the ACL decides where there is one, and the mode then
// stands aside (0 here).
TEST(File_Access, DecidesAsTheSystemDoes) {
  const std::string acl = Acl({{User_Obj, 6, No_Id},
                               {Named_User, 6, 103},
                               {Group_Obj, 4, No_Id},
                               {Named_Group, 2, 300},
                               {Mask, 6, No_Id},
                               {Other, 4, No_Id}});
  const std::string narrow_mask = Acl({{User_Obj, 6, No_Id},
                                       {Named_User, 6, 103},
                                       {Group_Obj, 6, No_Id},
                                       {Mask, 4, No_Id},
                                       {Other, 6, No_Id}});
  const std::string group_without_rights =
      Acl({{User_Obj, 7, No_Id}, {Group_Obj, 0, No_Id}, {Mask, 6, No_Id}, {Other, 6, No_Id}});
  std::string cut = acl;
  cut.pop_back();
  struct Case {
    const char* what;
    uid_t user;
    std::vector<gid_t> groups;
    mode_t mode;
    std::string acl;
    std::optional<unsigned> access;
  } cases[] = {
      // clang-format off
      {"owner",                                100, {200},      0640, "", 6},
      {"owner, also in the group",             100, {200},      0460, "", 4},
      {"group member",                         101, {200},      0640, "", 4},
      {"group member by a further group",      101, {7, 200},   0640, "", 4},
      {"group member, others may do more",     101, {200},      0604, "", 0},
      {"other",                                102, {300},      0646, "", 6},
      {"ACL: owner, beyond the mask",          100, {},         0,    acl, 6},
      {"ACL: named user, masked",              103, {},         0,    acl, 6},
      {"ACL: owning group",                    101, {200},      0,    acl, 4},
      {"ACL: named group",                     102, {300},      0,    acl, 2},
      {"ACL: both groups together",            104, {200, 300}, 0,    acl, 6},
      {"ACL: named user before the groups",    103, {200, 300}, 0,    acl, 6},
      {"ACL: other",                           105, {},         0,    acl, 4},
      {"ACL: owner, narrow mask",              100, {},         0,    narrow_mask, 6},
      {"ACL: named user, narrow mask",         103, {},         0,    narrow_mask, 4},
      {"ACL: owning group, narrow mask",       101, {200},      0,    narrow_mask, 4},
      {"ACL: other, not masked",               105, {},         0,    narrow_mask, 6},
      {"ACL: a group without rights",          101, {200},      0,    group_without_rights, 0},
      {"ACL of another version",               100, {},         0640, Acl({{User_Obj, 6, No_Id}, {Other, 4, No_Id}}, 1), std::nullopt},
      {"ACL cut short",                        100, {},         0640, cut, std::nullopt},
      {"ACL without entries",                  100, {},         0640, Acl({}), std::nullopt},
      {"ACL with an unknown entry",            100, {},         0640, Acl({{User_Obj, 6, No_Id}, {0x40, 6, 1}, {Other, 4, No_Id}}), std::nullopt},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(File_Access(c.user, c.groups, 100, 200, c.mode, c.acl), c.access);
  }
}

// --- A shared flashing station ----------------------------------------------

// A program folder of group flashers that the group may write; operators u3
// and u4 in flashers, each with a group of their own, u5 outside it. They
// are made up: each save runs in a child process with a mount namespace of
// its own, where the test's passwd and group files stand for the system's,
// so that the system knows them (and which groups an old owner is in).
constexpr uid_t U3 = 50003, U4 = 50004, U5 = 50005;
constexpr uid_t Stranger = 50009;  // unknown to the system
constexpr gid_t Flashers = 50100;

struct Operator {
  const char* name;
  uid_t uid;
  std::vector<gid_t> groups;  // the first is the primary one
};
const Operator Root{"root", 0, {0}};
const Operator Op3{"u3", U3, {U3, Flashers}};
const Operator Op4{"u4", U4, {U4, Flashers}};
const Operator Op5{"u5", U5, {U5}};

// Exit codes of a child that could not become what the test needs.
constexpr int Exit_No_Namespace = 250, Exit_No_User = 251;

class Station_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as the station's operators needs root";
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    Write_File(dir.File("passwd"),
               "root:x:0:0:root:/root:/bin/sh\n"
               "u3:x:50003:50003::/:/bin/false\n"
               "u4:x:50004:50004::/:/bin/false\n"
               "u5:x:50005:50005::/:/bin/false\n");
    Write_File(dir.File("group"),
               "root:x:0:\nflashers:x:50100:u3,u4\nu3:x:50003:\nu4:x:50004:\nu5:x:50005:\n");
    const int probe = Run_As(Root, [] { return 0; });
    if (probe == Exit_No_Namespace) {
      GTEST_SKIP() << "no mount namespace of its own for the test's users (unshare or mount "
                      "refused)";
    }
    ASSERT_EQ(probe, 0);
    Make_Folder();
  }

  void Make_Folder(mode_t mode = 0775, gid_t group = Flashers) {
    fs::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), mode), 0);
    ASSERT_EQ(::chown(folder.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
  }

  void Make_File(uid_t owner, mode_t mode, const std::string& contents) {
    fs::remove(file);
    Write_File(file, contents);
    ASSERT_EQ(::chown(file.c_str(), owner, Flashers), 0);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
  }

  // Runs fn as the operator in a child process: its result, or one of the
  // Exit_ codes.
  int Run_As(const Operator& who, const std::function<int()>& fn) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(dir.File("passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(dir.File("group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
        ::_exit(Exit_No_Namespace);
      }
      if (who.uid != 0 && (::setgroups(who.groups.size(), who.groups.data()) != 0 ||
                           ::setgid(who.groups[0]) != 0 || ::setuid(who.uid) != 0)) {
        ::_exit(Exit_No_User);
      }
      ::_exit(fn() & 0xFF);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  int Save_As(const Operator& who, const std::string& contents, Safe_File::Temp kind) {
    return Run_As(who, [&] { return Replace_File_Contents(file, contents, kind); });
  }

  Temp_Dir dir{"ost-station-"};
  const std::string folder = dir.File("station");
  const std::string file = folder + "/boot.ini";
};

// Operators take turns saving boot.ini, the file of one of them: each save
// replaces the file whole, and it stays the group's, for both to save again.
TEST_F(Station_Test, OperatorsTakeTurnsSavingBootIni) {
  for (const auto kind : kKinds) {
    SCOPED_TRACE(Kind_Name(kind));
    Make_File(U4, 0664, "saved by u4");
    for (const Operator* who : {&Op3, &Op4, &Op3}) {
      SCOPED_TRACE(who->name);
      const std::string contents = std::string("saved by ") + who->name;
      const Snapshot before = Snap(file);
      ASSERT_EQ(Save_As(*who, contents, kind), 0) << Save_Error_Text(Save_As(*who, "", kind));
      const Snapshot after = Snap(file);
      EXPECT_EQ(Read_File(file), contents);
      EXPECT_NE(after.ino, before.ino);  // renamed over the old file
      EXPECT_EQ(after.nlink, 1u);
      EXPECT_EQ(after.uid, who->uid);
      EXPECT_EQ(after.gid, Flashers);
      EXPECT_EQ(after.mode, 0664u);
    }
    EXPECT_EQ(Names_In(folder), std::vector<std::string>{"boot.ini"});
  }
}

// After a save by anyone allowed to write the file, everyone who could use
// it still can, and it is the same file to the system: group, mode, ACL and
// other attributes, hard links, and the owner unless the old owner keeps
// access without. Where a rename cannot keep that, the file is written in
// place.
TEST_F(Station_Test, SavesKeepWhatTheFileIsToEveryone) {
  enum Folder {
    Group,        // the station's: the group may write
    Open,         // anyone may write
    Default_Acl,  // the group's, giving new files an ACL
  };
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    const char* acl;  // setfacl -m entries, or none
    bool attribute;   // user.station
    bool second_name;
    Folder folder;
    const Operator* saver;
    bool in_place;
    uid_t owner_after;
  } cases[] = {
      // clang-format off
      {"the owner keeps access through the group",  U4,       0664, nullptr,                 false, false, Group,       &Op3,  false, U3},
      {"an owner unknown to the system",            Stranger, 0664, nullptr,                 false, false, Group,       &Op3,  true,  Stranger},
      {"root's file, as an installer left it",      0,        0664, nullptr,                 false, false, Group,       &Op3,  false, U3},
      {"a writer allowed by an ACL entry only",     U4,       0640, "u:50003:rw",            false, false, Group,       &Op3,  true,  U4},
      {"a writer allowed by the others' bits",      U4,       0646, nullptr,                 false, false, Open,        &Op5,  true,  U4},
      {"a file with a second name",                 U4,       0664, nullptr,                 false, true,  Group,       &Op3,  true,  U4},
      {"an ACL, saved by root",                     U4,       0664, "u:50005:rw",            false, false, Group,       &Root, false, U4},
      {"an ACL, saved by an operator",              U4,       0664, "u:50005:rw",            false, false, Group,       &Op3,  false, U3},
      {"a user attribute, saved by root",           U4,       0664, nullptr,                 true,  false, Group,       &Root, false, U4},
      {"a user attribute, saved by an operator",    U4,       0664, nullptr,                 true,  false, Group,       &Op3,  false, U3},
      {"a user attribute the writer may not read",  U4,       0620, "u:50004:rw,g::w,m::rw", true,  false, Group,       &Op3,  true,  U4},
      {"a folder default ACL, saved by root",       U4,       0664, nullptr,                 false, false, Default_Acl, &Root, false, U4},
      {"a folder default ACL, saved by an operator", U4,     0664, nullptr,                 false, false, Default_Acl, &Op3,  false, U3},
      // clang-format on
  };
  const bool acl_tools = Have_Acl_Tools();
  Write_File(dir.File("probe"), "");
  const bool attributes = ::setxattr(dir.File("probe").c_str(), "user.probe", "1", 1, 0) == 0;
  std::string not_run;
  for (const auto kind : kKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(Kind_Name(kind)) + ", " + c.what);
      if (((c.acl != nullptr || c.folder == Default_Acl) && !acl_tools) ||
          (c.attribute && !attributes)) {
        not_run += std::string(" \"") + c.what + "\"";
        continue;
      }
      Make_Folder(c.folder == Open ? 0777 : 0775);
      if (c.folder == Default_Acl) {
        ASSERT_TRUE(Set_Acl("-d -m u:50005:rwx", folder));
      }
      Make_File(c.owner, c.mode, "old");
      if (c.acl != nullptr) {
        ASSERT_TRUE(Set_Acl(std::string("-m ") + c.acl, file));
      }
      if (c.attribute) {
        ASSERT_EQ(::setxattr(file.c_str(), "user.station", "3", 1, 0), 0);
      }
      const std::string second = folder + "/second.ini";
      if (c.second_name) {
        ASSERT_EQ(::link(file.c_str(), second.c_str()), 0);
      }
      const Snapshot before = Snap(file);

      ASSERT_EQ(Save_As(*c.saver, "new", kind), 0);

      const Snapshot after = Snap(file);
      EXPECT_EQ(Read_File(file), "new");
      if (c.second_name) {
        EXPECT_EQ(Read_File(second), "new");
      }
      EXPECT_EQ(after.ino == before.ino, c.in_place);
      EXPECT_EQ(after.nlink, before.nlink);
      EXPECT_EQ(after.uid, c.owner_after);
      EXPECT_EQ(after.gid, Flashers);
      EXPECT_EQ(after.mode, before.mode);
      EXPECT_EQ(after.attributes, before.attributes);
      EXPECT_EQ(Names_In(folder), c.second_name
                                      ? (std::vector<std::string>{"boot.ini", "second.ini"})
                                      : std::vector<std::string>{"boot.ini"});
    }
  }
  if (!not_run.empty()) {
    GTEST_SKIP() << "without setfacl (Debian package acl) or user attributes, not run:" << not_run;
  }
}

// Where no new file can be made beside boot.ini, or the system refuses to
// rename over it, whoever may write the file writes it in place, and it
// stays what it was to everyone: a packaged install (the folder root's, the
// file the station group's), a sticky folder holding another operator's
// file, a folder without any write bit.
TEST_F(Station_Test, WhereARenameCannotBeDoneTheFileIsWrittenInPlace) {
  struct Case {
    const char* what;
    gid_t folder_group;
    mode_t folder_mode;
    uid_t owner;
    const Operator* saver;
  } cases[] = {
      // clang-format off
      {"installed as a package",                        0,        0755,  0,  &Op3},
      {"a sticky folder open to all",                   Flashers, 01777, U4, &Op3},
      {"a sticky folder of the group",                  Flashers, 01775, U4, &Op3},
      {"a folder without any write bit",                Flashers, 0555,  U3, &Op3},
      {"a folder without any write bit, saved by root", Flashers, 0555,  U3, &Root},
      // clang-format on
  };
  for (const auto kind : kKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(Kind_Name(kind)) + ", " + c.what);
      Make_Folder(c.folder_mode, c.folder_group);
      Make_File(c.owner, 0664, "old contents");
      const Snapshot before = Snap(file);
      const int error = Save_As(*c.saver, "new", kind);
      ASSERT_EQ(error, 0) << Save_Error_Text(error);
      const Snapshot after = Snap(file);
      EXPECT_EQ(Read_File(file), "new");
      EXPECT_EQ(after.ino, before.ino);
      EXPECT_EQ(after.uid, before.uid);
      EXPECT_EQ(after.gid, before.gid);
      EXPECT_EQ(after.mode, before.mode);
      EXPECT_EQ(Names_In(folder), std::vector<std::string>{"boot.ini"});
    }
  }
}

// A save writes the file, and what the system takes from any written file
// goes with it: the set-user-ID bit when a user other than root writes, file
// capabilities whoever writes; by rename as in place alike.
TEST_F(Station_Test, ASaveKeepsNoPrivilegeTheSystemTakesFromAWrittenFile) {
  // A capability as the system stores it: version 2 (0x02000000, little
  // endian), CAP_NET_RAW (bit 13) permitted.
  std::string capability(20, '\0');
  capability[3] = 0x02;
  capability[5] = 0x20;
  struct Case {
    const char* what;
    mode_t mode;
    bool has_capability;
    const Operator* saver;
    mode_t mode_after;
  } cases[] = {
      // clang-format off
      {"set-user-ID, saved by the owner", 04664, false, &Op3,  0664},
      {"set-user-ID, saved by root",      04664, false, &Root, 04664},
      {"a capability, saved by root",     0775,  true,  &Root, 0775},
      // clang-format on
  };
  for (const bool linked : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (linked ? ", in place" : ", by rename"));
      Make_Folder();
      Make_File(U3, c.mode, "old");
      if (c.has_capability && ::setxattr(file.c_str(), "security.capability", capability.data(),
                                         capability.size(), 0) != 0) {
        GTEST_SKIP() << "the temporary folder's file system keeps no file capabilities";
      }
      if (linked) {
        ASSERT_EQ(::link(file.c_str(), (folder + "/second.ini").c_str()), 0);
      }
      const Snapshot before = Snap(file);
      ASSERT_EQ(before.attributes.count("security.capability"), c.has_capability ? 1u : 0u);
      ASSERT_EQ(Save_As(*c.saver, "new", Safe_File::Temp::Unnamed), 0);
      const Snapshot after = Snap(file);
      EXPECT_EQ(Read_File(file), "new");
      EXPECT_EQ(after.ino == before.ino, linked);
      EXPECT_EQ(after.uid, U3);
      EXPECT_EQ(after.mode, c.mode_after);
      EXPECT_EQ(after.attributes.count("security.capability"), 0u);
    }
  }
}

// --- Saves at the same moment ----------------------------------------------

// The file's contents as a reader holding its shared lock sees them.
std::string Locked_Contents(const std::string& path) {
  const File_Lock lock(path, File_Lock::Kind::Shared);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while (lock.Exists() &&
         (n = ::pread(lock.Fd(), buffer, sizeof buffer, static_cast<off_t>(out.size()))) > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Two processes save one image at the same moment, over and over: each save
// is whole, one after the other, and a reader that takes the file's shared
// lock sees one version or the other, never a mix, by rename and in place (a
// file with a second name).
TEST_F(Safe_File_Test, SavesAtTheSameMomentNeverMix) {
  // Each save waits at most 10 s for the other's lock; hundreds of them on
  // a disk another program keeps busy would wait longer.
  const Temp_Dir dir("ost-same-moment-", Memory_Folder());
  const std::string target = dir.File("boot.ini");
  const std::string versions[] = {std::string(3000, 'a'), std::string(7000, 'b')};
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "in place" : "by rename");
    Write_File(target, versions[0]);
    fs::remove(dir.File("second"));
    if (linked) {
      ASSERT_EQ(::link(target.c_str(), dir.File("second").c_str()), 0);
    }
    const At_Once_Result r = Run_At_Once(
        2,
        [&](int writer) {
          for (int n = 0; n < 200; ++n) {
            if (Replace_File_Contents(target, versions[writer]) != 0) return false;
          }
          return true;
        },
        [&] {
          const std::string seen = Locked_Contents(target);
          return seen == versions[0] || seen == versions[1];
        });
    EXPECT_EQ(r.failed_writers, 0) << "saves that failed";
    EXPECT_EQ(r.failed_reads, 0) << "reads that saw a mix";
    const std::string last = Read_File(target);
    EXPECT_TRUE(last == versions[0] || last == versions[1]);
    if (linked) {
      EXPECT_EQ(Read_File(dir.File("second")), last);
    }
  }
}

}  // namespace
