// Replacing a file whole: refusals, what a limit, a kill or a crash leaves,
// and the clean-up of temporary files at start-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/safe_file.h"
#include "temp_dir.h"
#include "test_files.h"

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

// Refused saves leave the old file and nothing beside it, for every user:
// root may write any file, but a file without a write bit is kept on purpose.
TEST_F(Safe_File_Test, RefusesWhatMustNotBeReplaced) {
  struct Case {
    const char* what;
    std::string path;
    int error;
    std::string reason;
  } cases[] = {
      {"file without write bits", dir.File("ro.ini"), EACCES, "keine Berechtigung"},
      {"folder without write bits", dir.File("ro-dir/a.ini"), EACCES, "keine Berechtigung"},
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
// stays, nothing is left beside it, and the signal is back as it was.
TEST_F(Safe_File_Test, FileSizeLimitIsAFailedSave) {
  const std::string old(100, 'o');
  for (const auto kind : kKinds) {
    SCOPED_TRACE(Kind_Name(kind));
    Write_File(target, old);
    EXPECT_EXIT(
        {
          ::signal(SIGXFSZ, SIG_DFL);
          struct rlimit limit {};
          ::getrlimit(RLIMIT_FSIZE, &limit);
          limit.rlim_cur = 4096;
          ::setrlimit(RLIMIT_FSIZE, &limit);
          const int error = Replace_File_Contents(target, std::string(10000, 'n'), kind);
          std::_Exit(error == EFBIG && Signal_Is_Default(SIGXFSZ) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Read_File(target), old);
    EXPECT_EQ(Names_In(dir.path), std::vector<std::string>{"boot.ini"});
  }
  EXPECT_EQ(Save_Error_Text(EFBIG), "Datei zu groß für den Datenträger");
}

// A process killed in the middle of a save: the file without a name goes
// with it; a named one stays until the next start-up clears it away.
TEST_F(Safe_File_Test, AKillInTheMiddleLeavesNoTemporaryFileForGood) {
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
    if (kind == Safe_File::Temp::Unnamed) {
      EXPECT_EQ(Names_In(dir.path), std::vector<std::string>{"boot.ini"});
    } else {
      EXPECT_EQ(Names_In(dir.path).size(), 2u);
    }
    Remove_Stale_Temp_Files(dir.path);
    EXPECT_EQ(Names_In(dir.path), std::vector<std::string>{"boot.ini"});
  }
}

TEST_F(Safe_File_Test, StartUpRemovesOnlyTheTemporaryFilesOfEndedProcesses) {
  const std::string dead = std::to_string(Dead_Pid());
  const std::string alive = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {".boot.ini.tmp-" + dead + "-0", true},
      {".boot.ini.tmp-" + dead + "-17", true},
      {".flash read.hex.tmp-" + dead + "-3", true},
      {".boot.ini.tmp-" + alive + "-0", false},  // still running
      {".boot.ini.tmp-" + self + "-0", false},   // this process
      {"boot.ini.tmp-" + dead + "-0", false},    // not hidden
      {".tmp-" + dead + "-0", false},            // no name before the marker
      {".boot.ini.tmp-" + dead, false},          // no counter
      {".boot.ini.tmp-" + dead + "-", false},
      {".boot.ini.tmp-" + dead + "-1x", false},
      {".boot.ini.tmp-x" + dead + "-1", false},
      {".boot.ini.tmp-0-1", false},
      {".boot.ini.tmp-99999999999-1", false},  // no process id
      {".boot.ini.tmp--1-1", false},
      {".boot.ini", false},
      {"boot.ini", false},
  };
  for (const auto& c : cases) Write_File(dir.File(c.name), "x");
  // Only regular files: a folder or a link of such a name stays.
  const std::string folder = ".sub.tmp-" + dead + "-1";
  const std::string link = ".link.tmp-" + dead + "-1";
  ASSERT_EQ(::mkdir(dir.File(folder).c_str(), 0755), 0);
  fs::create_symlink("boot.ini", dir.File(link));

  EXPECT_EQ(Remove_Stale_Temp_Files(dir.path), 3);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.File(c.name)), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir.File(folder)));
  EXPECT_TRUE(fs::is_symlink(dir.File(link)));
  EXPECT_EQ(Remove_Stale_Temp_Files(dir.File("none")), 0);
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

}  // namespace
